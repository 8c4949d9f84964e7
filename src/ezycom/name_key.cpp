#include "ezycom/name_key.h"

#include "support/crc32.h"
#include "support/text.h"

namespace gleaner::ezycom {

namespace {
constexpr std::size_t kSignificant = 35;
}  // namespace

std::uint32_t NameKey(std::string_view name) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (char c : name.substr(0, kSignificant)) {
    // Names on the command line carry '_' where the name has a blank.
    if (c == '_') c = ' ';
    reg = Crc32Update(static_cast<std::uint8_t>(UpCaseGerman(c)), reg);
  }
  return reg;
}

}  // namespace gleaner::ezycom
