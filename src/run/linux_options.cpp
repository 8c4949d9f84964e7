#include "run/linux_options.h"

#include <algorithm>
#include <cstdint>
#include <numeric>

#include "ezycom/shared_open.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

// SECONDS: a whole number from 1 to kMaxWatchSeconds, kDefaultWatchSeconds
// when not given.
std::string TakeWatch(Invocation& invocation, const std::optional<std::string>& value) {
  invocation.watch_seconds.reset();
  if (!value) {
    invocation.watch_seconds = kDefaultWatchSeconds;
    return "";
  }
  int seconds = 0;
  bool valid = !value->empty() && value->size() <= 5;
  for (char c : *value) {
    if (c < '0' || c > '9') valid = false;
    else if (valid) seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds < 1 || seconds > kMaxWatchSeconds)
    return "\xFE Option --watch takes whole seconds from 1 to " + std::to_string(kMaxWatchSeconds) +
           ": --watch=" + *value;
  invocation.watch_seconds = seconds;
  return "";
}

constexpr std::string_view kSettingPrefix = "GLEANER_";
constexpr std::string_view kDrivePrefix = "GLEANER_DRIVE_";

// Levenshtein distance, a..z and A..Z alike.
std::size_t EditDistance(std::string_view a, std::string_view b) {
  const std::string x = UpperAscii(a), y = UpperAscii(b);
  std::vector<std::size_t> row(y.size() + 1);
  std::iota(row.begin(), row.end(), std::size_t{0});
  for (std::size_t i = 1; i <= x.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= y.size(); ++j) {
      const std::size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (x[i - 1] == y[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[y.size()];
}

bool IsKnownSetting(std::string_view name) {
  // A drive letter as the drive mapping reads it: upper case.
  if (StartsWith(name, kDrivePrefix) && name.size() == kDrivePrefix.size() + 1 && name.back() >= 'A' &&
      name.back() <= 'Z')
    return true;
  for (const SettingName& s : GleanerSettingNames())
    if (s.name == name) return true;
  return false;
}

}  // namespace

const std::vector<SettingName>& GleanerSettingNames() {
  static const std::vector<SettingName> names = {
      {"GLEANER_DRIVE_<letter>", true},
      {"GLEANER_MSG_NAMES", true},
      {"GLEANER_X_BITS", true},
      {"GLEANER_USER", true},
      {"GLEANER_WATCH_POLL", true},
      {"GLEANER_LOG", true},
      {"GLEANER_WAIT", true},
      // The benchmark's simulated file server, preloaded into the program.
      {"GLEANER_SHARE_DELAY_US", false},
      {"GLEANER_SHARE_ROOT", false},
      {"GLEANER_SHARE_REPORT", false},
  };
  return names;
}

std::string NearestSetting(std::string_view name) {
  std::string best;
  std::size_t best_distance = SIZE_MAX;
  auto consider = [&](const std::string& candidate) {
    const std::size_t d = EditDistance(name, candidate);
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  };
  for (const SettingName& s : GleanerSettingNames()) {
    if (!s.product) continue;
    if (StartsWith(s.name, kDrivePrefix)) {
      for (char letter = 'A'; letter <= 'Z'; ++letter) consider(std::string(kDrivePrefix) + letter);
    } else {
      consider(std::string(s.name));
    }
  }
  return best;
}

SettingsCheck CheckSettings(const platform::Process& process) {
  SettingsCheck check;
  int seconds = 0;
  const std::string wait = process.Environment(ezycom::kWaitSetting);
  if (!ezycom::ParseWaitSeconds(wait, seconds))
    check.refusal = "\xFE " + std::string(ezycom::kWaitSetting) + " takes whole seconds from 1 to " +
                    std::to_string(ezycom::kMaxWaitSeconds) + ", not \"" + Cut(wait, 20) + "\"";
  std::vector<std::string> names = process.EnvironmentNames();
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names)
    if (StartsWith(name, kSettingPrefix) && !IsKnownSetting(name))
      check.warnings.push_back("! " + Cut(name, 40) + " is no setting, not read: did you mean " + NearestSetting(name) +
                               "?");
  return check;
}

const std::vector<OptionSpec>& LinuxOptionTable() {
  static const std::vector<OptionSpec> table = {
      {"help", OptionValue::kNone, "", "show this text and exit",
       [](Invocation& i, const std::optional<std::string>&) {
         i.help = true;
         return std::string();
       }},
      {"version", OptionValue::kNone, "", "show the version and exit",
       [](Invocation& i, const std::optional<std::string>&) {
         i.version = true;
         return std::string();
       }},
      {"dry-run", OptionValue::kNone, "", "list what would be exported; write nothing",
       [](Invocation& i, const std::optional<std::string>&) {
         i.dry_run = true;
         return std::string();
       }},
      {"watch", OptionValue::kOptional, "SECONDS", "stay; scan again at each change (polled every SECONDS, 10)",
       TakeWatch},
  };
  return table;
}

Invocation ParseInvocation(const std::vector<std::string>& params, std::string_view msg_names, bool can_watch,
                           std::string_view log) {
  Invocation out;
  const std::vector<OptionSpec>& table = LinuxOptionTable();
  std::string unreadable;                            // the first option that cannot be read
  std::vector<std::string> bad_value(table.size());  // per row, from its last occurrence
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (i == 0 || !StartsWith(param, "--")) {
      out.dos.push_back(param);
      continue;
    }
    if (!unreadable.empty()) continue;
    const std::string_view body = std::string_view(param).substr(2);
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    std::size_t row = table.size();
    for (std::size_t r = 0; r < table.size(); ++r)
      if (table[r].name == name) row = r;
    if (row == table.size()) {
      unreadable = "\xFE Unknown option " + param + " (gleaner --help lists the options)";
      continue;
    }
    const OptionSpec& option = table[row];
    std::optional<std::string> value;
    if (eq != std::string_view::npos) value = std::string(body.substr(eq + 1));
    if (option.value == OptionValue::kNone && value) {
      unreadable = "\xFE Option --" + std::string(name) + " takes no value: " + param;
      continue;
    }
    if (option.value == OptionValue::kRequired && (!value || value->empty())) {
      unreadable = "\xFE Option --" + std::string(name) + " needs a value: --" + std::string(name) + "=" +
                   std::string(option.value_name);
      continue;
    }
    bad_value[row] = option.take(out, value);
  }

  if (!unreadable.empty()) {
    out.refusal = std::move(unreadable);
    return out;
  }
  if (out.help || out.version) return out;  // they need nothing else
  for (std::string& line : bad_value)
    if (!line.empty()) {
      out.refusal = std::move(line);
      return out;
    }
  if (out.watch_seconds && out.dry_run) {
    out.refusal = "\xFE Options --dry-run and --watch cannot be used together";
    return out;
  }
  if (out.watch_seconds && !can_watch) {
    out.refusal = "\xFE Option --watch cannot watch files here";
    return out;
  }
  // A spelling the sysop did not mean would put every export where the
  // reader does not look: refused before anything is read.
  if (const std::optional<exporting::MsgNameCase> names = exporting::ParseMsgNameCase(msg_names))
    out.msg_names = *names;
  else out.refusal = "\xFE GLEANER_MSG_NAMES must be upper or lower, not \"" + Cut(msg_names, 20) + "\"";
  // A log setting the sysop misspelt is caught on the first run, not
  // found out from a log that lacks what was wanted.
  const std::string log_value = UpperAscii(log);
  out.full_log = log_value == "FULL";
  if (!log_value.empty() && log_value != "SHORT" && !out.full_log && out.refusal.empty())
    out.refusal = "\xFE GLEANER_LOG must be short or full, not \"" + Cut(log, 20) + "\"";
  return out;
}

