/*
 * Keeps the environment settings in one table and derives the help text, the checks and the
 * spelling hints from it. Rows carry optional hooks: a take hook stores a value in the invocation,
 * while a check hook only judges a value that another layer reads later. CheckSettings runs the
 * check hooks, then compares the environment's names with the table through IsKnownSetting and
 * asks NearestSetting for a suggestion. Hooks report by their return value, where an empty string
 * means accepted.
 */
#include "run/settings.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "ezycom/shared_open.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

constexpr std::string_view kSettingPrefix = "GLEANER_";
constexpr std::string_view kDrivePrefix = "GLEANER_DRIVE_";

// A spelling the sysop did not mean would put every export where the
// reader does not look: refused before anything is read.
std::string TakeMsgNames(Invocation& invocation, std::string_view value) {
  // The invocation changes only when the value parses; a refused one leaves msg_names as it was.
  if (const std::optional<exporting::MsgNameCase> names = exporting::ParseMsgNameCase(value)) {
    invocation.msg_names = *names;
    return "";
  }
  return "\xFE GLEANER_MSG_NAMES must be upper or lower, not \"" + Cut(value, 20) + "\"";
}

// A log setting the sysop misspelt is caught on the first run, not found
// out from a log that lacks what was wanted.
std::string TakeLog(Invocation& invocation, std::string_view value) {
  const std::string upper = UpperAscii(value);
  // Assigned on every call, so an empty value, "short" and a refused word all leave full_log
  // false. Case does not matter: "Full" turns it on.
  invocation.full_log = upper == "FULL";
  if (!upper.empty() && upper != "SHORT" && !invocation.full_log)
    return "\xFE GLEANER_LOG must be short or full, not \"" + Cut(value, 20) + "\"";
  return "";
}

// Read by each wait for a file another program holds; a value that is none
// would make every such wait unbounded without a word.
std::string CheckWait(std::string_view value) {
  // The parsed number is dropped here, since only whether the value parses counts.
  int seconds = 0;
  if (ezycom::ParseWaitSeconds(value, seconds)) return "";
  return "\xFE " + std::string(ezycom::kWaitSetting) + " takes whole seconds from 1 to " +
         std::to_string(ezycom::kMaxWaitSeconds) + ", not \"" + Cut(value, 20) + "\"";
}

// Levenshtein distance, a..z and A..Z alike.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::string x = UpperAscii(a), y = UpperAscii(b);
  // One row is enough for the whole table: after pass i, row[j] is the distance between the first
  // i characters of x and the first j of y. It starts as 0, 1, 2, ... because reaching j
  // characters from none takes j insertions.
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      // Saved before it is overwritten, as the next column needs the previous pass's value as its
      // diagonal.
      const std::size_t above = row[j];
      // The cheapest of dropping a character, adding one, or replacing one, which is free when
      // both agree. GLEANER_USR to GLEANER_USER costs 1, for the added E.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

// The match is exact, case included, and test hooks count as known. So GLEANER_msg_names is
// unknown here although EditDistance puts it at 0 from GLEANER_MSG_NAMES, which is how the warning
// finds the right spelling.
bool IsKnownSetting(std::string_view name) {
  // A drive letter as the drive mapping reads it: upper case.
  if (StartsWith(name, kDrivePrefix) && name.size() == kDrivePrefix.size() + 1 && name.back() >= 'A' &&
      name.back() <= 'Z')
    return true;
  for (const SettingSpec& s : SettingTable())
    if (s.name == name) return true;
  return false;
}

}  // namespace

std::string_view LayerName(SettingLayer layer) {
  switch (layer) {
    case SettingLayer::kPlatform: return "platform";
    case SettingLayer::kEzycom: return "ezycom";
    case SettingLayer::kRun: return "run";
    case SettingLayer::kMain: return "main";
    case SettingLayer::kBenchmark: return "bench";
  }
  // Reached only by a value outside the enumerators. Without a default label, compilers can warn
  // when a new layer has no case.
  return "";
}

