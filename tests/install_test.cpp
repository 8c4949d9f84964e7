// Installing: `cmake --install` puts the programs, their compressed man
// pages, the copyright file and the systemd examples under a prefix; `cpack
// -G DEB` packs the same files, and what it packs runs from where it lands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>

#include "external_support.h"
#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kInstalled[] = {"bin/gleaner",
                                  "bin/gleaner-msgview",
                                  "bin/gleaner-sample",
                                  "share/man/man1/gleaner.1.gz",
                                  "share/man/man1/gleaner-msgview.1.gz",
                                  "share/man/man1/gleaner-sample.1.gz",
                                  "share/doc/gleaner/copyright",
                                  "share/doc/gleaner/changelog.gz",
                                  "share/doc/gleaner/gleaner.service",
                                  "share/doc/gleaner/gleaner.timer",
                                  "share/doc/gleaner/gleaner-watch.service"};

// A stripped program has no symbol table and no debugging sections.
bool Stripped(const std::string& program) {
  if (Shell("command -v readelf >/dev/null") != 0) return true;  // nothing to look with
  return Shell("readelf -S '" + program + "' | grep -q -e '\\.symtab' -e '\\.debug'") != 0;
}

TEST(Install, PutsEveryFileUnderThePrefix) {
  TempDir prefix;
  ASSERT_EQ(Shell("cmake --install '" GLEANER_BUILD_DIR "' --strip --prefix '" + prefix.path() + "' >/dev/null"), 0);
  for (const char* f : kInstalled) EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
  EXPECT_EQ(Shell("'" + (prefix / "bin/gleaner") + "' /? >/dev/null 2>&1"), 1);
  EXPECT_TRUE(Stripped(prefix / "bin/gleaner"));

  // The services name the program under this prefix.
  for (const char* unit : {"gleaner.service", "gleaner-watch.service"}) {
    const auto bytes = fixture::ReadFile(prefix / (std::string("share/doc/gleaner/") + unit));
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("\nExecStart=" + (prefix / "bin/gleaner")), std::string::npos) << unit << "\n" << text;
    EXPECT_EQ(text.find("@BINDIR@"), std::string::npos) << unit;
  }
}

// The units as installed pass systemd-analyze: verify finds nothing wrong,
// and security rates each service's exposure below 2.0 ("OK" or better).
// Both run offline, on the files alone: no running systemd is needed.
TEST(Install, TheUnitsPassSystemdAnalyze) {
  const std::string analyze = FindProgram("systemd-analyze");
  GLEANER_NEEDS_TOOL(!analyze.empty(), "systemd-analyze is not installed (package systemd)");
  TempDir prefix;
  ASSERT_EQ(Shell("cmake --install '" GLEANER_BUILD_DIR "' --prefix '" + prefix.path() + "' >/dev/null"), 0);
  const std::string doc = prefix / "share/doc/gleaner";
  const std::map<std::string, std::string> env{{"LC_ALL", "C.UTF-8"}, {"SYSTEMD_LOG_COLOR", "0"}};
  const CommandResult verify =
      RunCommand({analyze, "verify", doc + "/gleaner.service", doc + "/gleaner-watch.service", doc + "/gleaner.timer"},
                 env, doc, std::chrono::seconds(60));
  EXPECT_EQ(verify.exit_code, 0) << verify.out << verify.err;
  EXPECT_EQ(verify.out + verify.err, "");
  for (const char* unit : {"gleaner.service", "gleaner-watch.service"}) {
    SCOPED_TRACE(unit);
    const CommandResult security =
        RunCommand({analyze, "security", "--offline=true", doc + "/" + unit}, env, doc, std::chrono::seconds(60));
    const std::string marker = "Overall exposure level for " + std::string(unit) + ": ";
    const std::size_t at = security.out.find(marker);
    ASSERT_NE(at, std::string::npos) << security.out << security.err;
    const double exposure = std::atof(security.out.c_str() + at + marker.size());
    EXPECT_LT(exposure, 2.0) << security.out;
    EXPECT_GT(exposure, 0.0) << security.out;
  }
}

