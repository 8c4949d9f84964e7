#include "ezycom/name_key.h"

#include <algorithm>

#include "support/crc32.h"
#include "support/text.h"

namespace gleaner::ezycom {

namespace {

constexpr std::size_t kSignificant = 35;

char UpCaseAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 0x20) : c; }

template <typename UpCase>
std::uint32_t KeyOf(std::string_view name, UpCase up_case) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (char c : name.substr(0, kSignificant)) {
    // Names on the command line carry '_' where the name has a blank.
    if (c == '_') c = ' ';
    reg = Crc32Update(static_cast<std::uint8_t>(up_case(c)), reg);
  }
  return reg;
}

}  // namespace

std::uint32_t NameKey(std::string_view name) { return KeyOf(name, UpCaseGerman); }

SlotKeys NameKeysOf(std::string_view name) {
  SlotKeys slot;
  slot.keys[0] = NameKey(name);
  const std::string_view significant = name.substr(0, kSignificant);
  if (std::all_of(significant.begin(), significant.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
    return slot;
  // Writers differ in what they upper-case beyond a..z: some leave every
  // other byte as it is (a message to "Dürr" is keyed over 0x81), some use
  // the whole code page (é becomes É too). A message keyed either way is
  // still found.
  int used = 1;
  for (const std::uint32_t key : {KeyOf(name, UpCaseAscii), KeyOf(name, UpCaseCp437)})
    if (std::find(slot.keys.begin(), slot.keys.begin() + used, key) == slot.keys.begin() + used)
      slot.keys[static_cast<std::size_t>(used++)] = key;
  return slot;
}

}  // namespace gleaner::ezycom
