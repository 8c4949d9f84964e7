#include "platform/terminal_output.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>

#include "support/cp437.h"

namespace gleaner::platform {

namespace {

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// A PC colour number (blue 1, red 4, brown 6) as its ANSI colour (red 1,
// blue 4, yellow 3): the two orders swap red with blue and brown with cyan.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

namespace {
// Set by the SIGWINCH handler, taken by TerminalResized.
volatile std::sig_atomic_t window_changed = 0;
void NoteWindowChange(int) { window_changed = 1; }
}  // namespace

TerminalSize AskTerminalSize(int fd) {
  winsize ws{};
  if (ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0 || ws.ws_row == 0) return {};
  return {ws.ws_col, ws.ws_row};
}

void WatchTerminalSize() {
  struct sigaction note {};
  note.sa_handler = NoteWindowChange;
  sigemptyset(&note.sa_mask);
  note.sa_flags = SA_RESTART;
  sigaction(SIGWINCH, &note, nullptr);
}

bool TerminalResized() {
  if (window_changed == 0) return false;
  window_changed = 0;
  return true;
}

void TerminalOutput::SetSize(TerminalSize size) {
  size_ = size;
  columns_ = std::clamp(size.columns, 1, kColumns);
  rows_ = std::clamp(size.rows, 1, kRows);
}

void WriteAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = write(fd, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      // A non-blocking descriptor that is full: wait a while for room, but
      // never hang the run on a display nobody drains.
      pollfd p{fd, POLLOUT, 0};
      if (poll(&p, 1, 1000) > 0) continue;
    }
    return;  // the display is gone; the run goes on without it
  }
}

void TerminalOutput::MoveTo(std::string& out, int column, int row) {
  if (column == column_ && row == row_) return;
  out += "\x1B[";
  AppendNumber(out, row);
  out += ';';
  AppendNumber(out, column);
  out += 'H';
  column_ = column;
  row_ = row;
}

void TerminalOutput::UseAttr(std::string& out, std::uint8_t attr) {
  if (attr == attr_) return;
  int fg = kAnsiColour[attr & 7];
  out += "\x1B[0;";
  AppendNumber(out, (attr & 0x08) ? 90 + fg : 30 + fg);
  out += ';';
  AppendNumber(out, 40 + kAnsiColour[(attr >> 4) & 7]);
  if (attr & 0x80) out += ";5";
  out += 'm';
  attr_ = attr;
}

void TerminalOutput::LineDeleted(int row) {
  if (!shown_) return;  // the first repaint draws every cell anyway
  for (int r = row; r < kRows; ++r) {
    frame_[r - 1] = frame_[r];
    stale_[r - 1] = stale_[r];
  }
  stale_[kRows - 1] = true;
  // A row below the terminal's last is not shown: the terminal has nothing
  // to delete.
  if (row > rows_) return;
  MoveTo(pending_, 1, row);
  pending_ += "\x1B[M";
  // What a terminal fills its new bottom row with (the current background,
  // or a row from below a taller window) differs: it is drawn anew.
  stale_[rows_ - 1] = true;
}

void TerminalOutput::Present(const ScreenModel& screen) {
  if (resized_) {
    if (std::optional<TerminalSize> size = resized_(); size && !(*size == size_)) {
      // Whatever the terminal did with the old picture, it is drawn afresh.
      SetSize(*size);
      shown_ = false;
      pending_.clear();
    }
  }
  std::string out = std::move(pending_);
  pending_.clear();
  if (!shown_) {
    out += "\x1B[H\x1B[2J";
    column_ = 1;
    row_ = 1;
    attr_ = -1;
  }
  for (int r = 1; r <= rows_; ++r) {
    const bool known = shown_ && !stale_[r - 1];
    stale_[r - 1] = false;
    for (int c = 1; c <= columns_; ++c) {
      const Cell& cell = screen.At(c, r);
      Cell& shown = frame_[r - 1][c - 1];
      if (known && shown == cell) continue;
      MoveTo(out, c, r);
      UseAttr(out, cell.attr);
      cp437::AppendGlyphUtf8(out, cell.ch);
      shown = cell;
      // After the last column terminals differ (pending wrap), so the next
      // cell is always positioned explicitly.
      column_ = c < size_.columns ? c + 1 : 0;
    }
  }
  shown_ = true;
  MoveTo(out, std::min(screen.WhereX(), columns_), std::min(screen.WhereY(), rows_));
  if (!out.empty()) WriteAll(fd_, out);
}

