/*
 * Drives the screen model directly, and through Console, and checks the cells, cursor, version and
 * row reports that result. A recording output stands where a terminal or transcript would, so a
 * test can compare the rows that left the screen, and in which order, with what is still on it.
 * Rows count from 1 throughout. The Console tests take their keys from a queue and run with or
 * without an output.
 */
#include "platform/console.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/queued_keys.h"

namespace gleaner::platform {
namespace {

// On an all-blank row find_last_not_of returns npos, and npos + 1 wraps to 0, so the result is the
// empty string. Only trailing spaces go; leading ones stay and show the column a text began in.
std::string Trimmed(const Row& row) {
  std::string text;
  for (const Cell& cell : row) text.push_back(static_cast<char>(cell.ch));
  return text.substr(0, text.find_last_not_of(' ') + 1);
}

// Records what the screen reports, as a transcript would see it.
class RecordingOutput : public ConsoleOutput {
 public:
  // The model calls RowLeavingAs, whose default forwards here without the RowInfo. The text has to
  // be copied now, as the model overwrites the row right after the call.
  void RowLeaving(const Row& row) override { left.push_back(Trimmed(row)); }
  void Present(const ScreenModel& screen) override { presented.push_back(screen.Version()); }
  void Finish(const ScreenModel&) override { ++finished; }

  std::vector<std::string> left;
  std::vector<std::uint64_t> presented;
  int finished = 0;
};

std::string Trimmed(const ScreenModel& screen, int row) { return Trimmed(screen.RowAt(row)); }

TEST(ScreenModel, StartsBlankGreyOnBlackAtTopLeft) {
  ScreenModel screen;
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  EXPECT_EQ(screen.Attr(), 0x07);
  EXPECT_EQ(screen.LastUsedRow(), 0);
  for (int r = 1; r <= kRows; ++r) EXPECT_EQ(screen.RowText(r), std::string(80, ' '));
}

TEST(ScreenModel, WriteUsesCurrentAttributeAndWrapsAfterColumn80) {
  ScreenModel screen;
  screen.GotoXY(78, 3);
  screen.SetAttr(0x1E);
  // 'a' to 'c' fill columns 78 to 80; the wrap then puts 'd' in column 1 of row 4 and leaves the
  // cursor in column 2.
  screen.Write("abcd");
  EXPECT_EQ(screen.At(78, 3), (Cell{'a', 0x1E}));
  EXPECT_EQ(screen.At(80, 3), (Cell{'c', 0x1E}));
  EXPECT_EQ(screen.At(1, 4), (Cell{'d', 0x1E}));
  EXPECT_EQ(screen.WhereX(), 2);
  EXPECT_EQ(screen.WhereY(), 4);

  // Exactly 80 characters leave the cursor at the start of the next row.
  screen.GotoXY(1, 6);
  // The wrap comes with the 80th character, not with the one after it, so a LineEnd here would
  // leave row 7 blank.
  screen.Write(std::string(80, 'x'));
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 7);
}

TEST(ScreenModel, ControlBytesAreDrawnNotObeyed) {
  ScreenModel screen;
  screen.GotoXY(5, 2);
  // The length is given because the text holds a zero byte, which would end it early. Ten glyphs
  // from column 5 leave the cursor in column 15.
  const std::string text("\x1B[2J\r\n\x07\x08\x00\x01", 10);
  screen.Write(text);
  EXPECT_EQ(screen.RowText(2).substr(4, text.size()), text);
  EXPECT_EQ(screen.WhereX(), 15);
  EXPECT_EQ(screen.WhereY(), 2);
}

TEST(ScreenModel, LineEndAndWrapOnRow25ScrollRow1Away) {
  RecordingOutput out;
  ScreenModel screen;
  screen.SetListener(&out);
  for (int r = 1; r <= kRows; ++r) {
    // Placed with GotoXY, since a line end after row 25 would already scroll row 1 away.
    screen.GotoXY(1, r);
    screen.Write("row " + std::to_string(r));
  }
  screen.SetAttr(0x4F);
  screen.LineEnd();  // on row 25
  ASSERT_EQ(out.left, (std::vector<std::string>{"row 1"}));
  EXPECT_EQ(Trimmed(screen, 1), "row 2");
  EXPECT_EQ(Trimmed(screen, 24), "row 25");
  EXPECT_EQ(screen.At(1, 25), (Cell{' ', 0x4F}));  // new row in the current attribute
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 25);

