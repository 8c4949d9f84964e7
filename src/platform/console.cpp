#include "platform/console.h"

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

void ScreenModel::ScrollUp() {
  if (output_) output_->RowLeaving(cells_[0]);
  for (int r = 1; r < kRows; ++r) cells_[r - 1] = cells_[r];
  cells_[kRows - 1] = BlankRow();
  ++version_;
}

void ScreenModel::ClrScr() {
  // Rows through the last one in use leave in order, so a transcript keeps
  // whatever was shown before the screen was cleared, blank lines between
  // included; a blank screen reports nothing.
  if (output_) {
    int last = LastUsedRow();
    for (int r = 0; r < last; ++r) output_->RowLeaving(cells_[r]);
  }
  cells_.fill(BlankRow());
  column_ = 1;
  row_ = 1;
  ++version_;
}

void ScreenModel::DelLine() {
  if (output_) output_->RowLeaving(cells_[row_ - 1]);
  for (int r = row_; r < kRows; ++r) cells_[r - 1] = cells_[r];
  cells_[kRows - 1] = BlankRow();
  if (output_) output_->LineDeleted(row_);
  ++version_;
}

void ScreenModel::Write(std::string_view text) {
  if (text.empty()) return;
  for (char c : text) {
    cells_[row_ - 1][column_ - 1] = Cell{static_cast<std::uint8_t>(c), attr_};
    if (++column_ > kColumns) LineEnd();
  }
  ++version_;
}

void ScreenModel::LineEnd() {
  column_ = 1;
  if (row_ == kRows)
    ScrollUp();
  else
    ++row_;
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

Console::Console(ConsoleOutput* output, KeyInput& keys) : output_(output), keys_(keys) {
  screen_.SetListener(output);
}

void Console::Present() {
  if (output_) output_->Present(screen_);
}

void Console::EndPass() {
  if (output_) output_->Finish(screen_);
  screen_.SetListener(nullptr);
  screen_.ClrScr();
  screen_.SetListener(output_);
}

void Console::Finish() {
  if (output_) output_->Finish(screen_);
}

}  // namespace gleaner::platform
