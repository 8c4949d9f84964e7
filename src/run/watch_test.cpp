/*
 * Checks how --watch and --dry-run are read from the parameters. Each case goes through
 * ParseLinuxOptions and then WatchSeconds, which gives an interval, nothing, or a refusal text.
 */
#include "run/watch.h"

#include <gtest/gtest.h>

namespace gleaner::run {
namespace {

TEST(WatchSeconds, TheIntervalOrTheLineThatRefusesIt) {
  struct Case {
    std::vector<std::string> params;
    std::optional<int> seconds;
    bool refused;
  };
  // 1 and 86400 are the ends of the accepted range, with 0 and 86401 just outside; 99999999999
  // doesn't fit a 32-bit int.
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
    const LinuxOptions options = ParseLinuxOptions(c.params);
    // Parsing accepts even a bad interval; WatchSeconds is what refuses it.
    ASSERT_TRUE(options.refusal.empty());
    std::string refusal;
    EXPECT_EQ(WatchSeconds(options, refusal), c.seconds);
    // An empty result alone can't tell a missing option from a refused one.
    EXPECT_EQ(!refusal.empty(), c.refused) << refusal;
    if (c.refused) {
      EXPECT_NE(refusal.find(c.params.back()), std::string::npos) << refusal;
    }
  }
}

TEST(WatchSeconds, DryRunTakesNoValue) {
  EXPECT_TRUE(ParseLinuxOptions({"gleaner", "--dry-run"}).refusal.empty());
  EXPECT_NE(ParseLinuxOptions({"gleaner", "--dry-run=yes"}).refusal.find("takes no value"), std::string::npos);
}

}  // namespace
}  // namespace gleaner::run
