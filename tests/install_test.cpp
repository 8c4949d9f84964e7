// Installing: `cmake --install` puts the programs, their compressed man
// pages, the copyright file and the examples (the systemd units and the
// crontab lines) under a prefix; the Debian source package builds with
// dpkg-buildpackage from a copy of the source tree, lintian passes it, and
// what it installs runs from where it lands.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "external_support.h"
#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

int Shell(const std::string& command) {
  int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const char* const kPrograms[] = {"bin/gleaner", "bin/gleaner-msgview", "bin/gleaner-sample"};
const char* const kManPages[] = {"share/man/man1/gleaner.1.gz", "share/man/man1/gleaner-msgview.1.gz",
                                 "share/man/man1/gleaner-sample.1.gz"};
const char* const kDocs[] = {"share/doc/gleaner/copyright", "share/doc/gleaner/changelog.gz",
                             "share/doc/gleaner/examples/crontab"};
const char* const kUnits[] = {"gleaner.service", "gleaner-watch.service", "gleaner.timer"};

// A stripped program has no symbol table and no debugging sections.
bool Stripped(const std::string& program) {
  if (Shell("command -v readelf >/dev/null") != 0) return true;  // nothing to look with
  return Shell("readelf -S '" + program + "' | grep -q -e '\\.symtab' -e '\\.debug'") != 0;
}

TEST(Install, PutsEveryFileUnderThePrefix) {
  TempDir prefix;
  ASSERT_EQ(Shell("cmake --install '" GLEANER_BUILD_DIR "' --strip --prefix '" + prefix.path() + "' >/dev/null"), 0);
  std::vector<std::string> installed(std::begin(kPrograms), std::end(kPrograms));
  installed.insert(installed.end(), std::begin(kManPages), std::end(kManPages));
  installed.insert(installed.end(), std::begin(kDocs), std::end(kDocs));
  for (const char* unit : kUnits) installed.push_back(std::string("share/doc/gleaner/examples/") + unit);
  for (const std::string& f : installed) EXPECT_TRUE(fs::is_regular_file(prefix / f)) << f;
  EXPECT_EQ(Shell("'" + (prefix / "bin/gleaner") + "' /? >/dev/null 2>&1"), 1);
  EXPECT_TRUE(Stripped(prefix / "bin/gleaner"));

  // The services and the crontab lines name the program under this prefix.
  for (const std::string example : {"gleaner.service", "gleaner-watch.service", "crontab"}) {
    const std::string text = ReadText(prefix / ("share/doc/gleaner/examples/" + example));
    const std::string program = prefix / "bin/gleaner";
    const std::string line = example == "crontab" ? " LC_ALL=C.UTF-8 " + program + " >>" : "\nExecStart=" + program;
    EXPECT_NE(text.find(line), std::string::npos) << example << "\n" << text;
    EXPECT_EQ(text.find("@BINDIR@"), std::string::npos) << example;
  }
}

// The files git knows in the source tree, with what a developer changed and
// added but not yet committed; without git (an unpacked tarball), the tree
// but for its builds.
void CopySourceTree(const std::string& from, const std::string& to) {
  TempDir list_dir;
  const std::string list = list_dir / "files";
  std::vector<std::string> files;
  if (Shell("git -C '" + from + "' ls-files -z --cached --others --exclude-standard > '" + list + "' 2>/dev/null") ==
      0) {
    std::istringstream names(ReadText(list));
    for (std::string name; std::getline(names, name, '\0');)
      if (fs::exists(fs::symlink_status(fs::path(from) / name))) files.push_back(name);
  }
  if (files.empty()) {
    for (auto it = fs::recursive_directory_iterator(from); it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = fs::relative(it->path(), from).string();
      if (it.depth() == 0 && (name == ".git" || name.rfind("build", 0) == 0)) {
        it.disable_recursion_pending();
        continue;
      }
      if (!it->is_directory()) files.push_back(name);
    }
  }
  for (const std::string& name : files) {
    const fs::path target = fs::path(to) / name;
    fs::create_directories(target.parent_path());
    fs::copy(fs::path(from) / name, target, fs::copy_options::copy_symlinks);
  }
}

// Each "deb-systemd-helper enable" of a maintainer script stands right under
// a "was-enabled" test (comments aside): it keeps what the sysop enabled, it
// enables nothing new.
bool EnablesOnlyWhatWasEnabled(const std::string& script) {
  std::istringstream lines(script);
  std::string previous;
  for (std::string line; std::getline(lines, line);) {
    if (line.find("deb-systemd-helper enable") != std::string::npos &&
        previous.find("was-enabled") == std::string::npos)
      return false;
    const std::size_t text = line.find_first_not_of(" \t");
    if (text != std::string::npos && line[text] != '#') previous = line;
  }
  return true;
}

TEST(Install, DebianPackageBuildsFromTheSourceTreeAndPassesLintian) {
#ifdef GLEANER_ASAN
  // The package builds its own programs with Debian's flags; which build's
  // tests start it does not change it, so the plain build's tests do it once.
  GTEST_SKIP() << "the Debian package is built by the plain build's tests, not again under the sanitizers";
#endif
  const std::string buildpackage = FindProgram("dpkg-buildpackage");
  GLEANER_NEEDS_TOOL(!buildpackage.empty() && !FindProgram("dh").empty(),
                     "dpkg-buildpackage or dh is not installed (Debian packages dpkg-dev and debhelper)");
  const std::string lintian = FindProgram("lintian");
  GLEANER_NEEDS_TOOL(!lintian.empty(), "lintian is not installed (Debian package lintian)");

  const std::string dpkg_deb = FindProgram("dpkg-deb");
  ASSERT_FALSE(dpkg_deb.empty()) << "dpkg-buildpackage without dpkg-deb";

  // dpkg-buildpackage writes the packages beside the tree it builds: a copy
  // in a temporary directory, under git when git is there, so that the test
  // sees whether the build leaves anything git would show.
  TempDir work;
  const std::string tree = work / "gleaner";
  CopySourceTree(GLEANER_SOURCE_DIR, tree);
  const bool git = Shell("cd '" + tree +
                         "' && git init -q && git add -A && git -c user.name=t -c user.email=t@t commit -q -m tree "
                         ">/dev/null 2>&1") == 0;
  // Without the tests (they run here already) and without the unit-test
  // dependency; the programs are what a Debian build makes of them.
  const CommandResult build =
      RunCommand({buildpackage, "-us", "-uc", "-b", "-Pnocheck"},
                 {{"LC_ALL", "C.UTF-8"}, {"DEB_BUILD_OPTIONS", "nocheck parallel=4"}}, tree, std::chrono::seconds(280));
  ASSERT_FALSE(build.timed_out);
  ASSERT_EQ(build.exit_code, 0) << build.out.substr(build.out.size() > 6000 ? build.out.size() - 6000 : 0) << build.err;
  if (git) {
    const CommandResult status =
        RunCommand({FindProgram("git"), "status", "--porcelain", "--untracked-files=all"}, {}, tree);
    EXPECT_EQ(status.out, "") << "the Debian build left these for git to see";
  }

  const std::string version = [&] {
    std::string first = ReadText(tree + "/debian/changelog");
    first = first.substr(0, first.find('\n'));
    return first.substr(first.find('(') + 1, first.find(')') - first.find('(') - 1);
  }();
  std::string deb, changes;
  for (const auto& e : fs::directory_iterator(work.path())) {
    const std::string name = e.path().filename().string();
    if (name.rfind("gleaner_" + version + "_", 0) != 0) continue;
    if (e.path().extension() == ".deb") deb = e.path().string();
    if (e.path().extension() == ".changes") changes = e.path().string();
  }
  ASSERT_FALSE(deb.empty()) << build.out;
  ASSERT_FALSE(changes.empty()) << build.out;

  // The files, the units where systemd finds them.
  const CommandResult listing = RunCommand({dpkg_deb, "-c", deb}, {});
  std::vector<std::string> packaged = {"./etc/logrotate.d/gleaner", "./usr/share/doc/gleaner/README.Debian"};
  for (const char* f : kPrograms) packaged.push_back(std::string("./usr/") + f);
  for (const char* f : kManPages) packaged.push_back(std::string("./usr/") + f);
  for (const char* f : kDocs) packaged.push_back(std::string("./usr/") + f);
  for (const char* unit : kUnits) packaged.push_back(std::string("./lib/systemd/system/") + unit);
  for (const std::string& f : packaged) EXPECT_NE(listing.out.find(" " + f + "\n"), std::string::npos) << f;
  EXPECT_EQ(listing.out.find("/usr/share/doc/gleaner/examples/gleaner"), std::string::npos) << listing.out;

  // The control fields: a maintainer, and dependencies dpkg-shlibdeps worked out.
  const CommandResult fields = RunCommand({dpkg_deb, "-f", deb}, {});
  EXPECT_NE(fields.out.find("\nVersion: " + version + "\n"), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("\nMaintainer: "), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("\nDepends: "), std::string::npos) << fields.out;
  EXPECT_NE(fields.out.find("libc6"), std::string::npos) << fields.out;

  // The maintainer scripts start nothing and enable nothing the sysop did
  // not: on an upgrade they restart only what runs.
  TempDir control;
  ASSERT_EQ(RunCommand({dpkg_deb, "-e", deb, control.path()}, {}).exit_code, 0);
  const std::string postinst = ReadText(control / "postinst");
  EXPECT_NE(postinst.find("gleaner-watch.service"), std::string::npos) << postinst;
  EXPECT_NE(postinst.find("try-restart"), std::string::npos) << postinst;
  for (const char* name : {"preinst", "postinst", "prerm", "postrm"}) {
    SCOPED_TRACE(name);
    const std::string script = ReadText(control / name);
    EXPECT_EQ(script.find("deb-systemd-invoke start"), std::string::npos) << script;
    EXPECT_EQ(script.find("deb-systemd-invoke restart"), std::string::npos) << script;
    EXPECT_TRUE(EnablesOnlyWhatWasEnabled(script)) << script;
  }

  // lintian passes the package and the upload: no error, no warning, and no
  // hardening missing.
  const CommandResult lint =
      RunCommand({lintian, "-I", "--pedantic", deb, changes}, {{"LC_ALL", "C.UTF-8"}}, {}, std::chrono::seconds(200));
  EXPECT_FALSE(lint.timed_out);
  std::istringstream tags(lint.out);
  int shown = 0;
  for (std::string tag; std::getline(tags, tag);) {
    ++shown;
    EXPECT_NE(tag.rfind("E: ", 0), 0u) << tag;
    EXPECT_NE(tag.rfind("W: ", 0), 0u) << tag;
    EXPECT_EQ(tag.find("hardening-"), std::string::npos) << tag;
  }
  EXPECT_TRUE(lint.exit_code == 0 || shown > 0) << "lintian failed without a tag: " << lint.err;

  // Unpacked into a temporary root, the program, its units and its man pages work.
  TempDir root;
  ASSERT_EQ(RunCommand({dpkg_deb, "-x", deb, root.path()}, {}).exit_code, 0);
  for (const char* unit : {"gleaner.service", "gleaner-watch.service"}) {
    const std::string text = ReadText(root / (std::string("lib/systemd/system/") + unit));
    EXPECT_NE(text.find("\nExecStart=/usr/bin/gleaner"), std::string::npos) << unit << "\n" << text;
  }
  const CommandResult run = RunCommand({root / "usr/bin/gleaner", "--version"}, {});
  EXPECT_EQ(run.out.rfind("gleaner " + version + "\n", 0), 0u) << run.out << run.err;
  EXPECT_TRUE(Stripped(root / "usr/bin/gleaner"));
  const std::string man = FindProgram("man");
  if (man.empty()) GTEST_SKIP() << "man is not installed: the packaged man pages were not rendered";
  for (const char* page : kManPages) {
    const CommandResult rendered =
        RunCommand({man, "-l", root / (std::string("usr/") + page)},
                   {{"LC_ALL", "C.UTF-8"}, {"MANWIDTH", "80"}, {"MANPAGER", "cat"}, {"PAGER", "cat"}});
    EXPECT_EQ(rendered.exit_code, 0) << page << rendered.err;
    EXPECT_NE(rendered.out.find("NAME"), std::string::npos) << page << "\n" << rendered.out;
    EXPECT_NE(rendered.out.find("EXIT STATUS"), std::string::npos) << page << "\n" << rendered.out;
  }
}

}  // namespace
}  // namespace gleaner::testing