void TerminalOutput::Close(const ScreenModel& screen, bool program_end) {
  Present(screen);
  // The shell's prompt goes below the screen: on the first row below the
  // rows in use and not above the cursor. While that row is on the terminal
  // the cursor is moved there, so nothing scrolls; only a terminal too short
  // for the screen needs a line end on its last row.
  const int below = std::max(screen.LastUsedRow() + 1, screen.WhereY());
  std::string out = "\x1B[0m\x1B[";
  if (below <= rows_ && below <= size_.rows) {
    AppendNumber(out, below);
    out += ";1H";
  } else {
    AppendNumber(out, rows_);
    out += ";1H\n";
  }
  // Said only for the size at the end: a window made larger again is fine.
  if (program_end && (size_.columns < kColumns || size_.rows < kRows - 1)) {
    // Short, so that it fits a narrow terminal on one row.
    out += "Gleaner: " + std::to_string(size_.columns) + "x" + std::to_string(size_.rows) +
           " terminal, screen cut; use 80x24\n";
  }
  attr_ = -1;
  column_ = 0;
  WriteAll(fd_, out);
  // Anything shown after this (the next pass of a run that stays) is drawn
  // on a cleared terminal: the line end above may have scrolled it.
  shown_ = false;
}

std::string PlainTextUtf8(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\n';
    else cp437::AppendGlyphUtf8(out, static_cast<std::uint8_t>(c));
  }
  return out;
}

void TerminalOutput::Text(std::string_view text, bool log_only) {
  if (log_only) return;
  WriteAll(fd_, PlainTextUtf8(text));
}

std::string TranscriptLine(const Row& row) {
  auto used = std::find_if(row.rbegin(), row.rend(), [](const Cell& cell) { return cell.ch != ' ' && cell.ch != 0; });
  std::string line;
  for (auto it = row.begin(); it != used.base(); ++it) cp437::AppendGlyphUtf8(line, it->ch);
  return line;
}

namespace {

std::string Glyphs(const Row& row) {
  std::string text;
  for (const Cell& cell : row) cp437::AppendGlyphUtf8(text, cell.ch);
  return text;
}

void TrimBlanks(std::string& text) {
  while (!text.empty() && text.back() == ' ') text.pop_back();
}

}  // namespace

void TranscriptOutput::Out(std::string_view text) {
  if (batching_) pending_ += text;
  else WriteAll(fd_, text);
}

void TranscriptOutput::SendPending() {
  if (pending_.empty()) return;
  WriteAll(fd_, pending_);
  pending_.clear();
}

void TranscriptOutput::Flush() {
  if (!holding_) return;
  SendPending();
  TrimBlanks(held_);
  held_ += '\n';
  WriteAll(error_fd_, held_);
  held_.clear();
  holding_ = false;
}

void TranscriptOutput::RowLeavingAs(const Row& row, const RowInfo& info) {
  if (!rows_logged_) {
    // The run hands such a log the lines that matter itself (NoteInLog).
    Flush();
    if (!info.note.empty()) Out(PlainTextUtf8(info.note));
    return;
  }
  if (holding_ && info.continued) {
    held_ += Glyphs(row);
    return;
  }
  Flush();
  if (!info.note.empty()) Out(PlainTextUtf8(info.note));
  if (info.problem) {
    // Held until the next row shows whether the line goes on there.
    held_ = Glyphs(row);
    holding_ = true;
    return;
  }
  Out(TranscriptLine(row) + "\n");
}

void TranscriptOutput::Finish(const ScreenModel& screen) {
  if (!rows_logged_) {
    Flush();
    return;
  }
  batching_ = true;
  const int used = screen.LastUsedRow();
  for (int r = 1; r <= std::max(used, screen.LastNotedRow()); ++r) {
    if (r <= used) {
      RowLeavingAs(screen.RowAt(r), screen.InfoAt(r));
    } else if (!screen.InfoAt(r).note.empty()) {
      Flush();
      Out(PlainTextUtf8(screen.InfoAt(r).note));
    }
  }
  Flush();
  batching_ = false;
  SendPending();
}

void TranscriptOutput::Text(std::string_view text, bool) {
  Flush();
  WriteAll(fd_, PlainTextUtf8(text));
}

void TranscriptOutput::ProblemText(std::string_view text) {
  Flush();
  WriteAll(error_fd_, PlainTextUtf8(text));
}

std::unique_ptr<ConsoleOutput> MakeConsoleOutput(int fd, bool is_terminal, int error_fd) {
  if (is_terminal) {
    WatchTerminalSize();
    return std::make_unique<TerminalOutput>(fd, AskTerminalSize(fd), [fd]() -> std::optional<TerminalSize> {
      if (!TerminalResized()) return std::nullopt;
      return AskTerminalSize(fd);
    });
  }
  return std::make_unique<TranscriptOutput>(fd, error_fd);
}

}  // namespace gleaner::platform
