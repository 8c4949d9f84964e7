// The shipped systemd units as a sysop meets them: systemd-analyze finds
// nothing to say about them and rates their sandbox SAFE, the DOS path their
// comment shows for EZY is one systemd keeps, and every line a sysop must
// change says so.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "external_support.h"
#include "harness.h"

namespace gleaner::testing {
namespace {

void WriteText(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

const char* const kServices[] = {"gleaner.service", "gleaner-watch.service"};

// The units as `cmake --install` puts them under a temporary prefix, with
// the program and the man page their lines name.
class SystemdUnits : public ::testing::Test {
 protected:
  void SetUp() override {
    analyze_ = FindProgram("systemd-analyze");
    GLEANER_NEEDS_TOOL(!analyze_.empty(), "systemd-analyze is not installed (Debian package systemd)");
    const std::string install =
        "cmake --install " + ShellQuote(GLEANER_BUILD_DIR) + " --prefix " + ShellQuote(prefix_.path()) + " >/dev/null";
    const int status = std::system(install.c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << install;
    examples_ = prefix_ / "share/doc/gleaner/examples";
    // Documentation=man:gleaner(1) is looked up with man: the installed page.
    env_ = {{"LC_ALL", "C.UTF-8"}, {"SYSTEMD_LOG_COLOR", "0"}, {"MANPATH", prefix_ / "share/man"}};
  }

  CommandResult Analyze(std::vector<std::string> args) {
    args.insert(args.begin(), analyze_);
    return RunCommand(args, env_, examples_, std::chrono::seconds(60));
  }

  TempDir prefix_;
  std::string analyze_, examples_;
  std::map<std::string, std::string> env_;
};

TEST_F(SystemdUnits, VerifyFindsNothingAndSecurityRatesThemSafe) {
  const CommandResult verify = Analyze(
      {"verify", examples_ + "/gleaner.service", examples_ + "/gleaner-watch.service", examples_ + "/gleaner.timer"});
  EXPECT_FALSE(verify.timed_out);
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out + verify.err, "");
  for (const char* unit : kServices) {
    SCOPED_TRACE(unit);
    const CommandResult security = Analyze({"security", "--offline=true", examples_ + "/" + unit});
    const std::string marker = "Overall exposure level for " + std::string(unit) + ": ";
    const std::size_t at = security.out.find(marker);
    ASSERT_NE(at, std::string::npos) << security.out << security.err;
    const double exposure = std::atof(security.out.c_str() + at + marker.size());
    EXPECT_GT(exposure, 0.0) << security.out;
    EXPECT_LE(exposure, 0.6) << security.out;
  }
}

// systemd reads a single backslash in Environment= as an escape and drops
// the line; the form the comment beside EZY= shows is kept.
TEST_F(SystemdUnits, TheDosPathTheCommentShowsForEzyPassesVerify) {
  for (const char* unit : kServices) {
    SCOPED_TRACE(unit);
    std::string text = ReadText(examples_ + "/" + unit);
    const std::size_t line = text.find("\nEnvironment=EZY=");
    ASSERT_NE(line, std::string::npos) << text;
    const std::size_t comment = text.rfind("EZY=E:", line);
    ASSERT_NE(comment, std::string::npos) << "no DOS path shown above the EZY line";
    const std::size_t end = text.find_first_of(": \n", comment + 6);
    const std::string shown = text.substr(comment, end - comment);
    EXPECT_EQ(shown, "EZY=E:\\\\EZY");
    text.replace(line + 1, text.find('\n', line + 1) - line - 1, "Environment=" + shown);
    const std::string copy = examples_ + "/dos-" + unit;
    WriteText(copy, text);
    const CommandResult verify = Analyze({"verify", copy});
    EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
    EXPECT_EQ(verify.out + verify.err, "");
  }
}

// Each line a sysop must change has an "# Adapt:" comment in the block just
// above it, as the README and README.Debian tell the sysop to look for.
TEST(SystemdUnitTemplates, EveryLineToChangeIsMarkedAdapt) {
  const char* const kToAdapt[] = {
      "User=",           "WorkingDirectory=", "Environment=GLEANER_DRIVE_E=", "Environment=EZY=", "Environment=TASK=",
      "ReadWritePaths=", "ProtectHome="};
  for (const char* unit : kServices) {
    SCOPED_TRACE(unit);
    std::istringstream lines(ReadText(std::string(GLEANER_SOURCE_DIR) + "/packaging/" + unit + ".in"));
    std::vector<std::string> comments;  // the comment block above the line in hand
    std::map<std::string, bool> marked;
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("#", 0) == 0) {
        comments.push_back(line);
        continue;
      }
      for (const char* key : kToAdapt) {
        if (line.rfind(key, 0) != 0) continue;
        bool adapt = false;
        for (const std::string& c : comments) adapt = adapt || c.rfind("# Adapt:", 0) == 0;
        marked[key] = adapt;
      }
      comments.clear();
    }
    for (const char* key : kToAdapt) {
      ASSERT_TRUE(marked.count(key)) << key << " is not in the unit";
      EXPECT_TRUE(marked[key]) << key << " has no \"# Adapt:\" comment above it";
    }
  }
}

}  // namespace
}  // namespace gleaner::testing
