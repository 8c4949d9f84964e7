/*
 * Finds the items of a board list that are not a plain number or a rising range, and words a
 * warning saying which boards each one really selects. IsPlain judges the look of an item, while
 * HowRead asks exporting::BoardSelection, the grammar's own reader, so the warning cannot drift
 * from the selection. BoardListWarnings builds the lines and ShowListWarnings puts them on the
 * screen.
 */
#include "run/board_list_check.h"

#include "export/board_selection.h"
#include "run/scan_screen.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

constexpr int kLastBoard = 1536;
constexpr std::size_t kShownItem = 24;  // the line stays within 79 columns

// Leading blanks, then decimal digits only, 1..1536: 0 otherwise.
int PlainBoard(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  // Four digits at most keep the value within 9999. "0012" gives 12, but "00012" gives 0.
  if (i == text.size() || text.size() - i > 4) return 0;
  int value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return 0;
    value = value * 10 + (text[i] - '0');
  }
  return value <= kLastBoard ? value : 0;
}

bool IsPlain(std::string_view item) {
  // The first dash splits the item. "1-2-3" leaves "2-3" as its end, which is no plain number, so
  // the item gets a warning.
  const std::size_t dash = item.find('-');
  if (dash == std::string_view::npos) return PlainBoard(item) != 0;
  const int start = PlainBoard(item.substr(0, dash));
  const int end = PlainBoard(item.substr(dash + 1));
  return start != 0 && end != 0 && start <= end;
}

// The boards an item selects, as the selection reads it.
std::string HowRead(std::string_view item) {
  exporting::BoardSelection alone;
  alone.Build(item);
  std::string text;
  int runs = 0;
  for (int b = 1; b <= kLastBoard; ++b) {
    if (!alone.IsSelected(static_cast<std::uint32_t>(b)) || alone.IsSelected(static_cast<std::uint32_t>(b - 1)))
      continue;
    // A run is reported once, at its first board: with 3, 4, 5 and 9 selected the text is "3 to 5,
    // 9".
    int last = b;
    while (last < kLastBoard && alone.IsSelected(static_cast<std::uint32_t>(last + 1))) ++last;
    text += runs++ == 0 ? "" : ", ";
    text += last == b ? IntToText(b, 0) : IntToText(b, 0) + " to " + IntToText(last, 0);
  }
  if (runs == 0) return "no board";
  return (alone.SelectedCount() == 1 ? "board " : "boards ") + text;
}

}  // namespace

std::vector<std::string> BoardListWarnings(std::string_view board_list) {
  std::vector<std::string> lines;
  const int items = exporting::WordCount(board_list, ';');
  for (int i = 1; i <= items; ++i) {
    const std::string item = exporting::ExtractWords(board_list, ';', i, 1);
    if (IsPlain(item)) continue;
    const std::string shown = item.size() > kShownItem ? item.substr(0, kShownItem) + "..." : item;
    lines.push_back("! Board list item \"" + shown + "\" is read as " + HowRead(item));
  }
  // Asked of the whole list, as one item alone cannot tell whether another selects a board.
  exporting::BoardSelection all;
  all.Build(board_list);
  if (all.SelectedCount() == 0) lines.push_back("! The board list selects no board: nothing is exported");
  return lines;
}

void ShowListWarnings(platform::Console& console, const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    // Done before each line, since every line written takes a row of the list area.
    MakeRoomInList(console);
    console.TextColor(14);
    console.ProblemLn(line);
    console.TextColor(7);
  }
}

}  // namespace gleaner::run
