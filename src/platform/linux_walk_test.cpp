// The walk by descriptor, both ways it walks (openat2 in one call, and
// component by component): the links it follows and refuses, chains and
// loops of links, and a component flipped under it while it walks.
#include "platform/linux_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>  // renameat2
#include <fstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/linux_file_system.h"

namespace gleaner::platform::host_walk {
namespace {

using testing::TempDir;

constexpr uid_t kOther = 65534;  // nobody: neither root nor the process

void Put(const std::string& path, const std::string& content) { std::ofstream(path, std::ios::binary) << content; }

std::string ReadAll(int fd) {
  std::string s;
  char buf[256];
  for (ssize_t n; (n = pread(fd, buf, sizeof buf, static_cast<off_t>(s.size()))) > 0;)
    s.append(buf, static_cast<std::size_t>(n));
  return s;
}

// A symbolic link at `link` to `target`, owned by `uid` where the process may give it away.
void Link(const std::string& target, const std::string& link, uid_t uid) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  if (geteuid() == 0) {
    ASSERT_EQ(lchown(link.c_str(), uid, uid), 0) << link;
  }
}

class WalkTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override { UseOpenat2(GetParam()); }
  void TearDown() override { UseOpenat2(true); }
  TempDir tmp_;
};

// What a walk of `path` and an open of `name` in it give: the file's text, or "errno N", with the refusal's path.
struct Outcome {
  std::string got;
  std::string refused_at;
};
Outcome WalkAndRead(const std::string& path, const std::string& name) {
  DirectoryRef dir;
  Stop stop;
  if (int err = OpenDirectory(RealLinuxCalls(), path, dir, stop))
    return {"errno " + std::to_string(err), stop.refusal.path};
  int fd = -1;
  struct stat st {};
  host_links::Refusal refusal;
  if (int err = OpenInDirectory(*dir, name, O_RDONLY | O_NONBLOCK, false, fd, st, refusal))
    return {"errno " + std::to_string(err), refusal.path};
  Outcome o{ReadAll(fd), {}};
  close(fd);
  return o;
}

