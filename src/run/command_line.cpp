#include "run/command_line.h"

#include <algorithm>

#include "ezycom/config.h"
#include "ezycom/name_key.h"
#include "support/text.h"

namespace gleaner::run {

std::string CommandLine::Param(int i) const {
  if (i < 1 || i > Count()) return {};
  return params_[static_cast<std::size_t>(i)];
}

const std::string* CommandLine::Matching(std::string_view sw) const {
  for (int i = 1; i <= Count(); ++i) {
    // Only the compared copy is upper-cased; names_existing_ gets the parameter as typed, since
    // Linux file names are case-sensitive. `sw` itself must come in upper case.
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

bool CommandLine::IsSwitch(int i) const {
  if (i < 1 || i > Count()) return false;
  // Each switch tested on this parameter alone.
  const CommandLine alone({params_[0], params_[static_cast<std::size_t>(i)]}, names_existing_);
  for (std::string_view sw : {"/?", "-?", "-H", "/R", "-R", "-NOVERCHECK", "-N"})
    if (alone.HasSwitch(sw)) return true;
  return false;
}

namespace {

std::string Quoted(int i, const CommandLine& cl) {
  return "! Parameter " + std::to_string(i) + " \"" + Cut(cl.Param(i), 30) + "\"";
}

}  // namespace

std::vector<std::string> PositionalWarnings(const CommandLine& cl) {
  std::vector<std::string> lines;
  for (int i = 1; i <= cl.Count(); ++i) {
    if (cl.IsSwitch(i)) continue;
    // Names stand at parameters 3 to 12, so 13 is the first one not read. This test comes first,
    // so a late "-x" gets this warning and not a slot number.
    if (i > kNameSlots + 2) {
      lines.push_back(Quoted(i, cl) + " is not read: ten search names at most");
    } else if (StartsWith(cl.Param(i), "-")) {
      const std::string as = i == 1   ? "the output path"
                             : i == 2 ? "the board list"
                                      : "search name " + std::to_string(i - 2);
      lines.push_back(Quoted(i, cl) + " is no switch: read as " + as);
    }
  }
  return lines;
}

std::vector<std::string> SwitchWarnings(const CommandLine& cl, std::string_view task_env) {
  std::vector<std::string> lines;
  // The task switch: the first parameter that begins with -N, whatever follows.
  for (int i = 1; i <= cl.Count(); ++i) {
    const std::string param = cl.Param(i);
    if (!StartsWith(UpperAscii(param), "-N")) continue;
    const std::string value = cl.SwitchValue("-N");
    const std::uint8_t task = ezycom::TaskNumberFromText(value);
    if (UpperAscii(param) == "-NOVERCHECK") {
      // The switch as meant; as the task switch it matters only against a TASK.
      if (!task_env.empty() && ezycom::TaskNumberFromText(task_env) != task)
        lines.push_back(Quoted(i, cl) + " is also read as -N: task " + std::to_string(task) + ", not TASK's " +
                        std::to_string(ezycom::TaskNumberFromText(task_env)) + " (give -N<task> before it)");
    } else if (!value.empty() && !ParseWholeNumber(value)) {
      lines.push_back(Quoted(i, cl) + " is read as -N with task number \"" + Cut(value, 20) + "\": task " +
                      std::to_string(task));
    }
    break;
  }
  // Switches still count where they stand: at the output path's or the
  // board list's place they shift every parameter after them.
  for (int i = 1; i <= std::min(2, cl.Count()); ++i)
    if (cl.IsSwitch(i))
      lines.push_back(Quoted(i, cl) + " is read as a switch and as the " + (i == 1 ? "output path" : "board list") +
                      ": put switches last");
  return lines;
}

std::string IgnoredParametersWarning(const CommandLine& cl) {
  int given = 0;
  // Counts from 1, so the program path is not taken for a given parameter.
  for (int i = 1; i <= cl.Count(); ++i) given += cl.IsSwitch(i) ? 0 : 1;
  if (given == 0) return {};
  return "! SETUP.VX is here: its path, boards and names are used, not the " + std::to_string(given) + " given";
}

std::string CommandLine::SwitchValue(std::string_view prefix) const {
  const std::string* param = Matching(prefix);
  return param ? Cut(std::string_view(*param).substr(prefix.size())) : std::string();
}

// With too few parameters `out` is left untouched.
bool ReadPositional(const CommandLine& cl, PositionalParameters& out) {
  if (cl.Count() < 3) return false;
  out.output_path = WithTrailingBackslash(UpperAscii(cl.Param(1)));
  out.board_list = Cut(cl.Param(2));
  // Switches are not skipped: whatever stands at a name's place is keyed.
  for (int slot = 1; slot <= kNameSlots; ++slot) {
    const std::string name = cl.Param(slot + 2);
    // An empty name writes empty keys and does not skip the slot, so nothing from an earlier use
    // of `out` stays behind.
    out.name_keys[static_cast<std::size_t>(slot - 1)] = name.empty() ? ezycom::SlotKeys{} : ezycom::NameKeysOf(name);
  }
  return true;
}

}  // namespace gleaner::run
