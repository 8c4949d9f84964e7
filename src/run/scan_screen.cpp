#include "run/scan_screen.h"

#include "ezycom/message.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

constexpr int kListTop = 10;
constexpr int kListBottom = 24;

std::string Fit(std::string_view text, std::size_t width) {
  std::string r = Cut(text, width);
  r.resize(width, ' ');
  return r;
}

std::uint8_t AreaColor(std::uint8_t type) {
  switch (type) {
    case ezycom::area_type::kLocal: return 10;
    case ezycom::area_type::kNetmail: return 14;
    case ezycom::area_type::kEchomail: return 12;
    default: return 11;
  }
}

std::string AreaColumn(const ezycom::OpenBoard& board) {
  const std::uint8_t type = board.AreaType();
  if (type == ezycom::area_type::kEchomail) return board.AreaTag();
  const char* prefix = type == ezycom::area_type::kLocal ? "L[" : type == ezycom::area_type::kNetmail ? "N[" : "A[";
  return Fit(prefix + ZeroPadKeep(board.board, 4) + "]-" + board.AreaName(), 26);
}

}  // namespace

void MakeRoomInList(platform::Console& console) {
  const int column = console.WhereX();
  int row = console.WhereY();
  if (row > kListBottom) {
    console.GotoXY(1, kListTop);
    console.DelLine();
    --row;
  }
  console.GotoXY(column, row);
}

void ScanScreen::ListBegins() {
  // The list begins below any warning the board list gave.
  if (console_.WhereY() < kListTop) console_.GotoXY(1, kListTop);
}

void ScanScreen::PickBegins() {
  column_ = console_.WhereX();
  row_ = console_.WhereY();
}

void ScanScreen::NumberShown(std::int32_t number) {
  console_.GotoXY(67, 4);
  console_.TextColor(10);
  console_.Write(IntToText(number, 0));
  console_.GotoXY(column_, row_);
}

void ScanScreen::Warning(std::string_view line) {
  MakeRoomInList(console_);
  console_.TextColor(14);
  console_.ProblemLn(line);
  console_.TextColor(7);
}

void ScanScreen::PickListed(const ezycom::OpenBoard& board, const ezycom::MessageHeader& header, bool duplicate,
                            bool received) {
  MakeRoomInList(console_);
  const ezycom::HeaderView view{header};
  const std::uint8_t color = AreaColor(board.AreaType());
  console_.TextColor(7);
  console_.TextColor(color);
  console_.Write(" ");
  console_.Write(Fit(view.WhoTo(), 25) + ' ');
  if (duplicate || received) {
    console_.Write(Fit(view.WhoFrom(), 20) + " ");
    console_.TextColor(duplicate ? 0x84 : 0x82);
    console_.Write(duplicate ? "DUPE " : "RCVD ");
    console_.TextColor(color);
  } else {
    console_.Write(Fit(view.WhoFrom(), 25) + " ");
  }
  console_.WriteLn(AreaColumn(board));
  console_.Present();
  // Taken now: what the export writes may move the list before its end.
  list_line_ = TrimRight(console_.Screen().RowText(console_.WhereY() - 1));
}

void ScanScreen::ExportDone() {
  // A log that gets no list (a later pass of a run that stays) still gets
  // the line of each export and failure, once its outcome is known.
  console_.NoteInLog(list_line_);
}

void ScanScreen::NumberTaken(std::int32_t number) {
  // Behind "MsgNo: "; the list's cursor and colour stay.
  const int column = console_.WhereX();
  const int row = console_.WhereY();
  const std::uint8_t attr = console_.Screen().Attr();
  console_.GotoXY(67, 4);
  console_.TextColor(10);
  console_.Write(IntToText(number, 0));
  console_.SetAttr(attr);
  console_.GotoXY(column, row);
  console_.Present();
}

void ScanScreen::BoardRefused(std::uint16_t board, std::string_view why) {
  // The list moves up for the lines; the screen does not scroll.
  console_.TextColor(7);
  MakeRoomInList(console_);
  const std::string line = "\xFE Board " + IntToText(board, 0) + " cannot be opened";
  console_.ProblemLn(line);
  console_.NoteInLog(line, true);
  if (!why.empty()) {
    console_.ProblemLn(why);
    console_.NoteInLog(why, true);
  }
  console_.Present();
}

void ScanScreen::RegisterNote(std::string_view line) {
  MakeRoomInList(console_);
  console_.ProblemLn(line);
  console_.NoteInLog(line, true);
}

}  // namespace gleaner::run
