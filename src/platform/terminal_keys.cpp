#include "platform/terminal_keys.h"

#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

#include "support/cp437.h"

namespace gleaner::platform {

namespace {

// How long the rest of a key may take after its first bytes: a lone ESC is
// ESC only when nothing follows at once.
constexpr auto kFollowUp = std::chrono::milliseconds(30);

bool IsParameter(unsigned char b) { return b >= 0x30 && b <= 0x3F; }
bool IsIntermediate(unsigned char b) { return b >= 0x20 && b <= 0x2F; }
bool IsFinal(unsigned char b) { return b >= 0x40 && b <= 0x7E; }

// Extended second code of a sequence's final letter, 0 when it has none.
std::uint8_t LetterKey(unsigned char final) {
  switch (final) {
    case 'A': return 72;  // up
    case 'B': return 80;  // down
    case 'C': return 77;  // right
    case 'D': return 75;  // left
    case 'E': return 76;  // keypad centre
    case 'H': return 71;  // home
    case 'F': return 79;  // end
    case 'P': return 59;  // F1
    case 'Q': return 60;  // F2
    case 'R': return 61;  // F3
    case 'S': return 62;  // F4
    case 'Z': return 15;  // shift-tab
    default: return 0;
  }
}

// Extended second code of ESC [ <number> ~.
std::uint8_t TildeKey(int number) {
  switch (number) {
    case 1:
    case 7: return 71;  // home
    case 2: return 82;  // insert
    case 3: return 83;  // delete
    case 4:
    case 8: return 79;   // end
    case 5: return 73;   // page up
    case 6: return 81;   // page down
    case 11: return 59;  // F1..F5
    case 12: return 60;
    case 13: return 61;
    case 14: return 62;
    case 15: return 63;
    case 17: return 64;  // F6..F10
    case 18: return 65;
    case 19: return 66;
    case 20: return 67;
    case 21: return 68;
    case 23: return 133;  // F11, F12
    case 24: return 134;
    default: return 0;
  }
}

// A sequence we cannot name is still one extended key, never an ESC.
constexpr std::uint8_t kUnknownKey = 1;

void PushExtended(std::deque<std::uint8_t>& codes, std::uint8_t second) {
  codes.push_back(0);
  codes.push_back(second == 0 ? kUnknownKey : second);
}

// ESC '[' or ESC 'O' and what follows: parameters, intermediates, a final byte.
std::size_t DecodeSequence(std::string_view bytes, bool complete, std::deque<std::uint8_t>& codes) {
  const bool csi = bytes[1] == '[';
  std::size_t i = 2;
  // The Linux console's F1..F5: ESC [ [ A..E.
  if (csi && i < bytes.size() && bytes[i] == '[') {
    if (i + 1 >= bytes.size()) {
      if (!complete) return 0;
      PushExtended(codes, kUnknownKey);
      return bytes.size();
    }
    auto letter = static_cast<unsigned char>(bytes[i + 1]);
    PushExtended(codes, letter >= 'A' && letter <= 'E' ? static_cast<std::uint8_t>(59 + letter - 'A') : 0);
    return i + 2;
  }
  int number = 0;
  bool first_parameter = true;
  while (i < bytes.size() && IsParameter(static_cast<unsigned char>(bytes[i]))) {
    char c = bytes[i];
    if (c >= '0' && c <= '9' && first_parameter && number < 1000) number = number * 10 + (c - '0');
    else first_parameter = false;
    ++i;
  }
  while (i < bytes.size() && IsIntermediate(static_cast<unsigned char>(bytes[i]))) ++i;
  if (i >= bytes.size()) {
    if (!complete) return 0;
    PushExtended(codes, kUnknownKey);  // cut short: swallowed as one key
    return bytes.size();
  }
  auto final = static_cast<unsigned char>(bytes[i]);
  if (!IsFinal(final)) {
    // Not a well-formed sequence: what came so far is one key, the odd
    // byte is a key of its own.
    PushExtended(codes, kUnknownKey);
    return i;
  }
  PushExtended(codes, final == '~' && csi ? TildeKey(number) : LetterKey(final));
  return i + 1;
}

// One character of UTF-8 input as its CP437 byte.
std::size_t DecodeUtf8(std::string_view bytes, bool complete, std::deque<std::uint8_t>& codes) {
  auto lead = static_cast<unsigned char>(bytes[0]);
  std::size_t length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
  if (length > 1 && bytes.size() < length) {
    if (!complete) return 0;
    length = 1;
  }
  if (length > 1) {
    if (auto text = cp437::FromUtf8(bytes.substr(0, length)); text && text->size() == 1) {
      codes.push_back(static_cast<std::uint8_t>((*text)[0]));
      return length;
    }
  }
  codes.push_back(lead);  // not UTF-8: the byte as it came
  return 1;
}

}  // namespace

std::size_t DecodeKey(std::string_view bytes, bool complete, std::deque<std::uint8_t>& codes) {
  if (bytes.empty()) return 0;
  auto b = static_cast<unsigned char>(bytes[0]);
  if (b == 0x1B) {
    if (bytes.size() == 1) {
      if (!complete) return 0;
      codes.push_back(27);
      return 1;
    }
    if (bytes[1] == '[' || bytes[1] == 'O') return DecodeSequence(bytes, complete, codes);
    codes.push_back(27);  // ESC and then an ordinary key
    return 1;
  }
  if (b >= 0x80) return DecodeUtf8(bytes, complete, codes);
  switch (b) {
    case 0x00: PushExtended(codes, 3); break;  // Ctrl-@, as a PC gives it
    case 0x0A: codes.push_back(13); break;     // Enter
    case 0x7F: codes.push_back(8); break;      // Backspace
    default: codes.push_back(b); break;
  }
  return 1;
}

bool TerminalKeys::KeyPressed() {
  if (codes_.empty()) Fill();
  return !codes_.empty();
}

std::uint8_t TerminalKeys::ReadKey() {
  if (codes_.empty() && !KeyPressed()) return 0;
  std::uint8_t code = codes_.front();
  codes_.pop_front();
  return code;
}

bool TerminalKeys::ReadAvailable(int timeout_ms) {
  pollfd p{fd_, POLLIN, 0};
  int r = poll(&p, 1, timeout_ms);
  if (r < 0) {
    if (errno != EINTR && errno != EAGAIN) ended_ = true;
    return false;
  }
  if (r == 0) return false;
  if (p.revents & POLLNVAL) {
    ended_ = true;  // no such descriptor: input is closed
    return false;
  }
  char buffer[256];
  ssize_t n = read(fd_, buffer, sizeof buffer);
  if (n > 0) {
    pending_.append(buffer, static_cast<std::size_t>(n));
    return true;
  }
  if (n == 0) {
    // A terminal in non-canonical mode reads 0 bytes when there is nothing,
    // so only a hang-up ends it; anything else is at its end.
    if (!is_terminal_ || (p.revents & POLLHUP)) ended_ = true;
  } else if (errno != EINTR && errno != EAGAIN) {
    ended_ = true;
  }
  return false;
}

void TerminalKeys::Decode(bool complete) {
  std::size_t used = 0;
  while (used < pending_.size()) {
    std::size_t n = DecodeKey(std::string_view(pending_).substr(used), complete, codes_);
    if (n == 0) break;
    used += n;
  }
  pending_.erase(0, used);
}

bool TerminalKeys::EnterPolling(termios& saved_out) {
  if (!is_terminal_ || ended_) return false;
  // A job in the background leaves the terminal to the one in front (and
  // touching it would stop this one).
  // (-1: not our controlling terminal, so no job control applies.)
  pid_t front = tcgetpgrp(fd_);
  if (front != -1 && front != getpgrp()) return false;
  termios saved{};
  if (tcgetattr(fd_, &saved) != 0) return false;
  termios polling = saved;
  polling.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
  polling.c_cc[VMIN] = 0;
  polling.c_cc[VTIME] = 0;
  if (tcsetattr(fd_, TCSANOW, &polling) != 0) return false;
  saved_out = saved;
  return true;
}

void TerminalKeys::Restore(const termios& saved) { tcsetattr(fd_, TCSANOW, &saved); }

void TerminalKeys::BeginWait() {
  if (!waiting_) waiting_ = EnterPolling(wait_saved_);
}

void TerminalKeys::EndWait() {
  if (!waiting_) return;
  Restore(wait_saved_);
  waiting_ = false;
}

void TerminalKeys::Fill() {
  if (ended_ && pending_.empty()) return;
  termios saved{};
  // Inside a wait the terminal is in polling mode already.
  const bool switched = !waiting_ && EnterPolling(saved);
  if (!waiting_ && is_terminal_ && !ended_ && !switched) {
    pid_t front = tcgetpgrp(fd_);
    if (front != -1 && front != getpgrp()) return;
  }
  if (!ended_) ReadAvailable(0);
  Decode(false);
  // A key cut in two by the read: the rest follows at once or never.
  auto deadline = std::chrono::steady_clock::now() + kFollowUp;
  while (!pending_.empty() && !ended_) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || !ReadAvailable(static_cast<int>(left.count()))) break;
    Decode(false);
  }
  Decode(true);
  if (switched) Restore(saved);
}

}  // namespace gleaner::platform
