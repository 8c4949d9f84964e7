// Switches and positional parameters.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ezycom/name_key.h"

namespace gleaner::run {

using ezycom::kNameSlots;
using ezycom::NameKeys;

// True when a parameter names an existing file or directory.
using NamesExisting = std::function<bool(std::string_view)>;

// `params` as Process::Parameters gives them: [0] the program, then 1...
// `names_existing` tells a Linux path such as /rbbs from a "/" switch.
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> params, NamesExisting names_existing = {})
      : params_(std::move(params)), names_existing_(std::move(names_existing)) {
    if (params_.empty()) params_.emplace_back();
  }

  int Count() const { return static_cast<int>(params_.size()) - 1; }
  // Parameter i (1-based); empty when there is none.
  std::string Param(int i) const;
  const std::string& ProgramPath() const { return params_.at(0); }

  // True when some parameter, upper-cased (a..z), begins with `sw`. A
  // parameter that is a path (it holds a further '/' or '\', or names an
  // existing file or directory) is never a "/" switch.
  bool HasSwitch(std::string_view sw) const;
  // The rest of the first parameter HasSwitch matches, as typed, at most 255.
  std::string SwitchValue(std::string_view prefix) const;
  // True when parameter i is one of the switches (as HasSwitch matches them).
  bool IsSwitch(int i) const;

 private:
  // The parameter that matches switch `sw`, or nullptr.
  const std::string* Matching(std::string_view sw) const;

  std::vector<std::string> params_;
  NamesExisting names_existing_;
};

struct PositionalParameters {
  std::string output_path;  // upper case, trailing backslash unless empty
  std::string board_list;
  NameKeys name_keys{};
};

// Warning lines for parameters that run but are likely typos: one that
// begins with '-' and is no switch (it is read where it stands: "-dry-run"
// as the output path), and every one past the tenth name, which is not read.
std::vector<std::string> PositionalWarnings(const CommandLine& cl);

// Warning lines for switches that act otherwise than they look, on every
// run (with the host control file too): a -N switch whose value is no
// decimal number (-NOVERCHEK is task "OVERCHEK", task 1), -NOVERCHECK
// taken as the task switch over a TASK (`task_env`) that names another
// task, and a switch where the output path or the board list is read (it
// is read as both, and every parameter after it shifts).
std::vector<std::string> SwitchWarnings(const CommandLine& cl, std::string_view task_env);

// The warning when the host control file gives the run parameters although
// some were given on the command line; empty when none (switches aside) were.
std::string IgnoredParametersWarning(const CommandLine& cl);

// Reads parameters 1..12. Fewer than 3 parameters: returns false (the caller
// shows the help screen with "VORNEX's CONTROL-FILE is not in my directory!").
bool ReadPositional(const CommandLine& cl, PositionalParameters& out);

}  // namespace gleaner::run