  // Writing past column 80 of row 25 scrolls as well.
  screen.GotoXY(79, 25);
  // 'y' fills column 80 of row 25 and the wrap scrolls, so its row is now 24 and 'z' starts the
  // new row 25.
  screen.Write("xyz");
  EXPECT_EQ(out.left, (std::vector<std::string>{"row 1", "row 2"}));
  EXPECT_EQ(screen.At(80, 24).ch, 'y');
  EXPECT_EQ(screen.At(1, 25).ch, 'z');
  EXPECT_EQ(screen.WhereY(), 25);
}

TEST(ScreenModel, DelLineMovesRowsBelowUpAndReportsTheDeletedRow) {
  RecordingOutput out;
  ScreenModel screen;
  screen.SetListener(&out);
  for (int r = 1; r <= kRows; ++r) {
    screen.GotoXY(1, r);
    screen.Write("row " + std::to_string(r));
  }
  screen.SetAttr(0x20);
  screen.GotoXY(7, 10);
  screen.DelLine();
  EXPECT_EQ(out.left, (std::vector<std::string>{"row 10"}));
  EXPECT_EQ(Trimmed(screen, 9), "row 9");
  EXPECT_EQ(Trimmed(screen, 10), "row 11");
  EXPECT_EQ(Trimmed(screen, 24), "row 25");
  EXPECT_EQ(Trimmed(screen, 25), "");
  EXPECT_EQ(screen.At(80, 25), (Cell{' ', 0x20}));
  EXPECT_EQ(screen.WhereX(), 7);
  EXPECT_EQ(screen.WhereY(), 10);

  screen.GotoXY(1, 25);
  screen.DelLine();  // the last row: only blanked
  // The first deletion had already blanked row 25, so this one reports an empty row.
  EXPECT_EQ(out.left.back(), "");
  EXPECT_EQ(Trimmed(screen, 24), "row 25");
}

TEST(ScreenModel, ClrScrReportsRowsInUseThenFillsWithCurrentAttribute) {
  RecordingOutput out;
  ScreenModel screen;
  screen.SetListener(&out);
  screen.ClrScr();
  EXPECT_TRUE(out.left.empty()) << "a blank screen leaves no rows";

  screen.Write("warning");
  screen.GotoXY(3, 3);
  screen.Write("third");
  screen.GotoXY(40, 20);
  screen.SetAttr(0x1F);
  screen.ClrScr();
  // The blank row 2 is reported to keep the spacing. The cursor on row 20 adds nothing, because
  // the last row in use is found from the cells alone.
  EXPECT_EQ(out.left, (std::vector<std::string>{"warning", "", "  third"}));
  EXPECT_EQ(screen.WhereX(), 1);
  EXPECT_EQ(screen.WhereY(), 1);
  for (int r = 1; r <= kRows; ++r)
    for (int c = 1; c <= kColumns; ++c) ASSERT_EQ(screen.At(c, r), (Cell{' ', 0x1F})) << c << "," << r;
}

TEST(ScreenModel, TextColorKeepsBackgroundAndSetsBlinkAbove15) {
  // The result is (attr & 0x70) | (color & 0x8F). For 0x9F and 7 that is 0x10 | 0x07 = 0x17: the
  // old blink bit goes. For 0x70 and 0x1F it is 0x70 | 0x0F = 0x7F: the colour's own background
  // bits are dropped.
  struct Case {
    std::uint8_t attr, color, expected;
  } cases[] = {
      {0x07, 14, 0x0E}, {0x07, 0x84, 0x84}, {0x17, 4, 0x14}, {0x9F, 7, 0x17}, {0x70, 0x1F, 0x7F},
  };
  for (const Case& c : cases) {
    ScreenModel screen;
    screen.SetAttr(c.attr);
    screen.TextColor(c.color);
    EXPECT_EQ(screen.Attr(), c.expected) << int(c.attr) << " " << int(c.color);
  }
}

TEST(ScreenModel, GotoXYOutsideTheScreenIsIgnored) {
  ScreenModel screen;
  screen.GotoXY(80, 25);
  EXPECT_EQ(screen.WhereX(), 80);
  EXPECT_EQ(screen.WhereY(), 25);
  // One bad coordinate rejects the whole move: {5, 0} must not set column 5.
  const int outside[][2] = {{0, 5}, {81, 5}, {5, 0}, {5, 26}, {-1, -1}};
  for (const auto& p : outside) {
    screen.GotoXY(p[0], p[1]);
    EXPECT_EQ(screen.WhereX(), 80) << p[0] << "," << p[1];
    EXPECT_EQ(screen.WhereY(), 25) << p[0] << "," << p[1];
  }
  screen.GotoXY(1, 1);
  EXPECT_EQ(screen.WhereX(), 1);
}

