#include "platform/console.h"

#include <utility>

namespace gleaner::platform {

bool IsBlankRow(const Row& row) {
  for (const Cell& cell : row)
    if (cell.ch != ' ' && cell.ch != 0) return false;
  return true;
}

ScreenModel::ScreenModel() { cells_.fill(BlankRow()); }

Row ScreenModel::BlankRow() const {
  Row row;
  row.fill(Cell{' ', attr_});
  return row;
}

void ScreenModel::GotoXY(int column, int row) {
  if (column < 1 || column > kColumns || row < 1 || row > kRows) return;
  if (column == column_ && row == row_) return;
  column_ = column;
  row_ = row;
  ++version_;
}

void ScreenModel::Leaving(int row) {
  if (output_) output_->RowLeavingAs(cells_[row - 1], info_[row - 1]);
}

void ScreenModel::ScrollUp() {
  Leaving(1);
  for (int r = 1; r < kRows; ++r) {
    cells_[r - 1] = cells_[r];
    info_[r - 1] = std::move(info_[r]);
  }
  cells_[kRows - 1] = BlankRow();
  info_[kRows - 1] = RowInfo{};
  ++version_;
}

void ScreenModel::ClrScr() {
  // Rows through the last one in use leave in order, so a transcript keeps
  // whatever was shown before the screen was cleared, blank lines between
  // included; a blank screen reports nothing.
  if (output_) {
    const int last = LastUsedRow();
    for (int r = 1; r <= last; ++r) Leaving(r);
    // A note below the rows in use still goes out, without a blank row.
    for (int r = last + 1; r <= LastNotedRow(); ++r)
      if (!info_[r - 1].note.empty()) output_->Text(info_[r - 1].note, true);
  }
  cells_.fill(BlankRow());
  info_.fill(RowInfo{});
  list_top_ = list_bottom_ = 0;
  column_ = 1;
  row_ = 1;
  ++version_;
}

void ScreenModel::DelLine() {
  Leaving(row_);
  for (int r = row_; r < kRows; ++r) {
    cells_[r - 1] = cells_[r];
    info_[r - 1] = std::move(info_[r]);
  }
  cells_[kRows - 1] = BlankRow();
  info_[kRows - 1] = RowInfo{};
  if (output_) output_->LineDeleted(row_);
  ++version_;
}

void ScreenModel::Write(std::string_view text) {
  if (text.empty()) return;
  // A row written afresh from its start is what it now shows.
  if (!marking_ && column_ == 1) info_[row_ - 1].problem = info_[row_ - 1].continued = false;
  for (char c : text) {
    if (marking_) info_[row_ - 1].problem = true;
    cells_[row_ - 1][column_ - 1] = Cell{static_cast<std::uint8_t>(c), attr_};
    if (++column_ > kColumns) {
      LineEnd();
      if (marking_) info_[row_ - 1].continued = true;
    }
  }
  ++version_;
}

void ScreenModel::LineEnd() {
  column_ = 1;
  if (row_ == kRows) ScrollUp();
  else ++row_;
  ++version_;
}

std::string ScreenModel::RowText(int row) const {
  std::string text;
  text.reserve(kColumns);
  for (const Cell& cell : cells_[row - 1]) text.push_back(static_cast<char>(cell.ch));
  return text;
}

int ScreenModel::LastUsedRow() const {
  for (int r = kRows; r >= 1; --r)
    if (!IsBlankRow(cells_[r - 1])) return r;
  return 0;
}

int ScreenModel::LastNotedRow() const {
  for (int r = kRows; r >= 1; --r)
    if (!info_[r - 1].note.empty()) return r;
  return 0;
}

void ScreenModel::Note(std::string_view text) {
  if (LastUsedRow() == 0 && LastNotedRow() == 0) {
    if (output_) output_->Text(text, true);
    return;
  }
  info_[row_ - 1].note += text;
}

bool ScreenModel::MakeRoom(int rows) {
  const bool in_list = list_top_ > 0 && row_ >= list_top_ && row_ <= list_bottom_ + 1;
  // Outside the list, only rows that end above the last one fit: at 80x24
  // the terminal shows no row 25.
  if (!in_list) return row_ + rows - 1 <= kRows - 1;
  const int height = list_bottom_ - list_top_ + 1;
  if (rows > height) return false;
  const int column = column_;
  int row = row_;
  while (row + rows - 1 > list_bottom_) {
    row_ = list_top_;
    DelLine();
    --row;
  }
  row_ = row;
  column_ = column;
  ++version_;
  return true;
}

Console::Console(ConsoleOutput* output, KeyInput& keys) : output_(output), keys_(keys) { screen_.SetListener(output); }

void Console::ProblemLn(std::string_view text) {
  // The rows the text reaches: a full row wraps onto the next one.
  const int width = static_cast<int>(text.size()) + screen_.WhereX() - 1;
  screen_.MakeRoom(width / kColumns + 1);
  screen_.MarkProblems(true);
  screen_.Write(text);
  screen_.MarkProblems(false);
  screen_.LineEnd();
}

void Console::Present() {
  if (output_) output_->Present(screen_);
}

void Console::EndPass() {
  if (output_) output_->PassEnded(screen_);
  screen_.SetListener(nullptr);
  screen_.ClrScr();
  screen_.SetListener(output_);
}

void Console::Finish() {
  if (output_) output_->Finish(screen_);
}

}  // namespace gleaner::platform
