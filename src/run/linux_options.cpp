/*
 * Splits the command line into "--" options and the parameters left for the DOS reading, and
 * builds the help and version texts. ParseInvocation looks options up in LinuxOptionTable, whose
 * handlers fill an Invocation, then adds the settings from the environment. Problems do not throw:
 * the first one in a fixed order of checks is returned as the refusal line. UsageText prints the
 * same table, so an option added there is both accepted and listed.
 */
#include "run/linux_options.h"

#include <algorithm>

#include "run/settings.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

// SECONDS: a whole number from 1 to kMaxWatchSeconds, kDefaultWatchSeconds
// when not given.
std::string TakeWatch(Invocation& invocation, const std::optional<std::string>& value) {
  // Cleared first, so that with "--watch=5 --watch=x" the earlier 5 does not survive the bad
  // value.
  invocation.watch_seconds.reset();
  // No '=' at all means the default. "--watch=" does have a value, an empty one, and is refused
  // below.
  if (!value) {
    invocation.watch_seconds = kDefaultWatchSeconds;
    return "";
  }
  int seconds = 0;
  // Five digits at most keep the sum within 99999, so it cannot overflow before the range check.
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

}  // namespace

// Each handler returns an empty string when it accepts the option, else the refusal line. The row
// order matters: it is the order of the help text, and of the check for bad values in
// ParseInvocation.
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

Invocation ParseInvocation(const std::vector<std::string>& params, const EnvironmentLookup& environment,
                           bool can_watch) {
  Invocation out;
  const std::vector<OptionSpec>& table = LinuxOptionTable();
  std::string unreadable;                            // the first option that cannot be read
  std::vector<std::string> bad_value(table.size());  // per row, from its last occurrence
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    // The program's own name goes through whatever it looks like. A bare "--" is not an
    // end-of-options mark: its name is empty, matches no row and is refused as unknown.
    if (i == 0 || !StartsWith(param, "--")) {
      out.dos.push_back(param);
      continue;
    }
    // Only the first unreadable option is reported, but the loop goes on so that the DOS
    // parameters are still collected.
    if (!unreadable.empty()) continue;
    const std::string_view body = std::string_view(param).substr(2);
    const std::size_t eq = body.find('=');
    // With no '=' the position is npos and the name is the whole body. "--watch=5" splits into
    // "watch" and "5".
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
    // Tests for the '=', not for text after it, so "--help=" is refused as well.
    if (option.value == OptionValue::kNone && value) {
      unreadable = "\xFE Option --" + std::string(name) + " takes no value: " + param;
      continue;
    }
    if (option.value == OptionValue::kRequired && (!value || value->empty())) {
      unreadable = "\xFE Option --" + std::string(name) + " needs a value: --" + std::string(name) + "=" +
                   std::string(option.value_name);
      continue;
    }
    // A later occurrence replaces the earlier result: "--watch=x --watch=5" ends with an empty
    // line here and is accepted.
    bad_value[row] = option.take(out, value);
  }

  if (!unreadable.empty()) {
    out.refusal = std::move(unreadable);
    return out;
  }
  // Placed after the unreadable options and before the bad values: "--help --bogus" is refused,
  // while "--watch=0 --help" shows the help.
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
  // The settings the run takes, in the table's order: the first refusal wins.
  for (const SettingSpec& s : SettingTable()) {
    if (!s.take) continue;
    // Called even after a refusal, so the later settings are still taken. Without a lookup
    // function each setting sees an empty text.
    std::string line = s.take(out, environment ? environment(s.name) : std::string());
    if (out.refusal.empty()) out.refusal = std::move(line);
  }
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
    // Two blanks part the widest option from its description. "  --watch[=SECONDS]" has 19
    // characters, so the column starts after 21. The padding needs a second pass because the width
    // is known only once all rows are measured.
    width = std::max(width, left.size() + 2);
    lefts.push_back(std::move(left));
  }
  for (std::size_t i = 0; i < lefts.size(); ++i) {
    lefts[i].resize(width, ' ');
    t += lefts[i] + std::string(LinuxOptionTable()[i].help) + "\n";
  }
  t += "\n" + EnvironmentUsage() +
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
  // GLEANER_VERSION must be a string literal, as it is joined to its neighbours at compile time.
  return "gleaner " GLEANER_VERSION
         "\n"
         "Copyright (c) Gleaner developers. Free software under the MIT licence.\n";
}

}  // namespace gleaner::run
