// The README's examples work as copied: the cron line runs on a sample
// installation with nothing but what it sets, and the systemd units, the
// cron lines and the logrotate entry it shows are the ones that are
// installed.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "external_support.h"
#include "harness.h"

namespace gleaner::testing {
namespace {

const std::string kReadme = ReadText(std::string(GLEANER_SOURCE_DIR) + "/README.md");

// The body of the first fenced block after `marker` in the README.
std::string BlockAfter(const std::string& marker) {
  std::size_t at = kReadme.find(marker);
  if (at == std::string::npos) return {};
  at = kReadme.find("```", at);
  if (at == std::string::npos) return {};
  at = kReadme.find('\n', at) + 1;
  return kReadme.substr(at, kReadme.find("```", at) - at);
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size())
    text.replace(at, from.size(), to);
}

TEST(ReadmeExamples, TheSystemdPairIsTheInstalledOne) {
  for (const std::string unit : {"gleaner.service", "gleaner.timer", "gleaner-watch.service"}) {
    SCOPED_TRACE(unit);
    // The services are templates: the package puts its /usr/bin in them.
    const bool service = unit.ends_with(".service");
    std::string installed = ReadText(std::string(GLEANER_SOURCE_DIR) + "/packaging/" + unit + (service ? ".in" : ""));
    ReplaceAll(installed, "@BINDIR@", "/usr/bin");
    const std::string shown = BlockAfter("`" + unit + "`:");
    ASSERT_FALSE(shown.empty());
    // The installed file begins with its own comment lines.
    EXPECT_NE(installed.find(shown), std::string::npos) << shown;
    if (!service) continue;
    // Started where SETUP.VX is, it takes no parameters: they would not be used.
    const std::size_t exec = shown.find("\nExecStart=");
    ASSERT_NE(exec, std::string::npos);
    std::istringstream words(shown.substr(exec + 11, shown.find('\n', exec + 1) - exec - 11));
    std::string word;
    words >> word;
    EXPECT_EQ(word, "/usr/bin/gleaner");
    while (words >> word) EXPECT_EQ(word.rfind("--", 0), 0u) << word;
    EXPECT_NE(shown.find("\nWorkingDirectory=/srv/vx\n"), std::string::npos);
  }
}

// Every cron line that starts where SETUP.VX is passes no parameters: in
// the README, in the man page and in the shipped crontab lines.
TEST(ReadmeExamples, NoExamplePassesParametersWhereSetupVxIs) {
  const std::pair<std::string, std::string> sources[] = {
      {"README.md", BlockAfter("### Running from cron")},
      {"man/gleaner.1", ReadText(std::string(GLEANER_SOURCE_DIR) + "/man/gleaner.1")},
      {"packaging/crontab.in", ReadText(std::string(GLEANER_SOURCE_DIR) + "/packaging/crontab.in")}};
  for (const auto& [name, text] : sources) {
    SCOPED_TRACE(name);
    std::istringstream lines(text);
    int checked = 0;
    for (std::string line; std::getline(lines, line);) {
      if (line.find("cd /srv/vx ") == std::string::npos || line.find("gleaner") == std::string::npos) continue;
      ++checked;
      // After "&&" and the variables, the program, then at most a redirection.
      std::istringstream words(line.substr(line.find("&& ") + 3));
      std::string word;
      while (words >> word && word.find('=') != std::string::npos) continue;
      EXPECT_TRUE(word.ends_with("gleaner")) << line;
      if (words >> word) {
        EXPECT_EQ(word.rfind(">>", 0), 0u) << line;
      }
    }
    EXPECT_GT(checked, 0);
  }
}

// The cron lines and the logrotate entry the README shows are the ones the
// package ships (the crontab's second line commented out: one line is run).
TEST(ReadmeExamples, TheCronLinesAndTheLogrotateEntryAreTheShippedOnes) {
  std::string crontab = ReadText(std::string(GLEANER_SOURCE_DIR) + "/packaging/crontab.in");
  ReplaceAll(crontab, "@BINDIR@", "/usr/bin");
  std::istringstream shown(BlockAfter("### Running from cron"));
  int lines = 0;
  for (std::string line; std::getline(shown, line); ++lines) {
    const bool first = lines == 0;
    EXPECT_NE(crontab.find("\n" + std::string(first ? "" : "#") + line + "\n"), std::string::npos) << line;
  }
  EXPECT_EQ(lines, 2);
  const std::size_t at = kReadme.find("`/etc/logrotate.d/gleaner`");
  ASSERT_NE(at, std::string::npos);
  const std::size_t block = kReadme.find("```text\n", at) + 8;
  EXPECT_EQ(kReadme.substr(block, kReadme.find("```", block) - block),
            ReadText(std::string(GLEANER_SOURCE_DIR) + "/debian/gleaner.logrotate"));
}

TEST(ReadmeExamples, TheCronLineRunsWithOnlyWhatItSets) {
  const std::string cron = BlockAfter("### Running from cron");
  const std::string line = cron.substr(0, cron.find('\n'));
  // The five time fields, then the command.
  std::size_t at = 0;
  for (int field = 0; field < 5; ++field) at = line.find(' ', at) + 1;
  std::string command = line.substr(at);
  for (const char* variable : {"GLEANER_DRIVE_E=", "EZY=", "TASK=", "LC_ALL="})
    EXPECT_NE(command.find(variable), std::string::npos) << variable;

  TempDir dir;
  const std::string base = dir / "sample";
  ASSERT_EQ(RunCommand({std::string(GLEANER_BUILD_DIR) + "/gleaner-sample", base, "--control-file"}, {}).exit_code, 0);
  ReplaceAll(command, "/srv/vx", base);
  ReplaceAll(command, "/srv/dos/e", base);
  ReplaceAll(command, "/usr/bin/gleaner", GLEANER_BINARY);
  ReplaceAll(command, "/var/log/gleaner.log", dir / "gleaner.log");
  // As cron starts it: /bin/sh with an almost empty environment.
  const CommandResult r = RunCommand({"/bin/sh", "-c", command}, {{"PATH", "/usr/bin:/bin"}}, dir.path());
  EXPECT_EQ(r.exit_code, 0) << command << "\n" << r.out << r.err;
  const std::string log = ReadText(dir / "gleaner.log");
  EXPECT_NE(log.find(" run begins\n"), std::string::npos) << log;
  EXPECT_NE(log.find("; exit code 0 (normal end)\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("exported 0,"), std::string::npos) << log;
  EXPECT_FALSE(ListDir(base + "/OUT").empty());
}

}  // namespace
}  // namespace gleaner::testing
