// The link and owner rules on a real disk, as a root cron run meets them:
// links another user planted, a drop-box directory, files a root run creates.
#include "platform/linux_links.h"

#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>

#include "harness.h"
#include "platform/linux_file_system.h"

namespace gleaner::platform {
namespace {

using testing::TempDir;

constexpr uid_t kOther = 65534;  // nobody: a user who is neither root nor the process

void Put(const std::string& path, const std::string& content, mode_t mode = 0644) {
  std::ofstream(path, std::ios::binary) << content;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

std::string Content(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A symbolic link at `link` to `target`, owned by `uid` (lchown, as root).
void LinkOwnedBy(const std::string& target, const std::string& link, uid_t uid) {
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0) << link;
  ASSERT_EQ(lchown(link.c_str(), uid, uid), 0) << link;
}

// Runs `body` in a child process as user and group `uid` (setresuid, as a
// sysop's `setpriv` would); what it returns comes back as text.
std::string RunAs(uid_t uid, const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(pipe_fds[0]);
    std::string out = "could not become the user";
    if (setgroups(0, nullptr) == 0 && setresgid(uid, uid, uid) == 0 && setresuid(uid, uid, uid) == 0) out = body();
    const ssize_t written = write(pipe_fds[1], out.data(), out.size());
    _exit(written == static_cast<ssize_t>(out.size()) ? 0 : 1);
  }
  close(pipe_fds[1]);
  std::string got;
  char buf[512];
  for (ssize_t n; (n = read(pipe_fds[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<std::size_t>(n));
  close(pipe_fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

class LinuxLinksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp_.path().empty());
    ASSERT_EQ(chmod(tmp_.path().c_str(), 0755), 0);  // other users may pass through
  }
  TempDir tmp_;
  LinuxFileSystem fs_{DriveMap{{'C', "/"}, {'X', tmp_.path()}}};
};

// The register (every file opened for writing) is never reached through a
// link: a symbolic link or a second hard link to another file is refused
// (5, no wait cures it), the file it leads to gets no byte, and the Linux
// line names the link and why.
TEST_F(LinuxLinksTest, WhatIsWrittenIsNeverReachedThroughALink) {
  Put(tmp_ / "passwd", "root:x:0:0\n");
  ASSERT_EQ(symlink((tmp_ / "passwd").c_str(), (tmp_ / "GLEANER.DUP").c_str()), 0);
  ASSERT_EQ(link((tmp_ / "passwd").c_str(), (tmp_ / "HARD.DUP").c_str()), 0);
  Put(tmp_ / "OWN.DUP", "");

  struct Case {
    const char* name;
    std::string why;
  };
  for (const Case& c : {Case{"X:\\GLEANER.DUP", "symbolic link"}, Case{"X:\\HARD.DUP", "hard links"}}) {
    SCOPED_TRACE(c.name);
    for (std::uint8_t mode : {open_mode::kReadWriteDenyAll, open_mode::kWriteDenyAll, open_mode::kReadWriteDenyNone}) {
      Handle h = kNoHandle;
      EXPECT_EQ(fs_.Open(c.name, mode, h), dos::kAccessRefused) << int(mode);
      EXPECT_EQ(h, kNoHandle);
    }
    const HostPath where = fs_.HostPathOf(c.name, true);
    EXPECT_NE(where.reason.find(c.why), std::string::npos) << where.reason;
    EXPECT_EQ(where.path.substr(where.path.rfind('/') + 1), std::string(c.name).substr(3));
  }
  EXPECT_EQ(Content(tmp_ / "passwd"), "root:x:0:0\n");
  // Reading a file that has another name is no danger; a file of one name opens.
  Handle h = kNoHandle;
  ASSERT_EQ(fs_.Open("X:\\HARD.DUP", open_mode::kReadDenyNone, h), dos::kOk);
  fs_.Close(h);
  ASSERT_EQ(fs_.Open("X:\\OWN.DUP", open_mode::kReadWriteDenyAll, h), dos::kOk);
  fs_.Close(h);
  EXPECT_EQ(fs_.HostPathOf("X:\\OWN.DUP", true).reason, "");
}

// fs.protected_symlinks, applied to every file and directory: a link is
// followed when it is the process's user's or root's, or its owner owns what
// it points to. A link another user planted to a root-only file is refused.
TEST_F(LinuxLinksTest, ALinkOfAnotherUserToAFileItDoesNotOwnIsNotFollowed) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  Put(tmp_ / "shadow", "root only\n", 0600);
  Put(tmp_ / "theirs", "nobody's text\n");
  ASSERT_EQ(chown((tmp_ / "theirs").c_str(), kOther, kOther), 0);
  ASSERT_EQ(mkdir((tmp_ / "etc").c_str(), 0755), 0);
  Put(tmp_ / "etc/FILE.TXT", "root's directory\n");
  ASSERT_EQ(mkdir((tmp_ / "moved").c_str(), 0755), 0);
  Put(tmp_ / "moved/MT00001.BBS", "the sysop's own base\n");

  LinkOwnedBy(tmp_ / "shadow", tmp_ / "MT00002.BBS", kOther);  // planted
  LinkOwnedBy(tmp_ / "theirs", tmp_ / "MT00003.BBS", kOther);  // its owner's own file
  LinkOwnedBy(tmp_ / "shadow", tmp_ / "MT00004.BBS", 0);       // root's link
  LinkOwnedBy(tmp_ / "etc", tmp_ / "AREA2", kOther);           // a planted directory
  LinkOwnedBy(tmp_ / "moved", tmp_ / "AREA1", 0);              // a base moved and linked back

  std::string content;
  auto read = [&](std::string_view name) {
    Handle h = kNoHandle;
    const int rc = fs_.Open(name, open_mode::kReadDenyNone, h);
    if (rc != dos::kOk) return rc;
    char buf[64];
    std::size_t done = 0;
    fs_.Read(h, buf, sizeof buf, done);
    content.assign(buf, done);
    fs_.Close(h);
    return rc;
  };
  EXPECT_EQ(read("X:\\MT00002.BBS"), dos::kAccessRefused);
  const HostPath why = fs_.HostPathOf("X:\\MT00002.BBS", false);
  EXPECT_EQ(why.path, tmp_ / "MT00002.BBS");
  EXPECT_NE(why.reason.find("symbolic link of user nobody (65534) to a file of user root (0)"), std::string::npos)
      << why.reason;
  EXPECT_EQ(read("X:\\AREA2\\FILE.TXT"), dos::kAccessRefused);
  EXPECT_EQ(fs_.HostPathOf("X:\\AREA2\\FILE.TXT", false).path, tmp_ / "AREA2");
  std::vector<FindEntry> found;
  EXPECT_EQ(fs_.Find("X:\\AREA2\\*.*", attr::kAnyFile, found), dos::kAccessRefused);

  ASSERT_EQ(read("X:\\MT00003.BBS"), dos::kOk);
  EXPECT_EQ(content, "nobody's text\n");
  ASSERT_EQ(read("X:\\MT00004.BBS"), dos::kOk);
  EXPECT_EQ(content, "root only\n");
  ASSERT_EQ(read("X:\\AREA1\\MT00001.BBS"), dos::kOk);
  EXPECT_EQ(content, "the sysop's own base\n");

  // The same rule for the user the link belongs to: nobody follows its own link.
  const std::string as_nobody = RunAs(kOther, [&] {
    LinuxFileSystem fs(DriveMap{{'X', tmp_.path()}});
    Handle h = kNoHandle;
    return std::to_string(fs.Open("X:\\MT00003.BBS", open_mode::kReadDenyNone, h));
  });
  EXPECT_EQ(as_nobody, "0");
}

// A drop box (mode 1733: others may create, not list) cannot be opened for
// its flush by the BBS user: the names are made durable through a file of
// ours there, and with none the flush fails instead of passing as done.
TEST_F(LinuxLinksTest, AFlushThatCannotOpenItsDirectoryIsMadeAnotherWayOrFails) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run a child as another user";
  ASSERT_EQ(mkdir((tmp_ / "drop").c_str(), 0755), 0);
  ASSERT_EQ(chmod((tmp_ / "drop").c_str(), 01733), 0);
  const std::string got = RunAs(kOther, [&] {
    LinuxFileSystem fs(DriveMap{{'X', tmp_.path()}});
    std::string out = std::to_string(fs.SyncDirectory("X:\\DROP\\"));  // nothing of ours there yet
    Handle h = kNoHandle;
    std::string temp;
    out += " " + std::to_string(fs.CreateTemporary("X:\\DROP\\", h, temp));
    std::size_t done = 0;
    fs.Write(h, "msg", 3, done);
    fs.Sync(h);
    fs.Close(h);
    out += " " + std::to_string(fs.LinkNew(temp, "X:\\DROP\\2.MSG"));
    out += " " + std::to_string(fs.Erase(temp));
    out += " " + std::to_string(fs.SyncDirectory("X:\\DROP\\"));
    return out;
  });
  EXPECT_EQ(got, std::to_string(dos::kAccessRefused) + " 0 0 0 0");
  EXPECT_EQ(Content(tmp_ / "drop/2.MSG"), "msg");
}

// A root run's new files (the register through its helper name, stored
// messages) take their directory's owner and group, so that the BBS user's
// later runs can write them.
TEST_F(LinuxLinksTest, FilesARootRunCreatesBelongToTheirDirectorysOwner) {
  if (geteuid() != 0) GTEST_SKIP() << "only a root run changes owners";
  ASSERT_EQ(mkdir((tmp_ / "ezy").c_str(), 0755), 0);
  ASSERT_EQ(chown((tmp_ / "ezy").c_str(), kOther, kOther), 0);
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\EZY\\", h, temp), dos::kOk);
  fs_.Close(h);
  ASSERT_EQ(fs_.LinkNew(temp, "X:\\EZY\\GLEANER.DUP"), dos::kOk);
  ASSERT_EQ(fs_.Erase(temp), dos::kOk);
  struct stat st {};
  ASSERT_EQ(stat((tmp_ / "ezy/GLEANER.DUP").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, kOther);
  EXPECT_EQ(st.st_gid, kOther);

  const std::string as_bbs = RunAs(kOther, [&] {
    LinuxFileSystem fs(DriveMap{{'X', tmp_.path()}});
    Handle rw = kNoHandle;
    const int rc = fs.Open("X:\\EZY\\GLEANER.DUP", open_mode::kReadWriteDenyAll, rw);
    std::size_t done = 0;
    if (rc == dos::kOk) fs.Write(rw, "abcd", 4, done);
    return std::to_string(rc) + " " + std::to_string(done);
  });
  EXPECT_EQ(as_bbs, "0 4");
}

}  // namespace
}  // namespace gleaner::platform