TEST(Install, DebianPackageHoldsTheSameFiles) {
  GLEANER_NEEDS_TOOL(Shell("command -v dpkg-deb >/dev/null") == 0, "dpkg-deb is not installed");
  TempDir out;
  ASSERT_EQ(Shell("cd '" + out.path() +
                  "' && cpack -G DEB --config '" GLEANER_BUILD_DIR "/CPackConfig.cmake' >/dev/null 2>&1"),
            0);
  std::string deb;
  for (const auto& e : fs::directory_iterator(out.path()))
    if (e.path().extension() == ".deb") deb = e.path().string();
  ASSERT_FALSE(deb.empty());
  const std::string listing = out / "listing.txt";
  ASSERT_EQ(Shell("dpkg-deb -c '" + deb + "' > '" + listing + "'"), 0);
  const auto bytes = fixture::ReadFile(listing);
  const std::string text(bytes.begin(), bytes.end());
  for (const char* f : kInstalled)
    EXPECT_NE(text.find(std::string("/usr/") + f + "\n"), std::string::npos) << f << "\n" << text;

  // The control fields: a maintainer, and dependencies dpkg-shlibdeps worked out.
  const std::string fields = out / "fields.txt";
  ASSERT_EQ(Shell("dpkg-deb -f '" + deb + "' > '" + fields + "'"), 0);
  const auto field_bytes = fixture::ReadFile(fields);
  const std::string control(field_bytes.begin(), field_bytes.end());
  EXPECT_NE(control.find("\nMaintainer: "), std::string::npos) << control;
  EXPECT_NE(control.find("\nDepends: "), std::string::npos) << control;
  EXPECT_NE(control.find("libc6"), std::string::npos) << control;

  // lintian passes it: no error, no warning; and, built as a user builds it,
  // it finds the usual hardening (fortify, stack protector, PIE, RELRO, bindnow).
  const std::string lintian = FindProgram("lintian");
  if (lintian.empty()) {
    GLEANER_NEEDS_TOOL(false, "lintian is not installed");
  } else {
    const CommandResult lint =
        RunCommand({lintian, "-I", "--pedantic", deb}, {{"LC_ALL", "C.UTF-8"}}, {}, std::chrono::seconds(120));
    EXPECT_FALSE(lint.timed_out);
    std::istringstream tags(lint.out);
    int shown = 0;
    for (std::string tag; std::getline(tags, tag);) {
      ++shown;
      EXPECT_NE(tag.rfind("E: ", 0), 0u) << tag;
      EXPECT_NE(tag.rfind("W: ", 0), 0u) << tag;
      if (GLEANER_HARDENED) {
        EXPECT_EQ(tag.find("hardening-"), std::string::npos) << tag;
      }
    }
    EXPECT_TRUE(lint.exit_code == 0 || shown > 0) << "lintian failed without a tag: " << lint.err;
  }

  // Unpacked into a temporary root, the program and its man pages work.
  TempDir root;
  ASSERT_EQ(Shell("dpkg-deb -x '" + deb + "' '" + root.path() + "'"), 0);
  const auto unit = fixture::ReadFile(root / "usr/share/doc/gleaner/gleaner.service");
  EXPECT_NE(std::string(unit.begin(), unit.end()).find("\nExecStart=/usr/bin/gleaner\n"), std::string::npos);
  const std::string version = out / "version.txt";
  ASSERT_EQ(Shell("'" + (root / "usr/bin/gleaner") + "' --version > '" + version + "' 2>&1"), 0);
  const auto version_bytes = fixture::ReadFile(version);
  EXPECT_EQ(std::string(version_bytes.begin(), version_bytes.end()).rfind("gleaner 0.63\n", 0), 0u);
  EXPECT_TRUE(Stripped(root / "usr/bin/gleaner"));
  if (Shell("command -v man >/dev/null") != 0) GTEST_SKIP() << "man is not installed";
  for (const char* page : {"gleaner.1.gz", "gleaner-msgview.1.gz", "gleaner-sample.1.gz"}) {
    const std::string rendered = out / (std::string(page) + ".txt");
    EXPECT_EQ(Shell("MANWIDTH=80 MANPAGER=cat LC_ALL=C.UTF-8 man -l '" + (root / "usr/share/man/man1/") + page +
                    "' > '" + rendered + "' 2>&1"),
              0)
        << page;
    const auto bytes = fixture::ReadFile(rendered);
    const std::string text(bytes.begin(), bytes.end());
    EXPECT_NE(text.find("NAME"), std::string::npos) << page << "\n" << text;
    EXPECT_NE(text.find("EXIT STATUS"), std::string::npos) << page << "\n" << text;
  }
}

}  // namespace
}  // namespace gleaner::testing
