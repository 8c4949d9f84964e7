// Linux-style options: parameters beginning with "--". They are never DOS
// parameters: known ones are taken out before the DOS command line is read,
// any other ends the run before anything is read.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::run {

enum class LinuxOption { kHelp, kVersion, kDryRun, kWatch };

// Whether an option takes a value after "=".
enum class OptionValue { kNone, kOptional, kRequired };

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  LinuxOption option;
  OptionValue value;
  std::string_view value_name;  // for the usage text, e.g. "SECONDS"
  std::string_view help;        // one line for the usage text
};

// Every option there is; adding one is a row here and its handling where
// the run looks at it.
const std::vector<OptionSpec>& LinuxOptionTable();

struct GivenOption {
  LinuxOption option;
  std::optional<std::string> value;  // the text after "=", when given
};

struct LinuxOptions {
  std::vector<GivenOption> given;     // in the order given
  std::vector<std::string> dos;       // parameter 0 and every parameter that is not an option
  std::string refusal;                // not empty: the line that refuses the first bad option

  bool Has(LinuxOption option) const;
  // The value of the last occurrence of `option`, if it had one.
  std::optional<std::string> Value(LinuxOption option) const;
};

// Splits `params` (parameter 0 the program, as Process::Parameters gives
// them) into the options and the DOS parameters.
LinuxOptions ParseLinuxOptions(const std::vector<std::string>& params);

// What --help prints (plain text, lines ended by '\n').
std::string UsageText();
// What --version prints.
std::string VersionText();

}  // namespace gleaner::run
