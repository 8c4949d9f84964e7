// Little-endian field access over byte spans. A record's length is checked
// once when it is read; after that, field access is by offset within it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace gleaner::le {

inline std::uint8_t U8(std::span<const std::uint8_t> b, std::size_t off) { return off < b.size() ? b[off] : 0; }
inline std::uint16_t U16(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(U8(b, off) | (U8(b, off + 1) << 8));
}
inline std::uint32_t U32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint32_t>(U16(b, off)) | (static_cast<std::uint32_t>(U16(b, off + 2)) << 16);
}
inline std::int32_t I32(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::int32_t>(U32(b, off));
}

inline void PutU8(std::span<std::uint8_t> b, std::size_t off, std::uint8_t v) {
  if (off < b.size()) b[off] = v;
}
inline void PutU16(std::span<std::uint8_t> b, std::size_t off, std::uint16_t v) {
  PutU8(b, off, static_cast<std::uint8_t>(v));
  PutU8(b, off + 1, static_cast<std::uint8_t>(v >> 8));
}
inline void PutU32(std::span<std::uint8_t> b, std::size_t off, std::uint32_t v) {
  PutU16(b, off, static_cast<std::uint16_t>(v));
  PutU16(b, off + 2, static_cast<std::uint16_t>(v >> 16));
}

// A short string stored at `off`: its length byte clamped to `capacity` and to
// what the record holds, so no byte outside the record is read.
inline std::string ShortString(std::span<const std::uint8_t> b, std::size_t off, std::size_t capacity) {
  if (off >= b.size()) return {};
  std::size_t n = b[off];
  if (n > capacity) n = capacity;
  if (n > b.size() - off - 1) n = b.size() - off - 1;
  return std::string(reinterpret_cast<const char*>(b.data() + off + 1), n);
}
// Stores a short string of at most `capacity` characters: length byte, characters.
inline void PutShortString(std::span<std::uint8_t> b, std::size_t off, std::size_t capacity, std::string_view s) {
  if (s.size() > capacity) s = s.substr(0, capacity);
  PutU8(b, off, static_cast<std::uint8_t>(s.size()));
  for (std::size_t i = 0; i < s.size(); ++i) PutU8(b, off + 1 + i, static_cast<std::uint8_t>(s[i]));
}
// Stores raw characters, no length byte (fixed-width zero-filled fields).
inline void PutChars(std::span<std::uint8_t> b, std::size_t off, std::string_view s) {
  for (std::size_t i = 0; i < s.size(); ++i) PutU8(b, off + i, static_cast<std::uint8_t>(s[i]));
}

}  // namespace gleaner::le
