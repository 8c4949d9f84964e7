// Switches and positional parameters.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::run {

inline constexpr int kNameSlots = 10;
using NameKeys = std::array<std::uint32_t, kNameSlots>;

// `params` as Process::Parameters gives them: [0] the program, then 1...
class CommandLine {
 public:
  explicit CommandLine(std::vector<std::string> params) : params_(std::move(params)) {
    if (params_.empty()) params_.emplace_back();
  }

  int Count() const { return static_cast<int>(params_.size()) - 1; }
  // Parameter i (1-based); empty when there is none.
  std::string Param(int i) const;
  const std::string& ProgramPath() const { return params_.at(0); }

  // True when some parameter, upper-cased (a..z), begins with `sw`.
  bool HasSwitch(std::string_view sw) const;
  // The rest of the first parameter HasSwitch matches, as typed, at most 255.
  std::string SwitchValue(std::string_view prefix) const;

 private:
  std::vector<std::string> params_;
};

struct PositionalParameters {
  std::string output_path;  // upper case, trailing backslash unless empty
  std::string board_list;
  NameKeys name_keys{};
};

// Reads parameters 1..12. Fewer than 3 parameters: returns false (the caller
// shows the help screen with "VORNEX's CONTROL-FILE is not in my directory!").
bool ReadPositional(const CommandLine& cl, PositionalParameters& out);

}  // namespace gleaner::run
