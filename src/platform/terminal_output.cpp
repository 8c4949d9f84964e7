#include "platform/terminal_output.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "support/cp437.h"

namespace gleaner::platform {

namespace {

void AppendNumber(std::string& out, int n) { out += std::to_string(n); }

// A PC colour number (blue 1, red 4, brown 6) as its ANSI colour (red 1,
// blue 4, yellow 3): the two orders swap red with blue and brown with cyan.
constexpr int kAnsiColour[8] = {0, 4, 2, 6, 1, 5, 3, 7};

}  // namespace

bool IsTerminal(int fd) { return isatty(fd) == 1; }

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
  MoveTo(pending_, 1, row);
  pending_ += "\x1B[M";
  for (int r = row; r < kRows; ++r) {
    frame_[r - 1] = frame_[r];
    stale_[r - 1] = stale_[r];
  }
  // What a terminal fills the new bottom row with (the current background,
  // or a row from below a taller window) differs: it is drawn anew.
  stale_[kRows - 1] = true;
}

void TerminalOutput::Present(const ScreenModel& screen) {
  std::string out = std::move(pending_);
  pending_.clear();
  if (!shown_) {
    out += "\x1B[H\x1B[2J";
    column_ = 1;
    row_ = 1;
    attr_ = -1;
  }
  for (int r = 1; r <= kRows; ++r) {
    const bool known = shown_ && !stale_[r - 1];
    stale_[r - 1] = false;
    for (int c = 1; c <= kColumns; ++c) {
      const Cell& cell = screen.At(c, r);
      Cell& shown = frame_[r - 1][c - 1];
      if (known && shown == cell) continue;
      MoveTo(out, c, r);
      UseAttr(out, cell.attr);
      cp437::AppendGlyphUtf8(out, cell.ch);
      shown = cell;
      // After column 80 terminals differ (pending wrap), so the next cell
      // is always positioned explicitly.
      column_ = c < kColumns ? c + 1 : 0;
    }
  }
  shown_ = true;
  MoveTo(out, screen.WhereX(), screen.WhereY());
  if (!out.empty()) WriteAll(fd_, out);
}

void TerminalOutput::Finish(const ScreenModel& screen) {
  Present(screen);
  // The shell's prompt goes below the screen: below its last row in use, and
  // below the cursor's row.
  int last = std::max(screen.LastUsedRow(), screen.WhereY());
  std::string out = "\x1B[0m\x1B[";
  AppendNumber(out, last);
  out += ";1H\n";
  attr_ = -1;
  column_ = 0;
  WriteAll(fd_, out);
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
  auto used = std::find_if(row.rbegin(), row.rend(),
                           [](const Cell& cell) { return cell.ch != ' ' && cell.ch != 0; });
  std::string line;
  for (auto it = row.begin(); it != used.base(); ++it) cp437::AppendGlyphUtf8(line, it->ch);
  return line;
}

void TranscriptOutput::RowLeaving(const Row& row) { WriteAll(fd_, TranscriptLine(row) + "\n"); }

void TranscriptOutput::Finish(const ScreenModel& screen) {
  std::string out;
  for (int r = 1; r <= screen.LastUsedRow(); ++r) {
    out += TranscriptLine(screen.RowAt(r));
    out += '\n';
  }
  WriteAll(fd_, out);
}

void TranscriptOutput::Text(std::string_view text, bool) { WriteAll(fd_, PlainTextUtf8(text)); }

std::unique_ptr<ConsoleOutput> MakeConsoleOutput(int fd, bool is_terminal) {
  if (is_terminal) return std::make_unique<TerminalOutput>(fd);
  return std::make_unique<TranscriptOutput>(fd);
}

}  // namespace gleaner::platform
