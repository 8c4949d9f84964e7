#include "platform/terminal_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "support/cp437.h"
#include "testing/queued_keys.h"

namespace gleaner::platform {
namespace {

// Captures what an output writes.
class Capture {
 public:
  Capture() {
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    read_ = fds[0];
    write_ = fds[1];
    fcntl(read_, F_SETFL, fcntl(read_, F_GETFL) | O_NONBLOCK);
  }
  ~Capture() {
    close(read_);
    if (write_ >= 0) close(write_);
  }
  int fd() const { return write_; }
  int read_fd() const { return read_; }
  void CloseWriteEnd() {
    close(write_);
    write_ = -1;
  }
  // Everything written since the last call.
  std::string Take() {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(read_, buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

// The output without the `ESC [ parameters final` sequences; fails the test on
// an ESC that does not start one.
std::string WithoutSequences(const std::string& out) {
  std::string text;
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] != '\x1B') {
      text.push_back(out[i]);
      continue;
    }
    EXPECT_TRUE(i + 1 < out.size() && out[i + 1] == '[') << "stray ESC at " << i;
    std::size_t j = i + 2;
    while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) ++j;
    EXPECT_TRUE(j < out.size() && (out[j] == 'H' || out[j] == 'J' || out[j] == 'm' || out[j] == 'M'))
        << "unknown sequence at " << i;
    i = j;
  }
  return text;
}

TEST(TerminalOutput, FirstPresentClearsPaintsAndPlacesTheCursor) {
  Capture cap;
  TerminalOutput out(cap.fd());
  ScreenModel screen;
  screen.GotoXY(3, 2);
  screen.Write("Hi");
  out.Present(screen);
  std::string got = cap.Take();
  ASSERT_EQ(got.rfind("\x1B[H\x1B[2J", 0), 0u) << got.substr(0, 20);
  std::string text = WithoutSequences(got);
  // Every cell once, as its glyph: the 2000 cells are all single-byte here.
  EXPECT_EQ(text.size(), 2000u);
  EXPECT_EQ(text.substr(80, 4), "  Hi");
  // The cursor stands after "Hi": the last glyph drawn (row 25, column 80)
  // leaves it elsewhere, so it is placed.
  EXPECT_EQ(got.substr(got.size() - 6), "\x1B[2;5H");
}

TEST(TerminalOutput, RepaintsOnlyWhatChanged) {
  Capture cap;
  TerminalOutput out(cap.fd());
  ScreenModel screen;
  out.Present(screen);
  cap.Take();

  out.Present(screen);
  EXPECT_EQ(cap.Take(), "") << "nothing changed, nothing sent";

  screen.GotoXY(10, 5);
  screen.Write("Z");
  out.Present(screen);
  EXPECT_EQ(cap.Take(), "\x1B[5;10HZ") << "the cursor after Z is where the terminal's is";

  screen.GotoXY(80, 1);
  screen.Write("AB");  // B wraps to row 2
  out.Present(screen);
  EXPECT_EQ(cap.Take(), "\x1B[1;80HA\x1B[2;1HB");

  screen.GotoXY(1, 10);
  out.Present(screen);
  EXPECT_EQ(cap.Take(), "\x1B[10;1H") << "a cursor move alone";

  screen.SetAttr(0x9C);
  screen.Write("Q");
  screen.SetAttr(0x07);
  screen.Write("r");
  out.Present(screen);
  EXPECT_EQ(cap.Take(), "\x1B[0;91;44;5mQ\x1B[0;37;40mr") << "attributes change only where they differ";
}

TEST(TerminalOutput, ADeletedLineIsDeletedByTheTerminalAndOnlyTheBottomRowDrawn) {
  Capture cap;
  TerminalOutput out(cap.fd());
  ScreenModel screen;
  screen.SetListener(&out);
  for (int r = 1; r <= 25; ++r) {
    screen.GotoXY(1, r);
    screen.Write("row " + std::to_string(r));
  }
  out.Present(screen);
  cap.Take();

  screen.GotoXY(1, 10);
  screen.DelLine();
  screen.GotoXY(1, 25);
  screen.Write("new");
  out.Present(screen);
  const std::string got = cap.Take();
  ASSERT_EQ(got.rfind("\x1B[10;1H\x1B[M", 0), 0u) << got;
  // Rows 10..24 moved on the terminal itself; row 25 is drawn whole, since
  // what a terminal fills it with differs.
  EXPECT_EQ(WithoutSequences(got), "new" + std::string(77, ' '));

  // Two deletions before one repaint: both go out, in order.
  screen.GotoXY(1, 3);
  screen.DelLine();
  screen.DelLine();
  out.Present(screen);
  const std::string twice = cap.Take();
  ASSERT_EQ(twice.rfind("\x1B[3;1H\x1B[M\x1B[M", 0), 0u) << twice;
  EXPECT_EQ(WithoutSequences(twice), std::string(160, ' ')) << "rows 24 and 25, both blank now";
}

TEST(TerminalOutput, AttributesBecomeSgrColours) {
  struct Case {
    std::uint8_t attr;
    const char* sgr;
  } cases[] = {
      {0x07, "\x1B[0;37;40m"}, {0x0F, "\x1B[0;97;40m"},   {0x1E, "\x1B[0;93;44m"}, {0x84, "\x1B[0;31;40;5m"},
      {0x70, "\x1B[0;30;47m"}, {0xF8, "\x1B[0;90;47;5m"}, {0x4B, "\x1B[0;96;41m"}, {0x62, "\x1B[0;32;43m"},
      {0x35, "\x1B[0;35;46m"}, {0x01, "\x1B[0;34;40m"},   {0x03, "\x1B[0;36;40m"}, {0x06, "\x1B[0;33;40m"},
  };
  for (const Case& c : cases) {
    Capture cap;
    TerminalOutput out(cap.fd());
    ScreenModel screen;
    out.Present(screen);
    cap.Take();
    // Starting from another attribute, so the change is always sent.
    screen.SetAttr(c.attr == 0x07 ? 0x70 : 0x07);
    screen.Write("a");
    screen.SetAttr(c.attr);
    screen.Write("b");
    out.Present(screen);
    std::string got = cap.Take();
    EXPECT_NE(got.find(std::string(c.sgr) + "b"), std::string::npos) << int(c.attr) << ": " << got;
  }
}

TEST(TerminalOutput, TextBytesNeverReachTheTerminalAsControls) {
  Capture cap;
  TerminalOutput out(cap.fd());
  ScreenModel screen;
  const char raw[] = "\x1B[2J\x1B]0;title\x07\r\n\x08\x00\x01\x7F\x9B";
  const std::string hostile(raw, sizeof raw - 1);
  screen.Write(hostile);
  out.Present(screen);
  screen.GotoXY(1, 25);
  screen.Write(hostile);
  out.Present(screen);
  std::string got = cap.Take();
  std::string text = WithoutSequences(got);
  for (unsigned char b : text) EXPECT_TRUE(b >= 0x20 && b != 0x7F) << "control byte " << int(b);
  auto decoded = cp437::FromUtf8(text);
  ASSERT_TRUE(decoded.has_value()) << "glyphs are valid UTF-8";
  EXPECT_NE(text.find("\xE2\x86\x90[2J"), std::string::npos) << "ESC drawn as its arrow";
  EXPECT_NE(text.find("\xE2\x98\xBA"), std::string::npos) << "0x01 drawn as a smiley";
  EXPECT_NE(text.find("\xE2\x80\xA2\xE2\x99\xAA\xE2\x97\x99"), std::string::npos) << "BEL CR LF as glyphs";
}

// The cursor is moved to the first row below the screen while that row is
// on the terminal: a line end there would scroll the title away. Only a
// terminal with no row left below the screen gets the line end.
TEST(TerminalOutput, FinishLeavesTheCursorBelowTheLastRowUsed) {
  struct Case {
    int last_text_row, cursor_row, terminal_rows;
    const char* tail;
  } cases[] = {
      {9, 10, 25, "\x1B[0m\x1B[10;1H"},  {20, 3, 25, "\x1B[0m\x1B[21;1H"},    {23, 24, 24, "\x1B[0m\x1B[24;1H"},
      {24, 25, 25, "\x1B[0m\x1B[25;1H"}, {24, 25, 24, "\x1B[0m\x1B[24;1H\n"}, {25, 25, 25, "\x1B[0m\x1B[25;1H\n"},
      {0, 1, 25, "\x1B[0m\x1B[1;1H"},
  };
  for (const Case& c : cases) {
    Capture cap;
    TerminalOutput out(cap.fd(), {80, c.terminal_rows});
    ScreenModel screen;
    if (c.last_text_row > 0) {
      screen.GotoXY(5, c.last_text_row);
      screen.Write("last");
    }
    screen.GotoXY(1, c.cursor_row);
    out.Present(screen);
    screen.SetAttr(0x70);
    screen.Write(" ");  // a change (still blank) the final Present shows
    out.Finish(screen);
    std::string got = cap.Take();
    std::string tail(c.tail);
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(got.substr(got.size() - tail.size()), tail)
        << c.last_text_row << "/" << c.cursor_row << " at 80x" << c.terminal_rows;
    if (c.cursor_row <= c.terminal_rows) {
      EXPECT_LT(got.find("\x1B[0;30;47m "), got.size() - tail.size()) << "final Present missing";
    }
  }
}

TEST(TranscriptOutput, EveryRowAsItLeavesThenTheScreenAtTheEnd) {
  Capture cap;
  TranscriptOutput out(cap.fd());
  QueuedKeys keys;
  Console console(&out, keys);
  console.GotoXY(1, 1);
  console.Write("warning before the screen   ");
  console.ClrScr();
  for (int i = 1; i <= 30; ++i) {
    console.SetAttr(static_cast<std::uint8_t>(i));  // colours leave no trace
    console.WriteLn("line " + std::to_string(i) + "    ");
    console.Present();
  }
  console.GotoXY(1, 10);
  console.DelLine();  // line 16, as the list scrolls
  console.Finish();

  std::string expected = "warning before the screen\n";
  for (int i = 1; i <= 6; ++i) expected += "line " + std::to_string(i) + "\n";
  expected += "line 16\n";
  for (int i = 7; i <= 30; ++i)
    if (i != 16) expected += "line " + std::to_string(i) + "\n";
  EXPECT_EQ(cap.Take(), expected);
}

TEST(TranscriptOutput, RowsArePlainGlyphsWithTrailingBlanksTrimmed) {
  Capture cap;
  TranscriptOutput out(cap.fd());
  ScreenModel screen;
  screen.SetListener(&out);
  screen.Write(std::string("a\x1B\x07\x0D\x0A\x00z", 7));
  screen.GotoXY(1, 2);
  screen.Write(std::string("  x  \x00\x00  ", 9));
  screen.GotoXY(1, 4);
  screen.Write("M\x81ller \xC4\xC4");
  out.Present(screen);
  EXPECT_EQ(cap.Take(), "") << "the transcript writes rows as they leave";
  out.Finish(screen);
  std::string got = cap.Take();
  EXPECT_EQ(got,
            "a\xE2\x86\x90\xE2\x80\xA2\xE2\x99\xAA\xE2\x97\x99 z\n"
            "  x\n"
            "\n"
            "M\xC3\xBCller \xE2\x94\x80\xE2\x94\x80\n");
  for (unsigned char b : got) EXPECT_TRUE(b >= 0x20 || b == '\n') << "control byte " << int(b);
}

TEST(TranscriptOutput, BlankScreenWritesNothing) {
  Capture cap;
  TranscriptOutput out(cap.fd());
  ScreenModel screen;
  screen.SetAttr(0x47);
  screen.ClrScr();  // coloured, but blank
  out.Finish(screen);
  EXPECT_EQ(cap.Take(), "");
}

TEST(MakeConsoleOutput, TerminalOrTranscriptAsTheEntryPointFound) {
  ScreenModel screen;
  screen.Write("x");
  {
    Capture cap;
    auto out = MakeConsoleOutput(cap.fd(), true);
    out->Present(screen);
    EXPECT_EQ(cap.Take().rfind("\x1B[H\x1B[2J", 0), 0u);
  }
  {
    Capture cap;
    auto out = MakeConsoleOutput(cap.fd(), false);
    out->Present(screen);
    out->Finish(screen);
    EXPECT_EQ(cap.Take(), "x\n");
  }
}

TEST(WriteAll, DeliversEverythingThroughShortWrites) {
  Capture cap;
  fcntl(cap.fd(), F_SETFL, fcntl(cap.fd(), F_GETFL) | O_NONBLOCK);  // partial writes and EAGAIN
  std::string data;
  for (int i = 0; i < 300000; ++i) data.push_back(static_cast<char>('a' + i % 26));
  std::string got;
  std::thread reader([&] {
    char buffer[1000];
    for (;;) {
      ssize_t n = read(cap.read_fd(), buffer, sizeof buffer);
      if (n > 0) got.append(buffer, static_cast<std::size_t>(n));
      else if (n == 0) break;
      else usleep(100);
    }
  });
  WriteAll(cap.fd(), data);
  cap.CloseWriteEnd();
  reader.join();
  EXPECT_EQ(got, data);
}

TEST(IsTerminal, TellsPipesFromTerminals) {
  Capture cap;
  EXPECT_FALSE(IsTerminal(cap.fd()));
  int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  int slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  EXPECT_TRUE(IsTerminal(slave));
  close(slave);
  close(master);
}

// The screen-cut warning tells of the size at the end of the program: a
// window made small and large again is fine, and the end of a pass of a run
// that stays never warns.
TEST(TerminalOutput, TheScreenCutWarningTellsOfTheSizeAtTheEnd) {
  struct Case {
    TerminalSize first, last;
    bool warned;
  } cases[] = {
      {{60, 20}, {80, 24}, false},
      {{80, 25}, {79, 24}, true},
      {{80, 25}, {80, 23}, true},
      {{80, 24}, {120, 40}, false},
  };
  for (const Case& c : cases) {
    Capture cap;
    std::optional<TerminalSize> next = c.last;
    TerminalOutput out(cap.fd(), c.first, [&next] {
      std::optional<TerminalSize> size = next;
      next.reset();
      return size;
    });
    ScreenModel screen;
    screen.Write("row");
    out.PassEnded(screen);
    const std::string pass = cap.Take();
    EXPECT_EQ(pass.find("screen cut"), std::string::npos) << pass;
    out.Finish(screen);
    const std::string end = cap.Take();
    EXPECT_EQ(end.find("screen cut") != std::string::npos, c.warned)
        << c.first.columns << "x" << c.first.rows << " then " << c.last.columns << "x" << c.last.rows << ": " << end;
  }
}

// Problem lines go to the error descriptor, each whole however many rows it
// took on the screen; with both descriptors one file, the log is in order.
// A note (a wait line) goes out where it happened among the rows.
TEST(TranscriptOutput, ProblemLinesWholeOnTheErrorDescriptorInTheirPlace) {
  const std::string long_line = "  Linux: /srv/" + std::string(90, 'x') + ": Permission denied";
  auto run = [&long_line](ConsoleOutput& out) {
    QueuedKeys keys;
    Console console(&out, keys);
    console.WriteLn("TITLE");
    console.SetListArea(2, 4);
    console.GotoXY(1, 2);
    console.WriteLn("list 1");
    console.LogNote("waited\n");
    console.WriteLn("list 2");
    console.WriteLn("list 3");
    console.ProblemLn("\xFE Board 7 cannot be opened");  // the list moves up for it: list 1 leaves
    console.ProblemLn(long_line);                        // two rows: list 2 (after its note) and list 3 leave
    console.Finish();
    console.ProblemText("\xFE Stopped\n");
    return console.Screen().RowText(1).substr(0, 5);
  };
  const std::string expected_out = "list 1\nwaited\nlist 2\nlist 3\nTITLE\n";
  const std::string expected_err = "\xE2\x96\xA0 Board 7 cannot be opened\n" + long_line + "\n\xE2\x96\xA0 Stopped\n";
  {
    Capture out_cap, err_cap;
    TranscriptOutput out(out_cap.fd(), err_cap.fd());
    EXPECT_EQ(run(out), "TITLE") << "nothing scrolled the screen";
    EXPECT_EQ(out_cap.Take(), expected_out);
    EXPECT_EQ(err_cap.Take(), expected_err);
  }
  Capture cap;
  TranscriptOutput out(cap.fd());
  run(out);
  EXPECT_EQ(cap.Take(), "list 1\nwaited\nlist 2\nlist 3\nTITLE\n\xE2\x96\xA0 Board 7 cannot be opened\n" + long_line +
                            "\n\xE2\x96\xA0 Stopped\n");
}

}  // namespace
}  // namespace gleaner::platform
