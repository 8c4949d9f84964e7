#include "run/command_line.h"

#include "run/name_key.h"
#include "support/text.h"

namespace gleaner::run {

std::string CommandLine::Param(int i) const {
  if (i < 1 || i > Count()) return {};
  return params_[static_cast<std::size_t>(i)];
}

bool CommandLine::HasSwitch(std::string_view sw) const {
  for (int i = 1; i <= Count(); ++i)
    if (StartsWith(UpperAscii(params_[static_cast<std::size_t>(i)]), sw)) return true;
  return false;
}

std::string CommandLine::SwitchValue(std::string_view prefix) const {
  for (int i = 1; i <= Count(); ++i) {
    const std::string& param = params_[static_cast<std::size_t>(i)];
    if (StartsWith(UpperAscii(param), prefix)) return Cut(std::string_view(param).substr(prefix.size()));
  }
  return {};
}

bool ReadPositional(const CommandLine& cl, PositionalParameters& out) {
  if (cl.Count() < 3) return false;
  out.output_path = WithTrailingBackslash(UpperAscii(cl.Param(1)));
  out.board_list = Cut(cl.Param(2));
  // Switches are not skipped: whatever stands at a name's place is keyed.
  for (int slot = 1; slot <= kNameSlots; ++slot) {
    const std::string name = cl.Param(slot + 2);
    out.name_keys[static_cast<std::size_t>(slot - 1)] = name.empty() ? 0 : NameKey(name);
  }
  return true;
}

}  // namespace gleaner::run
