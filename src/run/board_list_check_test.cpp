/*
 * Checks the warnings for a board list in two steps: first the text produced for a table of lists,
 * then how many such lines behave on the console. The first part compares whole vectors, so a
 * missing, extra or misplaced line fails. The second feeds made-up lines straight to the display
 * function and needs no board list.
 */
#include "run/board_list_check.h"

#include <gtest/gtest.h>

#include "platform/console.h"
#include "testing/queued_keys.h"

namespace gleaner::run {
namespace {

TEST(BoardListWarnings, EachItemThatIsNotPlainSaysHowItWasRead) {
  struct Case {
    const char* list;
    std::vector<std::string> lines;
  };
  // Comes last and only when the whole list is empty of boards: "x;3" goes without it because 3 is
  // selected, "7 " gets it.
  const std::string none = "! The board list selects no board: nothing is exported";
  const std::vector<Case> cases = {
      {"12-20;23;59;80-230;950-1536", {}},
      {" 7;1-1536", {}},
      {"1-5,7", {"! Board list item \"1-5,7\" is read as boards 1 to 1536"}},
      {"1-5 ", {"! Board list item \"1-5 \" is read as boards 1 to 1536"}},
      {"x;3", {"! Board list item \"x\" is read as no board"}},
      {"0;2000;3", {"! Board list item \"0\" is read as no board", "! Board list item \"2000\" is read as no board"}},
      {"0-10", {"! Board list item \"0-10\" is read as boards 1 to 10"}},
      {"20-10;5", {"! Board list item \"20-10\" is read as no board"}},
      {"5--9", {"! Board list item \"5--9\" is read as boards 5 to 9"}},
      {"$10", {"! Board list item \"$10\" is read as board 16"}},
      {"7 ", {"! Board list item \"7 \" is read as no board", none}},
      {"", {none}},
      {";;", {none}},
      {"D:\\OUT", {"! Board list item \"D:\\OUT\" is read as no board", none}},
      {"1;abcdefghijklmnopqrstuvwxyz0123456789",
       {"! Board list item \"abcdefghijklmnopqrstuvwx...\" is read as no board"}},
  };
  for (const Case& c : cases) EXPECT_EQ(BoardListWarnings(c.list), c.lines) << '"' << c.list << '"';
}

TEST(BoardListWarnings, ManyWarningsScrollTheListAreaNotTheScreen) {
  platform::QueuedKeys keys;
  platform::Console console(nullptr, keys);
  // Rows 1 and 9 are marked above the list area, so a scroll of the whole screen would move or
  // lose them.
  console.GotoXY(1, 1);
  console.Write("TITLE");
  console.GotoXY(1, 9);
  console.Write("RULE");
  console.GotoXY(1, 10);
  std::vector<std::string> lines;
  // The 15 rows 10..24 hold half of these 30 lines, so warnings 16 to 30 must be the ones left.
  for (int i = 1; i <= 30; ++i) lines.push_back("! warning " + std::to_string(i));
  ShowListWarnings(console, lines);
  EXPECT_EQ(console.Screen().RowText(1).substr(0, 5), "TITLE");
  EXPECT_EQ(console.Screen().RowText(9).substr(0, 4), "RULE");
  EXPECT_EQ(console.Screen().RowText(10).substr(0, 13), "! warning 16 ");
  EXPECT_EQ(console.Screen().RowText(24).substr(0, 13), "! warning 30 ");
  // The cursor rests below the last line, where the next one would first have to make room.
  EXPECT_EQ(console.WhereY(), 25);
  // The low four bits of the attribute are the text colour, here the one set for warnings.
  EXPECT_EQ(console.Screen().At(1, 24).attr & 0x0F, 14);
}

}  // namespace
}  // namespace gleaner::run
