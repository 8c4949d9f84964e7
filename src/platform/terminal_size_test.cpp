// The screen on terminals of other sizes than 80x25: what fits is shown,
// nothing is written past the last row or column, a resize repaints.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "platform/terminal_output.h"

namespace gleaner::platform {
namespace {

// A small VT100 of a given size: cursor moves, glyphs, DL, clear and line
// feeds; it notes any glyph past its last column and every scroll.
class Vt {
 public:
  // Every cell holds a string, not a char, so a glyph of several UTF-8 bytes still takes one
  // column.
  Vt(int columns, int rows) : columns_(columns), rows_(rows), cells_(rows, std::vector<std::string>(columns, " ")) {}

  // Plays the bytes in order; escape sequences, line feeds and glyphs each move i on by their own
  // length. Cursor, cells and counters last between calls, so output may come in chunks, but a
  // chunk must end on a whole sequence or glyph, as no partial state is kept.
  void Feed(const std::string& out) {
    for (std::size_t i = 0; i < out.size();) {
      const auto c = static_cast<unsigned char>(out[i]);
      if (c == 0x1B) {
        std::size_t j = i + 2;
        // A first parameter of 0 is there from the start, so params[0] can be read even when no
        // digits came; "12;40" gives {12, 40}, as ';' opens the next number.
        std::vector<int> params{0};
        while (j < out.size() && ((out[j] >= '0' && out[j] <= '9') || out[j] == ';')) {
          if (out[j] == ';') params.push_back(0);
          else params.back() = params.back() * 10 + (out[j] - '0');
          ++j;
        }
        const char final = out[j];
        if (final == 'H') {
          // A missing or zero coordinate counts as 1, and one past the edge is pulled back to it,
          // which keeps later cell indexes in range.
          row_ = std::min(std::max(params[0], 1), rows_);
          column_ = std::min(std::max(params.size() > 1 ? params[1] : 1, 1), columns_);
          // Judged on the raw parameters: the clamping above would otherwise hide a move to row 25
          // of a 24-row terminal.
          if (params[0] > rows_ || (params.size() > 1 && params[1] > columns_)) ++beyond_;
        } else if (final == 'J') {
          for (auto& r : cells_) r.assign(static_cast<std::size_t>(columns_), " ");
        } else if (final == 'M') {
          // The rows below move up and a blank one joins at the bottom, so the grid keeps rows_
          // rows.
          cells_.erase(cells_.begin() + (row_ - 1));
          cells_.emplace_back(static_cast<std::size_t>(columns_), " ");
        }
        i = j + 1;
      } else if (c == '\n') {
        // On the last row a line feed pushes the top row out, the one way this model scrolls as a
        // whole; DL is not counted as a scroll.
        if (row_ == rows_) {
          cells_.erase(cells_.begin());
          cells_.emplace_back(static_cast<std::size_t>(columns_), " ");
          ++scrolls_;
        } else {
          ++row_;
        }
        column_ = 1;
        ++i;
      } else {
        // The lead byte tells the glyph's length in UTF-8: 0xE2, which begins the box-drawing
        // characters, means three bytes for one cell.
        const std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
        // After a glyph in the last column column_ stands at columns_ + 1. That alone is no fault:
        // on 80 columns the 80th glyph is drawn and only an 81st is counted.
        if (column_ > columns_) {
          ++beyond_;
        } else {
          cells_[static_cast<std::size_t>(row_ - 1)][static_cast<std::size_t>(column_ - 1)] = out.substr(i, len);
          ++column_;
        }
        i += len;
      }
    }
  }
  // Takes a 1-based row and drops trailing blanks, so an untouched row reads as "".
  std::string Row(int row) const {
    std::string text;
    for (const std::string& g : cells_[static_cast<std::size_t>(row - 1)]) text += g;
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
  }
  int beyond() const { return beyond_; }
  int scrolls() const { return scrolls_; }
  int row() const { return row_; }

