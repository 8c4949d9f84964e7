// The CRC-32 step shared by name keys and header checksums. It must match the
// keys EzyCom writes into its fast index bit for bit.
#pragma once

#include <array>
#include <cstdint>

namespace gleaner {

namespace detail {
constexpr std::array<std::uint32_t, 256> MakeCrc32Table() {
  std::array<std::uint32_t, 256> t{};
  for (std::uint32_t i = 0; i < 256; ++i) {
    std::uint32_t v = i;
    for (int k = 0; k < 8; ++k) v = (v & 1u) ? (v >> 1) ^ 0xEDB88320u : v >> 1;
    t[i] = v;
  }
  return t;
}
}  // namespace detail

// Reflected table of polynomial 0xEDB88320, built at compile time.
inline constexpr std::array<std::uint32_t, 256> Crc32Table = detail::MakeCrc32Table();

// One step: byte first, register second. No start value, no final inversion:
// callers start from 0xFFFFFFFF and keep the last register as it is.
constexpr std::uint32_t Crc32Update(std::uint8_t byte, std::uint32_t reg) {
  return Crc32Table[(reg ^ byte) & 0xFFu] ^ (reg >> 8);
}

}  // namespace gleaner
