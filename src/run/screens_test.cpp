/*
 * Checks both screens cell by cell, character and colour, against lists of expected spans. Each
 * test draws into the console's screen model, describes the wanted picture as spans and passes
 * both to ExpectScreen, which treats unnamed cells as blanks. Spans are laid down in order and
 * later ones cover earlier ones, just as the drawing code overwrites its own text, so their order
 * in a list matters. The help tests also catch the ProgramEnd that ends the screen. The scan tests
 * concentrate on texts long enough to wrap into the rows below.
 */
#include "run/screens.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/console.h"
#include "support/exit_codes.h"
#include "support/program_end.h"
#include "testing/fake_process.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::run {
namespace {

using platform::kColumns;
using platform::kRows;

const std::string kVersion = "1.48b0";
// The titles are written out in full, not put together with the functions under test, so a slip in
// the joining shows up.
const std::string kScanTitle = "V/X ADD-ON v2.62a - Gleaner 1.48b0/0.63\xE1 - scanning the message base";
// Ends before the year span, which each help test appends for the date it sets.
const std::string kHelpTitle = "V/X ADD-ON v2.62a - Gleaner 1.48b0/0.63\xE1 - message collector, ";
const std::string kDateLine = "Compilation date: Mon, 20.05.1996";
const std::string kLine(79, '\xC4');

// A text that the screen shows from `col` of `row` in `colour`; it must not
// run past column 80. Cells no span names are blank in colour 7.
struct Span {
  // Both count from 1, as GotoXY does; ExpectScreen subtracts 1 for its array.
  int row, col;
  std::uint8_t colour;
  std::string text;
};

// Builds the whole expected screen first, then compares all cells, so stray text outside the spans
// fails too.
void ExpectScreen(const platform::ScreenModel& screen, const std::vector<Span>& spans) {
  platform::Cell expected[kRows][kColumns];
  for (auto& row : expected)
    for (auto& cell : row) cell = platform::Cell{' ', 0x07};
  for (const Span& s : spans) {
    // A failed ASSERT leaves this function before the loop can write past the row. A span of 80
    // characters from column 1 just fits: 0 + 80 <= 80.
    ASSERT_LE(s.col - 1 + static_cast<int>(s.text.size()), kColumns) << "span at row " << s.row;
    for (std::size_t i = 0; i < s.text.size(); ++i)
      expected[s.row - 1][s.col - 1 + static_cast<int>(i)] = {static_cast<std::uint8_t>(s.text[i]), s.colour};
  }
  for (int row = 1; row <= kRows; ++row) {
    for (int col = 1; col <= kColumns; ++col) {
      const platform::Cell& want = expected[row - 1][col - 1];
      // At takes the column first, while the array is indexed by row first.
      const platform::Cell& got = screen.At(col, row);
      if (got == want) continue;
      ADD_FAILURE() << "row " << row << " column " << col << ": want '" << char(want.ch) << "' colour "
                    << int(want.attr) << ", got '" << char(got.ch) << "' colour " << int(got.attr) << "\n  row text: ["
                    << screen.RowText(row) << ']';
      break;  // one report per row
    }
  }
}

TEST(YearSpan, FromTheSystemDate) {
  struct Case {
    std::uint16_t year;
    std::string span;
  };
  // 1993 and 1994 sit on either side of the rule that adds a second year; 65535 is the largest
  // year the type holds.
  const Case cases[] = {{1980, "1993"},      {1993, "1993"},      {1994, "1993-1994"},
                        {1996, "1993-1996"}, {2026, "1993-2026"}, {65535, "1993-65535"}};
  for (const Case& c : cases) {
    platform::FakeProcess process;
    process.SetToday({c.year, 1, 1});
    EXPECT_EQ(YearSpan(process), c.span) << c.year;
  }
}

// Gives the help screen a file system whose services fail, a settable date and a console whose
// model can be read back.
class HelpScreenTest : public ::testing::Test {
 protected:
  HelpScreenTest() {
    // Every file operation fails from its first call on, so a help screen that came to depend on a
    // file would show it here.
    for (std::size_t op = 0; op < platform::kFileOpCount; ++op)
      files_.FailFrom(static_cast<platform::FileOp>(op), 1, platform::dos::kPathNotFound);
    files_.SetFreeSpace(-1);
  }