 private:
  int columns_, rows_;
  std::vector<std::vector<std::string>> cells_;
  int row_ = 1, column_ = 1, beyond_ = 0, scrolls_ = 0;
};

// Stands in for the terminal: TerminalOutput writes to fds[1] and the test reads the bytes back
// from fds[0].
struct Pipe {
  int fds[2] = {-1, -1};
  Pipe() {
    EXPECT_EQ(pipe(fds), 0);
    // The write end stays open in this same process, so a blocking read of the emptied pipe would
    // hang; non-blocking, it returns -1 and ends the loop in Take.
    fcntl(fds[0], F_SETFL, fcntl(fds[0], F_GETFL) | O_NONBLOCK);
  }
  ~Pipe() {
    close(fds[0]);
    close(fds[1]);
  }
  std::string Take() {
    std::string got;
    char buffer[4096];
    ssize_t n;
    while ((n = read(fds[0], buffer, sizeof buffer)) > 0) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }
};

// The model's row as the terminal shows it: its first `columns` cells.
std::string Clipped(const ScreenModel& screen, int row, int columns) {
  Row r = screen.RowAt(row);
  // Columns are 0-based here, so blanking starts at index `columns`; from kColumns up the loop
  // does nothing and the row stays whole.
  for (int c = columns; c < kColumns; ++c) r[static_cast<std::size_t>(c)] = Cell{' ', r[0].attr};
  return TranscriptLine(r);
}

// A scan-like screen: rows 1..9 filled, then `lines` list lines that scroll
// rows 10..24, written and shown one by one.
void RunList(ScreenModel& screen, TerminalOutput& out, Pipe& pipe, Vt& vt, int lines) {
  screen.SetListener(&out);
  for (int r = 1; r <= 9; ++r) {
    screen.GotoXY(1, r);
    // 6 + 70 + 3 = 79 characters, so "END" shows on 80 columns and is cut off on 60.
    screen.Write("Row " + std::to_string(r) + " " + std::string(70, static_cast<char>('a' + r)) + "END");
  }
  screen.GotoXY(1, 10);
  for (int i = 1; i <= lines; ++i) {
    int row = screen.WhereY();
    if (row > 24) {
      screen.GotoXY(1, 10);
      screen.DelLine();
      --row;
    }
    screen.GotoXY(1, row);
    screen.Write(" List line " + std::to_string(i));
    screen.LineEnd();
    out.Present(screen);
    // Drained after each frame, since a full pipe would block the writer while its only reader
    // waits in the same thread.
    vt.Feed(pipe.Take());
  }
}

// Covers a terminal one row short of 25, an exact one, one cut both ways and one larger both ways.
// Five lines leave the list area partly empty; twenty scroll it five times.
TEST(TerminalSize, ThePartThatFitsIsShownAndNothingScrolls) {
  struct Case {
    int columns, rows;
  };
  for (const Case& c : {Case{80, 24}, Case{80, 25}, Case{60, 20}, Case{120, 40}}) {
    SCOPED_TRACE(std::to_string(c.columns) + "x" + std::to_string(c.rows));
    for (int lines : {5, 20}) {
      SCOPED_TRACE(lines);
      Pipe pipe;
      Vt vt(c.columns, c.rows);
      TerminalOutput out(pipe.fds[1], {c.columns, c.rows});
      ScreenModel screen;
      RunList(screen, out, pipe, vt, lines);
      // Checked apart from the rows, because a glyph past the edge leaves no trace in the cells.
      EXPECT_EQ(vt.beyond(), 0);
      EXPECT_EQ(vt.scrolls(), 0);
      const int shown = std::min(c.rows, kRows);
      for (int r = 1; r <= shown; ++r) EXPECT_EQ(vt.Row(r), Clipped(screen, r, c.columns)) << "row " << r;
      // On a terminal taller than the model, the rows below it must stay blank.
      for (int r = shown + 1; r <= c.rows; ++r) EXPECT_EQ(vt.Row(r), "") << "row " << r;
      if (c.rows >= 24) {
        // The whole list shows: its last line stands on row 24 or above.
        EXPECT_NE(vt.Row(lines > 15 ? 24 : 9 + lines).find("List line " + std::to_string(lines)), std::string::npos);
      }
    }
  }
}

// One short dimension is enough for the warning: 79 columns fail despite 40 rows, 23 rows despite
// 120 columns, while exactly 80x24 passes.
TEST(TerminalSize, ASmallTerminalGetsOneWarningLineAtTheEnd) {
  for (const auto& [size, warned] : {std::pair{TerminalSize{80, 24}, false}, std::pair{TerminalSize{60, 20}, true},
                                     std::pair{TerminalSize{79, 40}, true}, std::pair{TerminalSize{120, 23}, true}}) {
    SCOPED_TRACE(std::to_string(size.columns) + "x" + std::to_string(size.rows));
    Pipe pipe;
    TerminalOutput out(pipe.fds[1], size);
    ScreenModel screen;
    screen.Write("x");
    out.Finish(screen);
    const std::string got = pipe.Take();
    // Comparing the search result with `warned` also checks that the line is absent when the size
    // suffices.
    EXPECT_EQ(got.find("Gleaner: " + std::to_string(size.columns) + "x" + std::to_string(size.rows) +
                       " terminal, screen cut; use 80x24\n") != std::string::npos,
              warned)
        << got.substr(got.size() > 200 ? got.size() - 200 : 0);
  }
}

TEST(TerminalSize, AResizeRepaintsForTheNewSize) {
  Pipe pipe;
  std::optional<TerminalSize> change;
  // Hands out a size change once: the value is copied and then reset, so later queries get nothing
  // until the test sets a new one.
  TerminalOutput out(pipe.fds[1], {80, 25}, [&change] {
    std::optional<TerminalSize> c = change;
    change.reset();
    return c;
  });
  ScreenModel screen;
  Vt big(80, 25);
  RunList(screen, out, pipe, big, 12);
  // The window shrinks to 60x20: the next repaint clears and draws what fits.
  change = TerminalSize{60, 20};
  // Starts blank and has seen none of the earlier frames, so its rows match only if the whole
  // visible part is sent again, not just the changed row 5.
  Vt small(60, 20);
  screen.GotoXY(1, 5);
  screen.Write("changed");
  out.Present(screen);
  const std::string got = pipe.Take();
  EXPECT_NE(got.find("\x1B[2J"), std::string::npos);
  small.Feed(got);
  EXPECT_EQ(small.beyond(), 0);
  for (int r = 1; r <= 20; ++r) EXPECT_EQ(small.Row(r), Clipped(screen, r, 60)) << "row " << r;
}

}  // namespace
}  // namespace gleaner::platform
