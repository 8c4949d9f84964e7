#include "run/settings.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "testing/fake_process.h"

namespace gleaner::run {
namespace {

namespace fs = std::filesystem;
const fs::path kSource = GLEANER_SOURCE_DIR;

std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The contents of the string literals of C++ source `text`, comments and
// character literals aside.
std::vector<std::string> StringLiterals(const std::string& text) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "//") == 0) {
      i = text.find('\n', i);
      if (i == std::string::npos) break;
    } else if (text.compare(i, 2, "/*") == 0) {
      i = text.find("*/", i + 2);
      if (i == std::string::npos) break;
      ++i;
    } else if (text[i] == '"' || text[i] == '\'') {
      const char quote = text[i];
      std::string literal;
      for (++i; i < text.size() && text[i] != quote; ++i) {
        if (text[i] == '\\') ++i;
        else literal += text[i];
      }
      if (quote == '"') out.push_back(std::move(literal));
    }
  }
  return out;
}

// Each GLEANER_ name in `text`: the prefix and the upper-case letters,
// digits and underscores after it (the prefix alone is none).
std::vector<std::string> SettingNames(const std::string& text) {
  std::vector<std::string> names;
  for (std::size_t at = text.find("GLEANER_"); at != std::string::npos; at = text.find("GLEANER_", at + 1)) {
    std::size_t end = at + 8;
    while (end < text.size() &&
           ((text[end] >= 'A' && text[end] <= 'Z') || (text[end] >= '0' && text[end] <= '9') || text[end] == '_'))
      ++end;
    if (end > at + 8) names.push_back(text.substr(at, end - at));
  }
  return names;
}

bool IsRow(const std::string& name) {
  for (const SettingSpec& s : SettingTable()) {
    if (s.name == name) return true;
    // GLEANER_DRIVE_<letter>: the prefix, or the prefix and one letter.
    const std::string_view prefix = s.name.substr(0, s.name.find('<'));
    if (prefix.size() < s.name.size() && name.rfind(prefix, 0) == 0 && name.size() <= prefix.size() + 1) return true;
  }
  return false;
}

// A setting read anywhere is a row of the table, and each row names a
// function that is there: a setting added without its row, or a reader
// renamed or moved without the table, fails here.
TEST(SettingTable, EverySettingTheCodeNamesIsARowAndEveryRowNamesItsReader) {
  int files = 0;
  for (const char* folder : {"src", "bench", "tools"}) {
    for (const auto& e : fs::recursive_directory_iterator(kSource / folder)) {
      const std::string path = e.path().string();
      const std::string ext = e.path().extension().string();
      if (!e.is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
      if (path.find("_test.cpp") != std::string::npos || path.find("/src/testing/") != std::string::npos) continue;
      ++files;
      for (const std::string& literal : StringLiterals(ReadText(e.path())))
        for (const std::string& name : SettingNames(literal))
          EXPECT_TRUE(IsRow(name)) << name << " in " << path << " is no row of the setting table";
    }
  }
  EXPECT_GT(files, 50);

  std::set<std::string_view> names;
  for (const SettingSpec& s : SettingTable()) {
    SCOPED_TRACE(s.name);
    EXPECT_TRUE(names.insert(s.name).second) << "twice";
    const std::string reader = ReadText(kSource / s.reader_file);
    EXPECT_NE(reader.find(std::string(s.reader) + "("), std::string::npos) << s.reader_file << " " << s.reader;
    // A documented setting with a line in --help has both; a test hook is
    // shown nowhere.
    EXPECT_EQ(s.form.empty(), s.help.empty());
    if (!s.product) {
      EXPECT_TRUE(s.form.empty());
    }
  }
}

TEST(SettingTable, TheUsageTextListsTheFormsInOneColumn) {
  // A form that fits stands beside its line, a wider one above its lines.
  EXPECT_EQ(EnvironmentUsage().find("Environment:\n"
                                    "  EZY              the EzyCom system directory (default: the current directory)\n"
                                    "  TASK             the EzyCom task"),
            0u);
  const std::string usage = UsageText();
  EXPECT_NE(usage.find("\n  GLEANER_WAIT=SECONDS\n                   give up a wait for a file another program holds "
                       "after\n                   SECONDS, as ESC does (default: wait until it is free)\n"),
            std::string::npos)
      << usage;
  EXPECT_NE(usage.find("\n\nEnvironment:\n  EZY "), std::string::npos) << usage;
  EXPECT_NE(usage.find("until it is free)\n\nExit codes:\n"), std::string::npos) << usage;
}

// A GLEANER_ name that is none of the settings is warned of with the
// nearest; the settings, the drives and the tests' hooks are not.
TEST(CheckSettings, AMisspeltSettingIsWarnedWithTheNearestAndABadWaitIsRefused) {
  platform::FakeProcess process;
  for (const char* known : {"GLEANER_MSG_NAMES", "GLEANER_DRIVE_E", "GLEANER_DRIVE_C", "GLEANER_USER", "GLEANER_X_BITS",
                            "GLEANER_WATCH_POLL", "GLEANER_LOG", "GLEANER_WAIT", "GLEANER_SHARE_ROOT",
                            "GLEANER_SHARE_DELAY_US", "GLEANER_SHARE_REPORT", "EZY", "TASK", "GLEANERX"})
    process.SetEnvironment(known, known == std::string("GLEANER_WAIT") ? "30" : "x");
  EXPECT_EQ(CheckSettings(process).refusal, "");
  EXPECT_EQ(CheckSettings(process).warnings, std::vector<std::string>{});

  const std::pair<const char*, const char*> misspelt[] = {
      {"GLEANER_MSG_NAME", "GLEANER_MSG_NAMES"}, {"GLEANER_msg_names", "GLEANER_MSG_NAMES"},
      {"GLEANER_DRIVE_e", "GLEANER_DRIVE_E"},    {"GLEANER_DRIVEF", "GLEANER_DRIVE_F"},
      {"GLEANER_XBITS", "GLEANER_X_BITS"},       {"GLEANER_WATCHPOLL", "GLEANER_WATCH_POLL"},
      {"GLEANER_USR", "GLEANER_USER"},           {"GLEANER_LOGS", "GLEANER_LOG"},
      {"GLEANER_WAIT_S", "GLEANER_WAIT"},
  };
  for (const auto& [name, nearest] : misspelt) {
    platform::FakeProcess one;
    one.SetEnvironment(name, "lower");
    one.SetEnvironment("GLEANER_MSG_NAMES", "upper");
    EXPECT_EQ(
        CheckSettings(one).warnings,
        std::vector<std::string>{std::string("! ") + name + " is no setting, not read: did you mean " + nearest + "?"});
  }

  for (const char* bad : {"0", "-5", "1m", "86401", "123456"}) {
    platform::FakeProcess one;
    one.SetEnvironment("GLEANER_WAIT", bad);
    EXPECT_EQ(CheckSettings(one).refusal,
              std::string("\xFE GLEANER_WAIT takes whole seconds from 1 to 86400, not \"") + bad + "\"");
  }
}

}  // namespace
}  // namespace gleaner::run
