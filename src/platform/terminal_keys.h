// Keys from a file descriptor (standard input) as a PC keyboard gives them.
// Keys are only asked for during waits, so a terminal is put into
// non-canonical mode without echo just while it is polled, and every poll
// returns at once: with input closed, at its end or unreadable there is never
// a key, and nothing blocks.
#pragma once

#include <termios.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "platform/console.h"

namespace gleaner::platform {

class TerminalKeys : public KeyInput {
 public:
  // `is_terminal` is detected once at the entry point.
  TerminalKeys(int fd, bool is_terminal) : fd_(fd), is_terminal_(is_terminal) {}
  ~TerminalKeys() override { EndWait(); }
  TerminalKeys(const TerminalKeys&) = delete;
  TerminalKeys& operator=(const TerminalKeys&) = delete;

  bool KeyPressed() override;
  std::uint8_t ReadKey() override;
  void BeginWait() override;
  void EndWait() override;

 private:
  // Non-canonical, no echo; false when the terminal is not ours to change.
  bool EnterPolling(termios& saved);
  void Restore(const termios& saved);

  void Fill();
  // Reads what is there, waiting at most `timeout_ms`; false when nothing came.
  bool ReadAvailable(int timeout_ms);
  void Decode(bool complete);

  int fd_;
  bool is_terminal_;
  bool ended_ = false;
  bool waiting_ = false;  // between BeginWait and EndWait
  termios wait_saved_{};  // the terminal settings to restore after the wait
  std::string pending_;   // bytes read but not yet decoded
  std::deque<std::uint8_t> codes_;
};

// Splits the start of `bytes` into key codes. Returns how many bytes make the
// first key, or 0 when they could be the start of a longer key and more may
// follow (`complete` false). Appends the key's codes to `codes`.
std::size_t DecodeKey(std::string_view bytes, bool complete, std::deque<std::uint8_t>& codes);

}  // namespace gleaner::platform