  // Draws the help screen and returns the end it raised.
  ProgramEnd Show(std::uint16_t year, const std::string& message) {
    process_.SetToday({year, 5, 20});
    platform::Platform p{files_, process_, console_};
    // ShowHelpScreen doesn't return, so the exception is the only way to get at the exit code. The
    // console outlives it and can be examined afterwards.
    try {
      ShowHelpScreen(p, kVersion, message);
    } catch (const ProgramEnd& end) {
      return end;
    }
    // Reached only if nothing was thrown; the empty end lets the test carry on to its own checks.
    ADD_FAILURE() << "ShowHelpScreen returned";
    return {};
  }

  // The help screen touches no file: every file service fails.
  platform::MemoryFileSystem memory_;
  // Members are built in the order declared, so memory_ must stand before files_, and keys_ before
  // console_.
  platform::FaultyFileSystem files_{memory_};
  platform::FakeProcess process_;
  platform::QueuedKeys keys_;
  platform::Console console_{nullptr, keys_};
};

// Blank rows such as 4 and 6 have no span and are checked as blanks. Row 10 starts at column 12
// because its text is indented by 11 blanks.
std::vector<Span> HelpRows(const std::string& title, const std::string& message) {
  return {
      {1, 7, 14, title},
      {2, 10, 14, kDateLine},
      {3, 1, 4, kLine},
      {5, 1, 7, "CALL me with this parameters:"},
      {7, 1, 7, "1. Path where to create the *.MSG-files"},
      {8, 1, 7, "2. Boardnumber(s) to search e.g.: 12-20;23;59;80-230;950-1536"},
      {9, 1, 7, "3. -- 9. = Names to search (default: V/X's names"},
      {10, 12, 7, "(use underscores insteed of spaces, please!)"},
      {12, 1, 7, "GLEANER D:\\FD\\NetMail\\Local 1-5;1000-1536 Anke_Duerr Anke_D\x81rr"},
      {14, 1, 7, "You can supply this parameters by using VXSETUP.EXE (version 2.4x or higher)"},
      {15, 1, 7, "NOTE: SET EZY=D:\\EZY (Pfath must be set to CONFIG.EZY or CONFIG.<task>"},
      {17, 1, 7, "/R, -R will process already received messages, too. (USE WITH CAUTION!)"},
      {19, 1, 7, "I guess you use this program ONLY to scan your netmailboard and your"},
      {20, 1, 7, "local boards. Please do not answer ECHOMAIL automatically!"},
      {22, 1, 4, message},
      // On Linux, one plain line below the DOS screen.
      {23, 1, 7, "Linux: gleaner --help and man gleaner tell more."},
  };
}

TEST_F(HelpScreenTest, RowsTextsAndColours) {
  const ProgramEnd end = Show(1996, "Help ordered....");
  // Help that was asked for ends with the same code as a refused call, but not as a runtime stop.
  EXPECT_EQ(end.code, exit_code::kRefused);
  EXPECT_FALSE(end.runtime_stop);
  ExpectScreen(console_.Screen(), HelpRows(kHelpTitle + "1993-1996", "Help ordered...."));
  EXPECT_EQ(console_.WhereX(), 1);
  EXPECT_EQ(console_.WhereY(), 24);  // the last row of an 80x24 terminal: nothing scrolls
  EXPECT_EQ(console_.Screen().Attr(), 0x07);
}

// A message other than kHelpOrdered takes the ProblemLn branch, which must leave the same row and
// colour on the screen. The year 1990 gives a span without a second year.
TEST_F(HelpScreenTest, EarlyClockAndOtherMessages) {
  const std::string message = "VORNEX's CONTROL-FILE is not Version 2.52 compatible";
  EXPECT_EQ(Show(1990, message).code, exit_code::kRefused);
  ExpectScreen(console_.Screen(), HelpRows(kHelpTitle + "1993", message));
}

TEST_F(HelpScreenTest, ClearsWhatWasThere) {
  // The help screen writes nothing on row 25, so only the clearing can remove this text.
  console_.GotoXY(1, 25);
  console_.TextColor(12);
  console_.Write("left over");
  console_.TextColor(7);  // the start-up colour, which the clearing fills with
  Show(1996, "VORNEX's CONTROL-FILE is not in my directory!");
  ExpectScreen(console_.Screen(), HelpRows(kHelpTitle + "1993-1996", "VORNEX's CONTROL-FILE is not in my directory!"));
}

// Draws the scan screen on a fresh console for each test.
class ScanScreenTest : public ::testing::Test {
 protected:
  void Draw(const std::string& msg_base, const std::string& output_path, const std::string& board_list) {
    DrawScanScreen(console_, kVersion, msg_base, output_path, board_list);
    // Checked on every draw, since the final GotoXY must undo whatever a long path or board list
    // did to the cursor.
    EXPECT_EQ(console_.WhereX(), 1);
    EXPECT_EQ(console_.WhereY(), 10);
    EXPECT_EQ(console_.Screen().Attr(), 0x07);
  }

