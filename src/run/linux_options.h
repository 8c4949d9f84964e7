// Linux-style options: parameters beginning with "--". They are never DOS
// parameters: known ones are taken out before the DOS command line is read,
// any other ends the run before anything is read. The options and the
// settings of the run itself (run/settings.h) are read here, once, into an
// Invocation.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/stored_message.h"

namespace gleaner::run {

inline constexpr int kDefaultWatchSeconds = 10;
inline constexpr int kMaxWatchSeconds = 86400;

// What the run is asked to do.
struct Invocation {
  bool help = false;
  bool version = false;
  bool dry_run = false;
  std::optional<int> watch_seconds;                                   // --watch: the polling interval
  exporting::MsgNameCase msg_names = exporting::MsgNameCase::kUpper;  // GLEANER_MSG_NAMES
  bool full_log = false;         // GLEANER_LOG=full: a log gets every row of the screen, old picks too
  std::vector<std::string> dos;  // parameter 0 and every parameter that is not an option
  // Not empty: the line that refuses the run. An option that cannot be read
  // wins over --help and --version; they win over a bad value or a conflict.
  std::string refusal;
};

// Whether an option takes a value after "=".
enum class OptionValue { kNone, kOptional, kRequired };

struct OptionSpec {
  std::string_view name;  // without the leading "--"
  OptionValue value;
  std::string_view value_name;  // for the usage text, e.g. "SECONDS"
  std::string_view help;        // one line for the usage text
  // Takes one occurrence into the invocation (`value` the text after "=",
  // when given); a later occurrence overrides it. Returns the line that
  // refuses the value, or "".
  std::string (*take)(Invocation& invocation, const std::optional<std::string>& value);
};

// Every option there is; adding one is a row here, a field of Invocation
// and its use in the run.
const std::vector<OptionSpec>& LinuxOptionTable();

// An environment variable's value, "" when unset.
using EnvironmentLookup = std::function<std::string(std::string_view name)>;

// Reads `params` (parameter 0 the program, as Process::Parameters gives
// them), the settings the run takes from `environment` (none when empty),
// and whether the platform `can_watch` files.
Invocation ParseInvocation(const std::vector<std::string>& params, const EnvironmentLookup& environment = {},
                           bool can_watch = true);

// What --help prints (plain text, lines ended by '\n').
std::string UsageText();
// What --version prints.
std::string VersionText();

}  // namespace gleaner::run
