// Where the screen model is shown on Linux: a terminal (VT100 sequences, only
// what changed is repainted) or, when standard output is not a terminal, a
// plain-text transcript of every row as it leaves the screen.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace gleaner::platform {

// Asked once, at the entry point; the outputs below never ask themselves.
bool IsTerminal(int fd);

// The screen at the terminal's top-left. Cells are drawn as the UTF-8 of
// their glyphs, so no byte of a text ever acts as a control code.
class TerminalOutput : public ConsoleOutput {
 public:
  explicit TerminalOutput(int fd) : fd_(fd) {}

  void RowLeaving(const Row&) override {}
  // The terminal deletes the line itself (DL), so a scrolling list costs
  // the one row that comes in at the bottom, not every row that moved.
  void LineDeleted(int row) override;
  void Present(const ScreenModel& screen) override;
  void Finish(const ScreenModel& screen) override;
  void Text(std::string_view text, bool log_only) override;

 private:
  void MoveTo(std::string& out, int column, int row);
  void UseAttr(std::string& out, std::uint8_t attr);

  int fd_;
  bool shown_ = false;
  std::array<Row, kRows> frame_{};  // what the terminal shows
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

// Rows as plain UTF-8 lines, trailing blanks trimmed.
class TranscriptOutput : public ConsoleOutput {
 public:
  explicit TranscriptOutput(int fd) : fd_(fd) {}

  void RowLeaving(const Row& row) override;
  // Rows are written as they leave the screen; nothing to bring up to date.
  void Present(const ScreenModel&) override {}
  void Finish(const ScreenModel& screen) override;
  void Text(std::string_view text, bool log_only) override;

 private:
  int fd_;
};

// A row's glyphs in UTF-8, trailing blanks trimmed, without a line end.
std::string TranscriptLine(const Row& row);

// Writes all of `bytes`, resuming after interruptions and short writes.
void WriteAll(int fd, std::string_view bytes);

std::unique_ptr<ConsoleOutput> MakeConsoleOutput(int fd, bool is_terminal);

}  // namespace gleaner::platform
