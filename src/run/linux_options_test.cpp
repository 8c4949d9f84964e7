#include "run/linux_options.h"

#include <gtest/gtest.h>

#include "run/run_summary.h"

namespace gleaner::run {
namespace {

TEST(LinuxOptions, OptionsAreTakenOutAndTheDosParametersKeepTheirOrder) {
  const LinuxOptions o = ParseLinuxOptions({"gleaner", "OUT", "--version", "1-5", "/R", "Sysop"});
  EXPECT_TRUE(o.refusal.empty());
  EXPECT_TRUE(o.Has(LinuxOption::kVersion));
  EXPECT_FALSE(o.Has(LinuxOption::kHelp));
  EXPECT_EQ(o.dos, (std::vector<std::string>{"gleaner", "OUT", "1-5", "/R", "Sysop"}));
  // A single dash is a DOS switch, never an option.
  EXPECT_TRUE(ParseLinuxOptions({"gleaner", "-help", "-NOVERCHECK"}).given.empty());
  // Parameter 0 is the program, whatever its name.
  EXPECT_TRUE(ParseLinuxOptions({"--odd-name", "x"}).refusal.empty());
}

TEST(LinuxOptions, EveryTableRowIsInTheUsageText) {
  const std::string usage = UsageText();
  for (const OptionSpec& s : LinuxOptionTable())
    EXPECT_NE(usage.find("--" + std::string(s.name)), std::string::npos) << s.name;
}

TEST(RunSummary, ExitCodesHaveTheirMeaning) {
  const std::pair<int, const char*> table[] = {{0, "normal end"},
                                               {1, "refused"},
                                               {2, "a board could not be opened"},
                                               {255, "a stored message could not be written"},
                                               {143, "ended by signal 15"},
                                               {129, "ended by signal 1"},
                                               {100, "runtime error 100"},
                                               {5, "runtime error 5"}};
  for (const auto& [code, meaning] : table) EXPECT_EQ(ExitCodeMeaning(code), meaning) << code;
  EXPECT_EQ(SummaryLine({2026, 5, 1}, {9, 5, 3}, RunCounts{10, 4, 2, 1, 1, 0, 7}, 0),
            "gleaner: 2026-05-01 09:05:03 records 10, picks 4, exported 2, duplicates 1, received 1, failed 0; "
            "register 7 entries; exit code 0 (normal end)");
}

}  // namespace
}  // namespace gleaner::run
