// Search names become the 32-bit keys EzyCom stores in its fast index.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gleaner::ezycom {

inline constexpr int kNameSlots = 10;
// The keys of the ten search names; 0 for an empty or disabled name.
using NameKeys = std::array<std::uint32_t, kNameSlots>;

// First 35 characters, '_' as blank, German upper-casing, CRC-32 register
// from 0xFFFFFFFF, no final inversion. Only for non-empty names.
std::uint32_t NameKey(std::string_view name);

}  // namespace gleaner::ezycom
