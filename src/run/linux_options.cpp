#include "run/linux_options.h"

#include "support/text.h"

namespace gleaner::run {

const std::vector<OptionSpec>& LinuxOptionTable() {
  static const std::vector<OptionSpec> table = {
      {"help", LinuxOption::kHelp, OptionValue::kNone, "", "show this text and exit"},
      {"version", LinuxOption::kVersion, OptionValue::kNone, "", "show the version and exit"},
      {"dry-run", LinuxOption::kDryRun, OptionValue::kNone, "", "list what would be exported; write nothing"},
      {"watch", LinuxOption::kWatch, OptionValue::kOptional, "SECONDS",
       "stay; scan again at each change (polled every SECONDS, 10)"},
  };
  return table;
}

bool LinuxOptions::Has(LinuxOption option) const {
  for (const GivenOption& g : given)
    if (g.option == option) return true;
  return false;
}

std::optional<std::string> LinuxOptions::Value(LinuxOption option) const {
  std::optional<std::string> value;
  for (const GivenOption& g : given)
    if (g.option == option) value = g.value;
  return value;
}

LinuxOptions ParseLinuxOptions(const std::vector<std::string>& params) {
  LinuxOptions out;
  for (std::size_t i = 0; i < params.size(); ++i) {
    const std::string& param = params[i];
    if (i == 0 || !StartsWith(param, "--")) {
      out.dos.push_back(param);
      continue;
    }
    if (!out.refusal.empty()) continue;
    const std::string_view body = std::string_view(param).substr(2);
    const std::size_t eq = body.find('=');
    const std::string_view name = body.substr(0, eq);
    const OptionSpec* row = nullptr;
    for (const OptionSpec& s : LinuxOptionTable())
      if (s.name == name) row = &s;
    if (row == nullptr) {
      out.refusal = "\xFE Unknown option " + param + " (gleaner --help lists the options)";
      continue;
    }
    GivenOption g{row->option, std::nullopt};
    if (eq != std::string_view::npos) g.value = std::string(body.substr(eq + 1));
    if (row->value == OptionValue::kNone && g.value) {
      out.refusal = "\xFE Option --" + std::string(name) + " takes no value: " + param;
      continue;
    }
    if (row->value == OptionValue::kRequired && (!g.value || g.value->empty())) {
      out.refusal = "\xFE Option --" + std::string(name) + " needs a value: --" + std::string(name) + "=" +
                    std::string(row->value_name);
      continue;
    }
    out.given.push_back(std::move(g));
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
  for (const OptionSpec& s : LinuxOptionTable()) {
    // Appended piece by piece: g++ 12 at -O3 takes "text" + std::string for
    // an overlapping copy (a false -Wrestrict).
    std::string left = "  --";
    left += s.name;
    if (s.value == OptionValue::kOptional) {
      left += "[=";
      left += s.value_name;
      left += "]";
    }
    if (s.value == OptionValue::kRequired) {
      left += "=";
      left += s.value_name;
    }
    if (left.size() < 15) left.resize(15, ' ');
    else left += ' ';
    t += left + std::string(s.help) + "\n";
  }
  t +=
      "\n"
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
      "\n"
      "Exit codes:\n"
      "  0        normal end (also when nothing was found)\n"
      "  1        refused: help screen, unknown option, EzyCom version, EzyCom or a\n"
      "           needed file not found, too little free disk space\n"
      "  2        a board holding a picked message could not be opened\n"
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