const std::vector<SettingSpec>& SettingTable() {
  using L = SettingLayer;
  // Built on the first call and kept to the end of the program, so the returned reference stays
  // valid. Row order matters beyond --help: it also decides which of two equally near names is
  // suggested and which failing check is reported.
  static const std::vector<SettingSpec> table = {
      {"EZY", true, L::kEzycom, "src/ezycom/config.cpp", "LoadEzyConfig", "EZY",
       "the EzyCom system directory (default: the current directory)", nullptr, nullptr},
      {"TASK", true, L::kEzycom, "src/ezycom/config.cpp", "LoadEzyConfig", "TASK",
       "the EzyCom task (node) number, 1 to 250 (default 1)", nullptr, nullptr},
      {"GLEANER_DRIVE_<letter>", true, L::kPlatform, "src/platform/linux_file_system.cpp", "DrivesFromEnvironment",
       "GLEANER_DRIVE_<letter>",
       "the Linux directory of a DOS drive, e.g. GLEANER_DRIVE_E=/srv/dos/e;\n"
       "C: is / unless GLEANER_DRIVE_C says otherwise",
       nullptr, nullptr},
      {"GLEANER_WATCH_POLL", true, L::kMain, "src/main.cpp", "main", "GLEANER_WATCH_POLL=1",
       "--watch only polls (for file systems without change notices)", nullptr, nullptr},
      {"GLEANER_X_BITS", true, L::kPlatform, "src/platform/linux_file_system.cpp", "ConventionsFromEnvironment",
       "GLEANER_X_BITS=samba", "execute bits are DOS hidden (others) and system (group) bits", nullptr, nullptr},
      {"GLEANER_MSG_NAMES", true, L::kRun, "src/run/settings.cpp", "TakeMsgNames", "GLEANER_MSG_NAMES=lower",
       "name new stored messages N.msg, for Linux Fido tools\n"
       "(default upper: N.MSG)",
       TakeMsgNames, nullptr},
      {"GLEANER_USER", true, L::kRun, "src/run/base_owner.cpp", "ActAsBaseOwner", "GLEANER_USER=NAME",
       "for a run started as root: the user (a name or a uid) to act as\n"
       "(default: the owner of the EzyCom system directory)",
       nullptr, nullptr},
      {"GLEANER_LOG", true, L::kRun, "src/run/settings.cpp", "TakeLog", "GLEANER_LOG=full",
       "a log (output not a terminal) lists every pick, old ones too\n"
       "(default short: exports, failures, warnings, the summary)",
       TakeLog, nullptr},
      {"GLEANER_WAIT", true, L::kEzycom, "src/ezycom/shared_open.cpp", "WaitOut", "GLEANER_WAIT=SECONDS",
       "give up a wait for a file another program holds after\n"
       "SECONDS, as ESC does (default: wait until it is free)",
       nullptr, CheckWait},
      // The character set of parameters and environment values.
      {"LC_ALL", true, L::kPlatform, "src/platform/linux_process.cpp", "ToCp437", "", "", nullptr, nullptr},
      {"LC_CTYPE", true, L::kPlatform, "src/platform/linux_process.cpp", "ToCp437", "", "", nullptr, nullptr},
      {"LANG", true, L::kPlatform, "src/platform/linux_process.cpp", "ToCp437", "", "", nullptr, nullptr},
      // The benchmark's simulated file server, preloaded into the program.
      {"GLEANER_SHARE_DELAY_US", false, L::kBenchmark, "bench/share_shim.cpp", "Init", "", "", nullptr, nullptr},
      {"GLEANER_SHARE_ROOT", false, L::kBenchmark, "bench/share_shim.cpp", "Init", "", "", nullptr, nullptr},
      {"GLEANER_SHARE_REPORT", false, L::kBenchmark, "bench/share_shim.cpp", "Report", "", "", nullptr, nullptr},
  };
  return table;
}

std::string EnvironmentUsage() {
  // The descriptions in one column; a name too wide for it stands on a line
  // of its own.
  constexpr std::size_t kColumn = 19;
  std::string t = "Environment:\n";
  for (const SettingSpec& s : SettingTable()) {
    // Rows without a form, such as the locale variables and the benchmark's hooks, stay out of the
    // help.
    if (s.form.empty()) continue;
    std::string left = "  " + std::string(s.form);
    // Two blanks must remain between form and description, so forms of up to 15 characters share
    // the line (2 + 15 + 2 = 19). GLEANER_USER=NAME has 17 and stands alone.
    if (left.size() + 2 > kColumn) {
      t += left + "\n";
      left.clear();
    }
    std::string_view help = s.help;
    while (!help.empty()) {
      // The last line of a description has no '\n'; find then gives npos, which min turns into the
      // remaining length.
      const std::size_t end = std::min(help.find('\n'), help.size());
      // Pads the form to the column on the first line; after the clear below, later lines get 19
      // blanks instead.
      left.resize(kColumn, ' ');
      t += left + std::string(help.substr(0, end)) + "\n";
      left.clear();
      // Skips the '\n' as well, capped at the length so that the last line empties help and ends
      // the loop.
      help.remove_prefix(std::min(end + 1, help.size()));
    }
  }
  return t;
}

std::string NearestSetting(std::string_view name) {
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  auto consider = [&](const std::string& candidate) {
    const std::size_t d = EditDistance(name, candidate);
    // Strictly less, so the earlier candidate wins a tie.
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  };
  for (const SettingSpec& s : SettingTable()) {
    // Leaves out test hooks and names without the prefix, such as EZY or LANG, so neither is ever
    // suggested.
    if (!s.product || !StartsWith(s.name, kSettingPrefix)) continue;
    if (StartsWith(s.name, kDrivePrefix)) {
      // The row's name is a pattern, so each drive is tried as a real name. GLEANER_DRIVEF is 1
      // away from GLEANER_DRIVE_F and 2 from the other drives.
      for (char letter = 'A'; letter <= 'Z'; ++letter) consider(std::string(kDrivePrefix) + letter);
    } else {
      consider(std::string(s.name));
    }
  }
  return best;
}

SettingsCheck CheckSettings(const platform::Process& process) {
  SettingsCheck check;
  // The first refusal is kept and later checks are not run; warnings are still gathered after a
  // refusal.
  for (const SettingSpec& s : SettingTable())
    if (s.check && check.refusal.empty()) check.refusal = s.check(process.Environment(s.name));
  std::vector<std::string> names = process.EnvironmentNames();
  // unique removes only neighbours, so the sort must come first. It also makes the order of the
  // warnings independent of the environment's order.
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  // The prefix includes the underscore, so a name like GLEANERX draws no warning. Cut shortens
  // only the name shown; the search for the nearest uses all of it.
  for (const std::string& name : names)
    if (StartsWith(name, kSettingPrefix) && !IsKnownSetting(name))
      check.warnings.push_back("! " + Cut(name, 40) + " is no setting, not read: did you mean " + NearestSetting(name) +
                               "?");
  return check;
}

}  // namespace gleaner::run
