// What the fuzz targets share: inputs that stand for several files, a
// platform held in memory, the check that stops a target, the runtime-stop
// codes a run may end with, and a slow number reader to compare the real
// one with.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"
#include "platform/platform.h"
#include "support/program_end.h"
#include "testing/fake_process.h"
#include "testing/memory_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::fuzz {

[[noreturn]] inline void Fail(const char* what, const char* file, int line) {
  std::fprintf(stderr, "%s:%d: check failed: %s\n", file, line, what);
  std::abort();
}

#define FUZZ_CHECK(condition) \
  ((condition) ? static_cast<void>(0) : ::gleaner::fuzz::Fail(#condition, __FILE__, __LINE__))

// An input that stands for several files is their bytes joined by this line.
// A part that is missing (the input has fewer separators) is a file that is
// absent; an empty part is an empty file.
inline constexpr std::string_view kPartSeparator = "\n--8<--\n";

inline std::vector<std::string_view> SplitParts(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t at = rest.find(kPartSeparator);
    parts.push_back(rest.substr(0, at));
    if (at == std::string_view::npos) return parts;
    rest.remove_prefix(at + kPartSeparator.size());
  }
}

inline std::string JoinParts(const std::vector<std::string>& parts) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i > 0) out += kPartSeparator;
    out += parts[i];
  }
  return out;
}

inline std::optional<std::string_view> Part(const std::vector<std::string_view>& parts, std::size_t i) {
  if (i >= parts.size()) return std::nullopt;
  return parts[i];
}

// Little-endian option fields at the front of a part; a field the part does
// not reach has its default.
struct Options {
  std::string_view bytes;
  std::uint32_t Get(std::size_t offset, std::size_t width, std::uint32_t fallback) const {
    if (offset + width > bytes.size()) return fallback;
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i)
      v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[offset + i])) << (8 * i);
    return v;
  }
};

inline std::span<const std::uint8_t> AsBytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The platform of one fuzz run: files in memory, process services and a
// console that shows nothing.
struct MemoryPlatform {
  platform::MemoryFileSystem files;
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  platform::Console console{nullptr, keys};
  platform::Platform platform{files, process, console};
};

// The runtime-stop codes a run can end with: DOS errors of file operations,
// a short record read, disk full, a file not open, an exhausted heap.
inline bool IsRuntimeStopCode(int code) {
  switch (code) {
    case 2:
    case 3:
    case 4:
    case 5:
    case 6:
    case 29:
    case 30:
    case 100:
    case 101:
    case 103:
    case 203: return true;
    default: return false;
  }
}

// A number text read the slow way: blanks, a sign, then decimal digits or
// '$' and hexadecimal digits, nothing after them. Decimal must fit a signed
// 32-bit value, hexadecimal 32 bits, which then wrap to a signed value.
inline std::optional<std::int32_t> ReferenceNumber(std::string_view s) {
  const std::size_t first = s.find_first_not_of(' ');
  if (first == std::string_view::npos) return std::nullopt;
  s.remove_prefix(first);
  bool negative = false;
  if (s.front() == '+' || s.front() == '-') {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  const bool hex = !s.empty() && s.front() == '$';
  if (hex) s.remove_prefix(1);
  const std::string_view digits = hex ? "0123456789abcdefABCDEF" : "0123456789";
  if (s.empty() || s.find_first_not_of(digits) != std::string_view::npos) return std::nullopt;
  // Leading zeros add nothing; what is left decides by its length.
  const std::size_t significant = s.find_first_not_of('0');
  s = significant == std::string_view::npos ? std::string_view() : s.substr(significant);
  if (s.size() > (hex ? 8u : 10u)) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int digit = c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    v = v * (hex ? 16 : 10) + static_cast<std::uint64_t>(digit);
  }
  if (hex) {
    const std::uint32_t bits =
        negative ? static_cast<std::uint32_t>(0x100000000ULL - v) : static_cast<std::uint32_t>(v);
    return static_cast<std::int32_t>(bits);
  }
  if (v > (negative ? 2147483648ULL : 2147483647ULL)) return std::nullopt;
  return static_cast<std::int32_t>(negative ? -static_cast<std::int64_t>(v) : static_cast<std::int64_t>(v));
}

}  // namespace gleaner::fuzz
