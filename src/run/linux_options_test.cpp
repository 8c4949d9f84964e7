/*
 * Checks how parameters and environment settings become an Invocation, and how a run's end is put
 * into words. The option tests hand ParseInvocation a parameter list, and where settings matter a
 * lookup built by Env, so that no real environment is read. They then look at the fields and at
 * the refusal line, mostly for a telling piece of it. The summary tests fill RunCounts by hand and
 * compare the exact line, then fold it into rows and join them again to show that nothing is lost.
 */
#include "run/linux_options.h"

#include <gtest/gtest.h>

#include <map>

#include "run/run_summary.h"

namespace gleaner::run {
namespace {

// An environment of `variables` alone.
EnvironmentLookup Env(std::map<std::string, std::string, std::less<>> variables) {
  // The lookup owns the map, so it stays valid after Env returns. The transparent comparator
  // std::less<> lets find take the string_view without building a string.
  return [variables = std::move(variables)](std::string_view name) {
    auto it = variables.find(name);
    return it == variables.end() ? std::string() : it->second;
  };
}

TEST(LinuxOptions, OptionsAreTakenOutAndTheDosParametersKeepTheirOrder) {
  const Invocation o = ParseInvocation({"gleaner", "OUT", "--version", "1-5", "/R", "Sysop"});
  EXPECT_TRUE(o.refusal.empty());
  EXPECT_TRUE(o.version);
  EXPECT_FALSE(o.help);
  // "--version" stood between "OUT" and "1-5" and leaves no gap, so positions on the DOS command
  // line count as if it had never been given.
  EXPECT_EQ(o.dos, (std::vector<std::string>{"gleaner", "OUT", "1-5", "/R", "Sysop"}));
  // A single dash is a DOS switch, never an option.
  EXPECT_EQ(ParseInvocation({"gleaner", "-help", "-NOVERCHECK"}).dos,
            (std::vector<std::string>{"gleaner", "-help", "-NOVERCHECK"}));
  // Parameter 0 is the program, whatever its name.
  EXPECT_TRUE(ParseInvocation({"--odd-name", "x"}).refusal.empty());
}

TEST(LinuxOptions, EveryTableRowIsInTheUsageText) {
  const std::string usage = UsageText();
  // The names come from the table itself, so a new option is covered here without a change to the
  // test.
  for (const OptionSpec& s : LinuxOptionTable())
    EXPECT_NE(usage.find("--" + std::string(s.name)), std::string::npos) << s.name;
}

TEST(LinuxOptions, TheWatchIntervalOrTheLineThatRefusesIt) {
  struct Case {
    std::vector<std::string> params;
    std::optional<int> seconds;
    bool refused;
  };
  // Both ends of the range are tried from inside and outside: 1 and 86400 pass, 0 and 86401 do
  // not. "--watch" alone gives the default of 10, but "--watch=" has a value, an empty one, and is
  // refused. 99999999999 is too large for a 32-bit int and must be refused, not wrapped into some
  // other interval.
  const Case cases[] = {
      {{"gleaner"}, std::nullopt, false},
      {{"gleaner", "--watch"}, 10, false},
      {{"gleaner", "--watch=1"}, 1, false},
      {{"gleaner", "--watch=86400"}, 86400, false},
      {{"gleaner", "--watch=5", "--watch=7"}, 7, false},  // the last one counts
      {{"gleaner", "--watch=0"}, std::nullopt, true},
      {{"gleaner", "--watch=86401"}, std::nullopt, true},
      {{"gleaner", "--watch="}, std::nullopt, true},
      {{"gleaner", "--watch=-3"}, std::nullopt, true},
      {{"gleaner", "--watch=1.5"}, std::nullopt, true},
      {{"gleaner", "--watch=99999999999"}, std::nullopt, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.back());
    const Invocation o = ParseInvocation(c.params);
    // A refused value must also leave the interval unset, which is why the refused rows expect
    // nullopt.
    EXPECT_EQ(o.watch_seconds, c.seconds);
    EXPECT_EQ(!o.refusal.empty(), c.refused) << o.refusal;
    if (c.refused) {
      EXPECT_NE(o.refusal.find("whole seconds"), std::string::npos) << o.refusal;
      // The refusal quotes the parameter as typed. Looking for the last one works because each
      // refused row ends with its bad option; keep that so in new rows.
      EXPECT_NE(o.refusal.find(c.params.back()), std::string::npos) << o.refusal;
    }
  }
}

TEST(LinuxOptions, DryRunTakesNoValue) {
  EXPECT_TRUE(ParseInvocation({"gleaner", "--dry-run"}).refusal.empty());
  EXPECT_NE(ParseInvocation({"gleaner", "--dry-run=yes"}).refusal.find("takes no value"), std::string::npos);
}

// Which line refuses a run that several things are wrong with: an option
// that cannot be read, then --help and --version (which refuse nothing),
// then a bad value, the conflicts, and last GLEANER_MSG_NAMES.
TEST(LinuxOptions, TheFirstRefusalInItsOrderWins) {
  struct Case {
    std::vector<std::string> params;
    std::string_view msg_names;
    bool can_watch;
    std::string refusal;  // a piece of it; "" for none
  };
  // In the second row "--help=1" beats the earlier "--watch=x", since an unreadable option
  // outranks a bad value, and beats "--bogus" by standing before it. In the sixth the later
  // "--watch" overrides "--watch=0" and its refusal, which leaves the conflict with "--dry-run";
  // that one comes before the platform's lack of watching. The last row shows that letter case is
  // ignored in the setting, and that the lack of watching matters only with "--watch".
  const Case cases[] = {
      {{"gleaner", "--help", "--dyr-run"}, "", true, "Unknown option --dyr-run"},
      {{"gleaner", "--watch=x", "--help=1", "--bogus"}, "", true, "--help takes no value"},
      {{"gleaner", "--watch=x", "--dry-run", "--help"}, "yes", false, ""},
      {{"gleaner", "--version", "--watch", "--dry-run"}, "", true, ""},
      {{"gleaner", "--watch=0", "--dry-run"}, "yes", false, "whole seconds"},
      {{"gleaner", "--watch=0", "--watch", "--dry-run"}, "", false, "cannot be used together"},
      {{"gleaner", "--watch"}, "yes", false, "cannot watch files here"},
      {{"gleaner", "--watch"}, "yes", true, "GLEANER_MSG_NAMES must be upper or lower, not \"yes\""},
      {{"gleaner", "--dry-run"}, "Lower", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.back());
    const std::string refusal =
        ParseInvocation(c.params, Env({{"GLEANER_MSG_NAMES", std::string(c.msg_names)}}), c.can_watch).refusal;
    // An empty piece would be found in any string, so a row that expects no refusal needs a
    // comparison of its own.
    if (c.refusal.empty()) {
      EXPECT_EQ(refusal, "");
    } else {
      EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
    }
  }
  EXPECT_EQ(ParseInvocation({"gleaner"}, Env({{"GLEANER_MSG_NAMES", "lower"}})).msg_names,
            exporting::MsgNameCase::kLower);
  // With no environment given the lookup is an empty std::function, which would throw if called.
  EXPECT_EQ(ParseInvocation({"gleaner"}).msg_names, exporting::MsgNameCase::kUpper);
}

// GLEANER_LOG: the short log by default, the whole list with "full"; any
// other value refuses the run, after every other refusal.
TEST(LinuxOptions, TheLogSetting) {
  struct Case {
    std::string_view value;
    bool full;
    bool refused;
  };
  // Letter case is ignored but the whole word must match: "fulll" is refused. A refused value
  // leaves full_log false.
  for (const Case& c :
       {Case{"", false, false}, Case{"short", false, false}, Case{"Short", false, false}, Case{"full", true, false},
        Case{"FULL", true, false}, Case{"fulll", false, true}, Case{"1", false, true}}) {
    SCOPED_TRACE(c.value);
    const Invocation o = ParseInvocation({"gleaner"}, Env({{"GLEANER_LOG", std::string(c.value)}}));
    EXPECT_EQ(o.full_log, c.full);
    EXPECT_EQ(o.refusal, c.refused ? "\xFE GLEANER_LOG must be short or full, not \"" + std::string(c.value) + "\""
                                   : std::string());
  }
  EXPECT_NE(ParseInvocation({"gleaner"}, Env({{"GLEANER_MSG_NAMES", "yes"}, {"GLEANER_LOG", "x"}}))
                .refusal.find("GLEANER_MSG_NAMES"),
            std::string::npos);
  EXPECT_TRUE(ParseInvocation({"gleaner", "--help"}, Env({{"GLEANER_LOG", "x"}})).refusal.empty());
  EXPECT_NE(UsageText().find("GLEANER_LOG=full"), std::string::npos);
}

TEST(RunSummary, ExitCodesHaveTheirMeaning) {
  // A signal's code is 128 plus its number: 143 is 128 + 15. 255 has a meaning of its own and must
  // not be read as signal 127.
  const std::pair<int, const char*> table[] = {{0, "normal end"},
                                               {1, "refused"},
                                               {2, "a board could not be opened"},
                                               {255, "a stored message could not be written"},
                                               {143, "ended by signal 15"},
                                               {129, "ended by signal 1"},
                                               {100, "runtime error 100"},
                                               {5, "runtime error 5"}};
  for (const auto& [code, meaning] : table) EXPECT_EQ(ExitCodeMeaning(code), meaning) << code;
}

TEST(RunSummary, OneLineInALogRowsThatFitOnATerminal) {
  // The values stand in the order of the summary's text: 10 records, 4 picks, 2 exported, 1
  // duplicate, 1 received, 0 failed, 7 register entries. The four outcomes add up to the picks: 2
  // + 1 + 1 + 0 = 4.
  RunCounts normal{10, 4, 2, 1, 1, 0, 7};
  normal.first_number = 2;
  normal.last_number = 3;
  RunCounts again{120, 120, 120, 0, 0, 0, 120};
  again.again = 120, again.first_number = 2, again.last_number = 121;
  // The eighth value marks a dry run. With first and last number both 5, the line names one file,
  // not a range.
  RunCounts dry{9, 1, 1, 0, 0, 0, 0, true};
  dry.first_number = dry.last_number = 5;
  const std::pair<RunCounts, const char*> table[] = {
      {normal,
       "records 10, picks 4, exported 2, duplicates 1, received 1, failed 0; stored 2.MSG to 3.MSG; "
       "register 7 entries; exit code 0 (normal end)"},
      {again,
       "records 120, picks 120, exported 120 (120 again with /R), duplicates 0, received 0, failed 0; "
       "stored 2.MSG to 121.MSG; register 120 entries; exit code 0 (normal end)"},
      {dry,
       "records 9, picks 1, exported 1, duplicates 0, received 0, failed 0; would store 5.MSG; register 0 "
       "entries; exit code 0 (normal end); dry run, nothing written"},
      {RunCounts{},
       "records 0, picks 0, exported 0, duplicates 0, received 0, failed 0; register not loaded; "
       "exit code 0 (normal end)"},
  };
  for (const auto& [counts, text] : table) {
    const std::string line = SummaryLine({2026, 5, 1}, {9, 5, 3}, counts, 0);
    // The names spelled as GLEANER_MSG_NAMES=lower writes them.
    std::string lower = line;
    // Needs no step: each turn replaces one ".MSG" by ".msg", which the case-sensitive search no
    // longer finds, so the loop ends after the last name.
    for (std::size_t at; (at = lower.find(".MSG")) != std::string::npos;) lower.replace(at, 4, ".msg");
    EXPECT_EQ(SummaryLine({2026, 5, 1}, {9, 5, 3}, counts, 0, exporting::MsgNameCase::kLower), lower);
    EXPECT_EQ(line, std::string("gleaner: 2026-05-01 09:05:03 ") + text);
    // On a terminal: rows of at most 79 columns that say the same.
    const std::vector<std::string> rows = FittedRows(line, 79);
    std::string joined;
    for (const std::string& row : rows) {
      EXPECT_LE(row.size(), 79u) << row;
      // Undoes the folding: a row is broken at a space, which is dropped, and each later row is
      // indented by two. Cutting the indent and putting one space back must give the line again.
      joined += (joined.empty() ? row : " " + row.substr(2));
      if (&row != &rows.front()) {
        EXPECT_EQ(row.substr(0, 2), "  ") << row;
      }
    }
    EXPECT_EQ(joined, line);
    // Were a summary to fit on one row, the checks of the indent and the joining above would pass
    // without testing anything.
    EXPECT_GE(rows.size(), 2u) << "every summary is longer than a row";
  }
  // A piece longer than a row is cut at the row's end, never run past it.
  for (const std::string& row : FittedRows(std::string(200, 'x') + ", y", 79)) EXPECT_LE(row.size(), 79u) << row;
}

}  // namespace
}  // namespace gleaner::run