TEST(ScreenModel, VersionGrowsWithEveryVisibleChange) {
  ScreenModel screen;
  auto v = screen.Version();
  // Takes the present version as the new base, so a call covers just the steps since the call
  // before it.
  auto changed = [&] {
    bool grew = screen.Version() > v;
    v = screen.Version();
    return grew;
  };
  screen.Write("a");
  EXPECT_TRUE(changed());
  screen.GotoXY(10, 10);
  EXPECT_TRUE(changed());
  screen.LineEnd();
  EXPECT_TRUE(changed());
  screen.DelLine();
  EXPECT_TRUE(changed());
  screen.ClrScr();
  EXPECT_TRUE(changed());
  screen.SetAttr(0x1E);
  EXPECT_FALSE(changed()) << "the attribute alone shows nothing";
  screen.GotoXY(1, 1);
  EXPECT_FALSE(changed()) << "the cursor is there already";
}

TEST(Console, PassesScreenToOutputAndReadsQueuedKeys) {
  RecordingOutput out;
  QueuedKeys keys;
  Console console(&out, keys);
  console.WriteLn("hello");
  console.Present();
  ASSERT_EQ(out.presented.size(), 1u);
  EXPECT_EQ(out.presented[0], console.Screen().Version());
  EXPECT_EQ(console.WhereY(), 2);
  console.Finish();
  EXPECT_EQ(out.finished, 1);

  EXPECT_FALSE(console.KeyPressed());
  EXPECT_EQ(console.ReadKey(), 0) << "an empty queue never blocks";
  keys.Push(0);
  keys.Push(59);
  keys.Push(27);
  EXPECT_TRUE(console.KeyPressed());
  EXPECT_EQ(console.ReadKey(), 0);
  EXPECT_EQ(console.ReadKey(), 59);
  EXPECT_EQ(console.ReadKey(), 27);
  EXPECT_FALSE(console.KeyPressed());
}

TEST(Console, WithoutOutputTheModelStillScrolls) {
  QueuedKeys keys;
  Console console(nullptr, keys);
  for (int i = 1; i <= 30; ++i) console.WriteLn("line " + std::to_string(i));
  console.Present();
  console.Finish();
  EXPECT_EQ(Trimmed(console.Screen(), 1), "line 7");
  EXPECT_EQ(Trimmed(console.Screen(), 24), "line 30");
}

// A problem line in the list area never scrolls the screen: the list moves
// up for every row the line takes, a full row's wrap included; outside the
// list area the PC behaviour stays.
TEST(Console, AProblemLineMakesRoomInTheListArea) {
  // The line takes length / 80 + 1 rows: one for 10 and 79, two for 80 and 150. At exactly 80 the
  // second row is empty but still counts, as the cursor wraps onto it.
  for (std::size_t length : {10u, 79u, 80u, 150u}) {
    SCOPED_TRACE(length);
    QueuedKeys keys;
    Console console(nullptr, keys);
    console.WriteLn("TITLE");
    console.SetListArea(10, 24);
    console.GotoXY(1, 10);
    // Fifteen lines fill rows 10 to 24 and leave the cursor on row 25, just below the list, which
    // MakeRoom still treats as inside it.
    for (int i = 1; i <= 15; ++i) console.WriteLn("list " + std::to_string(i));
    ASSERT_EQ(console.WhereY(), 25);
    console.ProblemLn(std::string(length, 'x'));
    EXPECT_EQ(console.Screen().RowText(1).substr(0, 5), "TITLE");
    EXPECT_EQ(console.WhereY(), 25);
    // With 80 characters two list rows are deleted, the text starts on row 23 and row 24 is its
    // continuation; with 10 it sits on row 24 alone.
    EXPECT_TRUE(console.Screen().InfoAt(24 - static_cast<int>(length / 80)).problem);
    EXPECT_EQ(console.Screen().InfoAt(24).continued, length >= 80);
  }
  QueuedKeys keys;
  Console console(nullptr, keys);
  console.WriteLn("TITLE");
  console.GotoXY(1, 25);
  // MakeRoom returns false here and moves nothing, so the line is written on row 25 and its line
  // end scrolls the title off.
  console.ProblemLn("no list area: the screen scrolls as a PC's does");
  EXPECT_EQ(console.Screen().RowText(1).substr(0, 5), "     ");
}

}  // namespace
}  // namespace gleaner::platform