TEST_P(WalkTest, LinksAreFollowedOnlyUnderTheRuleWhereverTheyLie) {
  const bool root = geteuid() == 0;
  ASSERT_EQ(mkdir((tmp_ / "base").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "base/AREA1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "secret").c_str(), 0700), 0);
  Put(tmp_ / "base/AREA1/MT.BBS", "own");
  Put(tmp_ / "secret/MT.BBS", "secret");
  ASSERT_EQ(mkdir((tmp_ / "theirs").c_str(), 0755), 0);
  Put(tmp_ / "theirs/MT.BBS", "theirs");
  if (root) {
    ASSERT_EQ(chown((tmp_ / "theirs").c_str(), kOther, kOther), 0);
  }

  Link("AREA1", tmp_ / "base/OWN", 0);                             // relative, from the link's directory
  Link("../base/OWN", tmp_ / "base/CHAIN", 0);                     // a link to a link
  Link(tmp_ / "secret", tmp_ / "base/PLANTED", kOther);            // another user's, to root's
  Link("PLANTED", tmp_ / "base/VIA", 0);                           // root's link to a refused one
  Link(tmp_ / "theirs", tmp_ / "base/THEIRS", kOther);             // its owner's own directory
  Link(tmp_ / "secret/MT.BBS", tmp_ / "base/AREA1/FILE", kOther);  // a final link, refused
  Link("LOOP", tmp_ / "base/LOOP", 0);
  Link("missing", tmp_ / "base/DANGLING", 0);

  struct Case {
    const char* dir;
    const char* name;
    std::string got;
    std::string refused_at;  // relative to tmp_; empty when nothing is refused
    bool needs_root;
  };
  const std::string eloop = "errno " + std::to_string(ELOOP);
  const std::string enoent = "errno " + std::to_string(ENOENT);
  const Case cases[] = {
      {"base/AREA1", "MT.BBS", "own", "", false},
      {"base/OWN", "MT.BBS", "own", "", false},
      {"base/CHAIN", "MT.BBS", "own", "", false},
      {"base/THEIRS", "MT.BBS", "theirs", "", true},
      {"base/PLANTED", "MT.BBS", eloop, "base/PLANTED", true},
      {"base/VIA", "MT.BBS", eloop, "base/PLANTED", true},
      {"base/AREA1", "FILE", eloop, "base/AREA1/FILE", true},
      {"base/LOOP", "MT.BBS", eloop, "", false},
      {"base/DANGLING", "MT.BBS", enoent, "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.dir + std::string("/") + c.name);
    if (c.needs_root && !root) continue;  // the links are the process's own otherwise
    const Outcome o = WalkAndRead(tmp_ / c.dir, c.name);
    EXPECT_EQ(o.got, c.got);
    EXPECT_EQ(o.refused_at, c.refused_at.empty() ? "" : tmp_ / c.refused_at);
  }

  // What is written is never reached through a final link, whoever owns it.
  DirectoryRef dir;
  Stop stop;
  ASSERT_EQ(OpenDirectory(RealLinuxCalls(), tmp_ / "base", dir, stop), 0);
  EXPECT_EQ(dir->path, tmp_ / "base");
  int fd = -1;
  struct stat st {};
  host_links::Refusal refusal;
  EXPECT_EQ(OpenInDirectory(*dir, "OWN", O_WRONLY, true, fd, st, refusal), ELOOP);
  EXPECT_NE(refusal.why.find("symbolic link"), std::string::npos) << refusal.why;
}

// A middle component flipped with another user's link to a private
// directory, as fast as the kernel can exchange them: every walk opens the
// directory it was given or stops, and never reads a byte of the private one.
TEST_P(WalkTest, AComponentFlippedMeanwhileNeverLeadsElsewhere) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to plant another user's link";
  ASSERT_EQ(mkdir((tmp_ / "AREA1").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "AREA1/SUB").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp_ / "private").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((tmp_ / "private/SUB").c_str(), 0700), 0);
  Put(tmp_ / "AREA1/SUB/MT.BBS", "own");
  Put(tmp_ / "private/SUB/MT.BBS", "private");
  Link(tmp_ / "private", tmp_ / "FLIP", kOther);

  const pid_t flipper = fork();
  if (flipper == 0) {
    const std::string a = tmp_ / "AREA1", b = tmp_ / "FLIP";
    for (;;) renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
  }
  ASSERT_GT(flipper, 0);
  int opened = 0, stopped = 0;
  for (int i = 0; i < 20000; ++i) {
    const Outcome o = WalkAndRead(tmp_ / "AREA1/SUB", "MT.BBS");
    ASSERT_NE(o.got, "private") << "walk " << i;
    if (o.got == "own") ++opened;
    else ++stopped;
  }
  kill(flipper, SIGKILL);
  waitpid(flipper, nullptr, 0);
  // The flips really met the walks: some walks stopped at the planted link.
  EXPECT_GT(stopped, 0);
  EXPECT_GT(opened, 0);
}

INSTANTIATE_TEST_SUITE_P(Walk, WalkTest, ::testing::Bool(), [](const ::testing::TestParamInfo<bool>& info) {
  return info.param ? "Openat2" : "ComponentByComponent";
});

// Out of descriptors (ulimit -n), an open or a walk gives 4, and the Linux
// line names the limit: the file is there, only no descriptor was left.
TEST(WalkLimits, OutOfDescriptorsTheLinuxLineSaysSo) {
  TempDir tmp;
  ASSERT_EQ(mkdir((tmp / "HELD").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((tmp / "FRESH").c_str(), 0755), 0);
  Put(tmp / "HELD/A.TXT", "a");
  Put(tmp / "FRESH/B.TXT", "b");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    LinuxFileSystem fs(DriveMap{{'X', tmp.path()}});
    std::string report;
    Handle h = kNoHandle;
    if (fs.Open("X:\\HELD\\A.TXT", open_mode::kReadDenyNone, h) != dos::kOk) report += "no first open;";
    fs.Close(h);
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    limit.rlim_cur = 64;
    setrlimit(RLIMIT_NOFILE, &limit);
    std::vector<int> spent;
    for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) != -1;) spent.push_back(fd);
    struct Probe {
      const char* name;
      bool write;
    };
    for (const Probe p :
         {Probe{"X:\\HELD\\A.TXT", false}, Probe{"X:\\FRESH\\B.TXT", false}, Probe{"X:\\HELD\\", true}}) {
      std::string temp;
      const int rc = p.write ? fs.CreateTemporary(p.name, h, temp) : fs.Open(p.name, open_mode::kReadDenyNone, h);
      report += std::string(p.name) + " " + std::to_string(rc) + " " + fs.HostPathOf(p.name, p.write).reason + ";";
    }
    const ssize_t n = write(fds[1], report.data(), report.size());
    _exit(n == static_cast<ssize_t>(report.size()) ? 0 : 1);
  }
  close(fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  ASSERT_EQ(waitpid(child, nullptr, 0), child);
  EXPECT_EQ(got,
            "X:\\HELD\\A.TXT 4 Too many open files;X:\\FRESH\\B.TXT 4 Too many open files;"
            "X:\\HELD\\ 4 Too many open files;");
}

}  // namespace
}  // namespace gleaner::platform::host_walk
