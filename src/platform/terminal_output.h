// Where the screen model is shown on Linux: a terminal (VT100 sequences, only
// what changed is repainted) or, when standard output is not a terminal, a
// plain-text transcript of every row as it leaves the screen.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace gleaner::platform {

// Asked once, at the entry point; the outputs below never ask themselves.
bool IsTerminal(int fd);

// A terminal's size in cells.
struct TerminalSize {
  int columns = kColumns;
  int rows = kRows;
  bool operator==(const TerminalSize&) const = default;
};

// The size of the terminal on `fd`; 80x25 when it does not say.
TerminalSize AskTerminalSize(int fd);
// From now on a SIGWINCH is noted, for TerminalResized.
void WatchTerminalSize();
// True once after each SIGWINCH.
bool TerminalResized();

// The screen at the terminal's top-left, clipped to the terminal's size:
// nothing is written past its last row or column, so the terminal never
// scrolls what it shows. Cells are drawn as the UTF-8 of their glyphs, so
// no byte of a text ever acts as a control code. `resized` is asked before
// every repaint and gives the new size after a change.
class TerminalOutput : public ConsoleOutput {
 public:
  using SizeChange = std::function<std::optional<TerminalSize>()>;
  explicit TerminalOutput(int fd, TerminalSize size = {}, SizeChange resized = {})
      : fd_(fd), resized_(std::move(resized)) {
    SetSize(size);
  }

  void RowLeaving(const Row&) override {}
  // The terminal deletes the line itself (DL), so a scrolling list costs
  // the one row that comes in at the bottom, not every row that moved.
  void LineDeleted(int row) override;
  void Present(const ScreenModel& screen) override;
  void Finish(const ScreenModel& screen) override { Close(screen, true); }
  void PassEnded(const ScreenModel& screen) override { Close(screen, false); }
  void Text(std::string_view text, bool log_only) override;
  bool ShowsScreen() const override { return true; }
  bool ShowsWholeScreen() const override { return size_.columns >= kColumns && size_.rows >= kRows - 1; }

 private:
  // The screen shown as it stands, the cursor below it; at the program's
  // end also the warning of a terminal too small for it.
  void Close(const ScreenModel& screen, bool program_end);
  void MoveTo(std::string& out, int column, int row);
  void UseAttr(std::string& out, std::uint8_t attr);
  void SetSize(TerminalSize size);

  int fd_;
  SizeChange resized_;
  int columns_ = kColumns;  // the model's columns and rows the terminal shows
  int rows_ = kRows;
  TerminalSize size_;
  bool shown_ = false;
  std::array<Row, kRows> frame_{};   // what the terminal shows
  std::array<bool, kRows> stale_{};  // rows whose terminal content is not known
  // The terminal's cursor and attribute as our output left them; column 0
  // when unknown (after a glyph in column 80).
  int column_ = 0;
  int row_ = 0;
  int attr_ = -1;
  std::string pending_;  // line deletions not yet sent, sent before the next repaint
};

// CP437 text as UTF-8 glyphs, line ends kept.
std::string PlainTextUtf8(std::string_view text);

// Rows as plain UTF-8 lines, trailing blanks trimmed, a wrapped problem
// line as one line. Problem rows and problem text go to `error_fd` (the
// same as `fd` unless given), each in its place among the others, so that
// both on one file give the whole log in order.
class TranscriptOutput : public ConsoleOutput {
 public:
  explicit TranscriptOutput(int fd, int error_fd = -1) : fd_(fd), error_fd_(error_fd < 0 ? fd : error_fd) {}
  ~TranscriptOutput() override { Flush(); }
  TranscriptOutput(const TranscriptOutput&) = delete;
  TranscriptOutput& operator=(const TranscriptOutput&) = delete;

  void RowLeaving(const Row& row) override { RowLeavingAs(row, RowInfo{}); }
  void RowLeavingAs(const Row& row, const RowInfo& info) override;
  // Rows are written as they leave the screen; nothing to bring up to date.
  void Present(const ScreenModel&) override {}
  void Finish(const ScreenModel& screen) override;
  void Text(std::string_view text, bool log_only) override;
  void ProblemText(std::string_view text) override;
  void SetRowsLogged(bool logged) override { rows_logged_ = logged; }

 private:
  // Writes the problem line held back (a next row may go on with it).
  void Flush();

  int fd_;
  int error_fd_;
  std::string held_;  // a problem line's glyphs so far, untrimmed
  bool holding_ = false;
  // The closing screen is written in one piece; a problem line in between
  // sends what came before it first, so a shared log keeps the order.
  void Out(std::string_view text);
  void SendPending();
  std::string pending_;
  bool batching_ = false;
  bool rows_logged_ = true;
};

// A row's glyphs in UTF-8, trailing blanks trimmed, without a line end.
std::string TranscriptLine(const Row& row);

// Writes all of `bytes`, resuming after interruptions and short writes.
void WriteAll(int fd, std::string_view bytes);

// A terminal on `fd`, or a transcript of it with its problem lines on `error_fd`.
std::unique_ptr<ConsoleOutput> MakeConsoleOutput(int fd, bool is_terminal, int error_fd = -1);

}  // namespace gleaner::platform