std::string UsageText() {
  std::string t =
      "Usage: gleaner OUTPUT-PATH BOARD-LIST NAME [NAME...] [SWITCH...]\n"
      "       gleaner [SWITCH...]        (with SETUP.VX in the current directory)\n"
      "\n"
      "Exports the EzyCom messages addressed to up to ten names as numbered FidoNet\n"
      "stored messages (*.MSG) into OUTPUT-PATH; GLEANER.DUP in the EzyCom system\n"
      "directory makes sure each message is exported once.\n"
      "\n"
      "Parameters (when there is no SETUP.VX in the current directory):\n"
      "  OUTPUT-PATH  directory for the *.MSG files (a Linux or DOS path)\n"
      "  BOARD-LIST   boards 1 to 1536, e.g. '12-20;23;950-1536' (quote it)\n"
      "  NAME         up to ten search names; write a blank as _ (John_Doe)\n"
      "\n"
      "Switches (upper or lower case):\n"
      "  /?, -?, -H   the DOS help screen\n"
      "  /R, -R       also export messages already received or already exported\n"
      "  -NOVERCHECK  go on with an EzyCom version not known to work\n"
      "  -N<task>     the EzyCom task number (wins over TASK)\n"
      "\n"
      "Options:\n";
  // The descriptions in one column, after the widest option.
  std::vector<std::string> lefts;
  std::size_t width = 0;
  for (const OptionSpec& s : LinuxOptionTable()) {
    std::string left = "  --" + std::string(s.name);
    if (s.value == OptionValue::kOptional) left += "[=" + std::string(s.value_name) + "]";
    if (s.value == OptionValue::kRequired) left += "=" + std::string(s.value_name);
    width = std::max(width, left.size() + 2);
    lefts.push_back(std::move(left));
  }
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    lefts[i].resize(width, ' ');
    t += lefts[i] + std::string(LinuxOptionTable()[i].help) + "\n";
  }
  t += "\n"
       "Environment:\n"
       "  EZY              the EzyCom system directory (default: the current directory)\n"
       "  TASK             the EzyCom task (node) number, 1 to 250 (default 1)\n"
       "  GLEANER_DRIVE_<letter>\n"
       "                   the Linux directory of a DOS drive, e.g. GLEANER_DRIVE_E=/srv/dos/e;\n"
       "                   C: is / unless GLEANER_DRIVE_C says otherwise\n"
       "  GLEANER_WATCH_POLL=1\n"
       "                   --watch only polls (for file systems without change notices)\n"
       "  GLEANER_X_BITS=samba\n"
       "                   execute bits are DOS hidden (others) and system (group) bits\n"
       "  GLEANER_MSG_NAMES=lower\n"
       "                   name new stored messages N.msg, for Linux Fido tools\n"
       "                   (default upper: N.MSG)\n"
       "  GLEANER_LOG=full\n"
       "                   a log (output not a terminal) lists every pick, old ones too\n"
       "                   (default short: exports, failures, warnings, the summary)\n"
       "  GLEANER_WAIT=SECONDS\n"
       "                   give up a wait for a file another program holds after\n"
       "                   SECONDS, as ESC does (default: wait until it is free)\n"
       "\n"
       "Exit codes:\n"
       "  0        normal end (also when nothing was found)\n"
       "  1        refused: help screen, unknown option, EzyCom version, EzyCom or a\n"
       "           needed file not found, too little free disk space\n"
       "  2        a board holding a picked message could not be opened\n"
       "  5        GLEANER.DUP cannot be written (read-only file or file system)\n"
       "  255      a stored message could not be written\n"
       "  128 + N  ended by signal N, register saved\n"
       "  other    a runtime error with that DOS or runtime code\n"
       "\n"
       "More in the manual page: man gleaner\n";
  return t;
}

std::string VersionText() {
  return "gleaner " GLEANER_VERSION
         "\n"
         "Copyright (c) Gleaner developers. Free software under the MIT licence.\n";
}

}  // namespace gleaner::run
