#include "run/command_line.h"

#include "ezycom/name_key.h"
#include "support/text.h"

namespace gleaner::run {

std::string CommandLine::Param(int i) const {
  if (i < 1 || i > Count()) return {};
  return params_[static_cast<std::size_t>(i)];
}

const std::string* CommandLine::Matching(std::string_view sw) const {
  for (int i = 1; i <= Count(); ++i) {
    const std::string& param = params_[static_cast<std::size_t>(i)];
    if (!StartsWith(UpperAscii(param), sw)) continue;
    // On Linux a leading '/' is also the root: /root/out or /rbbs is an
    // output path, not /R.
    if (StartsWith(sw, "/") &&
        (param.find_first_of("/\\", 1) != std::string::npos || (names_existing_ && names_existing_(param))))
      continue;
    return &param;
  }
  return nullptr;
}

bool CommandLine::HasSwitch(std::string_view sw) const { return Matching(sw) != nullptr; }

std::string CommandLine::SwitchValue(std::string_view prefix) const {
  const std::string* param = Matching(prefix);
  return param ? Cut(std::string_view(*param).substr(prefix.size())) : std::string();
}

bool ReadPositional(const CommandLine& cl, PositionalParameters& out) {
  if (cl.Count() < 3) return false;
  out.output_path = WithTrailingBackslash(UpperAscii(cl.Param(1)));
  out.board_list = Cut(cl.Param(2));
  // Switches are not skipped: whatever stands at a name's place is keyed.
  for (int slot = 1; slot <= kNameSlots; ++slot) {
    const std::string name = cl.Param(slot + 2);
    out.name_keys[static_cast<std::size_t>(slot - 1)] = name.empty() ? ezycom::SlotKeys{} : ezycom::NameKeysOf(name);
  }
  return true;
}

}  // namespace gleaner::run