  platform::QueuedKeys keys_;
  platform::Console console_{nullptr, keys_};
};

// Rows 1 to 4 with a short message base path.
std::vector<Span> ScanTop(const std::string& msg_base) {
  return {
      {1, 7, 14, kScanTitle},           {2, 10, 14, kDateLine}, {3, 1, 4, kLine},
      {4, 1, 7, "EzyMB:  " + msg_base}, {4, 60, 7, "MsgNo: "},
  };
}

// Appends, so the added spans cover those already in the list where they overlap.
void Add(std::vector<Span>& to, const std::vector<Span>& more) { to.insert(to.end(), more.begin(), more.end()); }

// The plain case, with texts short enough that nothing overlaps.
TEST_F(ScanScreenTest, Layout) {
  Draw("C:\\EZY\\MSGBASE\\", "D:\\OUT\\", "12-20;23;59;80-230;950-1536");
  std::vector<Span> want = ScanTop("C:\\EZY\\MSGBASE\\");
  Add(want, {
                {5, 1, 7, "MSG:    D:\\OUT\\"},
                {6, 1, 7, "BOARDS: 12-20;23;59;80-230;950-1536"},
                {7, 1, 4, kLine},
                {8, 2, 15, "To:"},
                {8, 28, 15, "From:"},
                {8, 54, 15, "Area:"},
                {9, 1, 15, kLine},  // white, unlike rows 3 and 7
            });
  ExpectScreen(console_.Screen(), want);
}

// The blanks after a label look the same as untouched cells, so empty values must leave only the
// labels.
TEST_F(ScanScreenTest, EmptyPathAndBoardListLeaveTheLabels) {
  Draw("C:\\EZY\\MSGBASE\\", "", "");
  std::vector<Span> want = ScanTop("C:\\EZY\\MSGBASE\\");
  Add(want, {{5, 1, 7, "MSG:    "},
             {6, 1, 7, "BOARDS: "},
             {7, 1, 4, kLine},
             {8, 2, 15, "To:"},
             {8, 28, 15, "From:"},
             {8, 54, 15, "Area:"},
             {9, 1, 15, kLine}});
  ExpectScreen(console_.Screen(), want);
}

// For tests whose long texts stop before row 7.
const std::vector<Span> kRows7To9 = {
    {7, 1, 4, kLine}, {8, 2, 15, "To:"}, {8, 28, 15, "From:"}, {8, 54, 15, "Area:"}, {9, 1, 15, kLine}};

// A text whose every position can be told apart: 'A'..'Z', 'a'..'z', '0'..'9', repeated.
std::string Marked(std::size_t n, std::string_view prefix = {}) {
  // The index is the position in the whole string, prefix included: after "C:\" the next character
  // is the one at index 3, 'D'. The repeat length is 62, without the closing zero byte.
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string s(prefix);
  while (s.size() < n) s.push_back(kChars[s.size() % (sizeof kChars - 1)]);
  return s;
}

// The path's characters 51 to 57 lie under the seven columns of "MsgNo: ". ScanTop isn't used, as
// its single span would describe row 4 without the gap.
TEST_F(ScanScreenTest, LongMessageBasePathIsCoveredByMsgNo) {
  const std::string path = Marked(60, "C:\\");  // columns 9 to 68
  Draw(path, "D:\\OUT\\", "1");
  std::vector<Span> want = {
      {1, 7, 14, kScanTitle},
      {2, 10, 14, kDateLine},
      {3, 1, 4, kLine},
      {4, 1, 7, "EzyMB:  " + path.substr(0, 51)},  // columns 1 to 59
      {4, 60, 7, "MsgNo: "},
      {4, 67, 7, path.substr(58)},  // columns 67 and 68 show through
      {5, 1, 7, "MSG:    D:\\OUT\\"},
      {6, 1, 7, "BOARDS: 1"},
  };
  Add(want, kRows7To9);
  ExpectScreen(console_.Screen(), want);
}

// The path's last 28 characters land in columns 1 to 28 of row 6. Characters 80 to 82 are hidden
// by "1-5", so the text resumes at index 83 in column 12.
TEST_F(ScanScreenTest, LongOutputPathRunsIntoTheBoardsRow) {
  const std::string path = Marked(100, "D:\\");  // row 5 holds 72, row 6 the other 28
  Draw("C:\\EZY\\MSGBASE\\", path, "1-5");
  std::vector<Span> want = ScanTop("C:\\EZY\\MSGBASE\\");
  Add(want, {
                {5, 1, 7, "MSG:    " + path.substr(0, 72)},
                {6, 1, 7, path.substr(72, 8)},  // the path covers the label
                {6, 9, 7, "1-5"},               // the board list covers the path
                {6, 12, 7, path.substr(83)},
            });
  Add(want, kRows7To9);
  ExpectScreen(console_.Screen(), want);
}

// 72 + 80 + 80 + 23 makes 255. The last 23 characters end before "From:" in column 28, so that
// label and "Area:" survive. The board list hides only character 80, under its "1".
TEST_F(ScanScreenTest, LongestOutputPathCoversTheFrame) {
  const std::string path = Marked(255, "D:\\");  // rows 5 (72), 6, 7 (80 each) and 8 (23)
  Draw("C:\\EZY\\MSGBASE\\", path, "1");
  std::vector<Span> want = ScanTop("C:\\EZY\\MSGBASE\\");
  Add(want, {
                {5, 1, 7, "MSG:    " + path.substr(0, 72)},
                {6, 1, 7, path.substr(72, 8)},
                {6, 9, 7, "1"},
                {6, 10, 7, path.substr(81, 71)},
                {7, 1, 7, path.substr(152, 80)},  // the red line is gone
                {8, 1, 7, path.substr(232)},      // "To:" too
                {8, 28, 15, "From:"},
                {8, 54, 15, "Area:"},
                {9, 1, 15, kLine},
            });
  ExpectScreen(console_.Screen(), want);
}

// The board list is written last, so no label covers it. It fills all of row 8, headings included,
// and on row 9 leaves the white line from column 24 to 79.
TEST_F(ScanScreenTest, LongBoardListRunsOverTheFrame) {
  const std::string list = Marked(255);  // rows 6 (72), 7, 8 (80 each) and 9 (23)
  Draw("C:\\EZY\\MSGBASE\\", "D:\\OUT\\", list);
  std::vector<Span> want = ScanTop("C:\\EZY\\MSGBASE\\");
  Add(want, {
                {5, 1, 7, "MSG:    D:\\OUT\\"},
                {6, 1, 7, "BOARDS: " + list.substr(0, 72)},
                {7, 1, 7, list.substr(72, 80)},
                {8, 1, 7, list.substr(152, 80)},
                {9, 1, 7, list.substr(232)},
                {9, 24, 15, kLine.substr(23)},  // the rest of the white line
            });
  ExpectScreen(console_.Screen(), want);
}

// The exact limit: one character more would show on row 6. The labels that follow are placed by
// GotoXY, so the extra row the cursor moved does no harm.
TEST_F(ScanScreenTest, OutputPathFillingRow5LeavesRow6Alone) {
  // 72 characters end in column 80: the wrap reaches row 6 but writes nothing there.
  const std::string path = Marked(72, "D:\\");
  Draw("C:\\EZY\\MSGBASE\\", path, "");
  std::vector<Span> want = ScanTop("C:\\EZY\\MSGBASE\\");
  Add(want, {{5, 1, 7, "MSG:    " + path}, {6, 1, 7, "BOARDS: "}});
  Add(want, kRows7To9);
  ExpectScreen(console_.Screen(), want);
}

}  // namespace
}  // namespace gleaner::run
