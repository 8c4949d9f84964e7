// Search names become the 32-bit keys EzyCom stores in its fast index.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace gleaner::ezycom {

inline constexpr int kNameSlots = 10;
inline constexpr int kKeysPerName = 3;

// The keys one search name can have been stored under, by the writers in
// use: NameKey's first, then any other that differs; 0 marks an unused
// entry. A record matching any of them is a pick for that name.
struct SlotKeys {
  std::array<std::uint32_t, kKeysPerName> keys{};
  // A key of 0 is no key: it never matches.
  bool Matches(std::uint32_t key) const { return key != 0 && (keys[0] == key || keys[1] == key || keys[2] == key); }
  bool Empty() const { return keys[0] == 0 && keys[1] == 0 && keys[2] == 0; }
  bool operator==(const SlotKeys&) const = default;
};

// The keys of the ten search names; all 0 for an empty or disabled name.
using NameKeys = std::array<SlotKeys, kNameSlots>;

// First 35 characters, '_' as blank, German upper-casing, CRC-32 register
// from 0xFFFFFFFF, no final inversion. Only for non-empty names.
std::uint32_t NameKey(std::string_view name);

// Every key a writer can have made of `name`: NameKey's; for a name with a
// character outside ASCII also the key of its ASCII-only upper-casing and
// the key of its upper-casing by the whole code page, each once. A name in
// ASCII alone has one key. Only for non-empty names.
SlotKeys NameKeysOf(std::string_view name);

}  // namespace gleaner::ezycom
