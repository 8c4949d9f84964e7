// Host names that DOS cannot spell never reach the program from a search.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/linux_file_system.h"
#include "support/cp437.h"

namespace gleaner::platform {
namespace {

TEST(FromUtf8, RefusesWhatIsNoCharacter) {
  EXPECT_FALSE(cp437::FromUtf8("\xED\xA0\x80"));        // a UTF-16 surrogate half
  EXPECT_FALSE(cp437::FromUtf8("A\xED\xBF\xBF"));       // the last surrogate
  EXPECT_FALSE(cp437::FromUtf8("\xF4\x90\x80\x80"));    // above U+10FFFF
  EXPECT_EQ(cp437::FromUtf8("\xF4\x8F\xBF\xBF"), "?");  // U+10FFFF is one, with no CP437 byte
  EXPECT_EQ(cp437::FromUtf8("M\xC3\xBCller"), "M\x81ller");
  EXPECT_FALSE(cp437::FromUtf8("\xE2\x82\xAC", false));  // the euro sign has no CP437 byte
}

TEST(HostNames, NamesCp437CannotHoldAreLeftOutOfSearches) {
  testing::TempDir tmp;
  for (const char* name : {"7.MSG", "\xE2\x82\xAC.MSG", "?.MSG", "8\xED\xA0\x80.MSG", "M\xC3\xBC.MSG"})
    std::ofstream(tmp / name) << "x";
  LinuxFileSystem fs(DriveMap{{'C', "/"}, {'X', tmp.path()}});

  std::vector<std::string> names;
  ASSERT_EQ(fs.ForEachName("X:\\*.MSG", [&](std::string_view n) { names.emplace_back(n); }), 0);
  std::sort(names.begin(), names.end());
  // The raw bytes of a name that is not UTF-8 stay as they were.
  EXPECT_EQ(names, (std::vector<std::string>{"7.MSG", "8\xED\xA0\x80.MSG", "M\x81.MSG"}));

  std::vector<FindEntry> found;
  ASSERT_EQ(fs.Find("X:\\*.MSG", attr::kArchive, found), 0);
  EXPECT_EQ(found.size(), 3u);
  // "?.MSG" as a pattern finds the one-letter name that exists, never the
  // euro-sign file or the file literally named "?.MSG".
  found.clear();
  ASSERT_EQ(fs.Find("X:\\?.MSG", attr::kArchive, found), 0);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "7.MSG");
}

}  // namespace
}  // namespace gleaner::platform
