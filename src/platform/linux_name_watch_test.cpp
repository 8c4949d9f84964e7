#include "platform/linux_name_watch.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "harness.h"

namespace gleaner::platform {
namespace {

namespace fs = std::filesystem;

TEST(NoticesEveryChange, OnlyLocalFileSystems) {
  struct Case {
    const char* what;
    std::int64_t type;
    bool local;
  };
  // A type missing from the table counts as not local, so 0x12345678 gives false just as NFS does.
  const Case cases[] = {
      {"ext4", 0xEF53, true},         {"xfs", 0x58465342, true},      {"btrfs", 0x9123683E, true},
      {"tmpfs", 0x01021994, true},    {"vfat", 0x4D44, true},         {"nfs", 0x6969, false},
      {"smb", 0x517B, false},         {"cifs", 0xFF534D42, false},    {"smb2", 0xFE534D42, false},
      {"fuse", 0x65735546, false},    {"9p", 0x01021997, false},      {"ceph", 0x00C36400, false},
      {"overlay", 0x794C7630, false}, {"unknown", 0x12345678, false},
  };
  for (const Case& c : cases) EXPECT_EQ(NoticesEveryChange(c.type), c.local) << c.what;
}

// A directory removed or moved away proves nothing any more, for good.
TEST(LinuxNameWatch, ADirectoryGoneProvesNothing) {
  testing::TempDir dir;
  const std::string out = dir.path() + "/OUT";
  fs::create_directory(out);
  std::unique_ptr<NameWatch> watch = WatchHostNames(out, "*.MSG");
  ASSERT_NE(watch, nullptr);  // the test directory is on a local disk
  EXPECT_TRUE(watch->Unchanged());
  // Expect cancels one create notice for this name; the write that follows sends nothing, as the
  // watch does not ask for modify events.
  watch->Expect("2.MSG");
  std::ofstream(out + "/2.MSG") << "x";
  EXPECT_TRUE(watch->Unchanged());
  fs::rename(out, dir.path() + "/MOVED");
  EXPECT_FALSE(watch->Unchanged());
  // No new notice is needed here: the move set lost_, which is never cleared.
  EXPECT_FALSE(watch->Unchanged());
  // statfs fails on the absent path, so null comes back before any inotify descriptor is opened.
  EXPECT_EQ(WatchHostNames(dir.path() + "/MISSING", "*.MSG"), nullptr);
}

// The watch is on the directory the path led to when it began: where the
// path leads to another directory now, with no notice from the one watched
// (a directory above it moved, a link changed), the watch proves nothing
// any more, for good.
TEST(LinuxNameWatch, APathLeadingElsewhereProvesNothing) {
  struct Case {
    const char* what;
    void (*change)(const std::string& root);
  };
  const Case cases[] = {
      {"a directory above moved, another made in its place",
       [](const std::string& root) {
         fs::rename(root + "/BBS", root + "/OLD");
         fs::create_directories(root + "/BBS/OUT");
       }},
      {"the link on the way changed",
       [](const std::string& root) {
         fs::create_directories(root + "/OTHER/OUT");
         fs::remove(root + "/LINK");
         fs::create_directory_symlink(root + "/OTHER", root + "/LINK");
       }},
      {"the path gone", [](const std::string& root) { fs::rename(root + "/BBS", root + "/OLD"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::TempDir dir;
    const std::string root = dir.path();
    fs::create_directories(root + "/BBS/OUT");
    fs::create_directory_symlink(root + "/BBS", root + "/LINK");
    std::unique_ptr<NameWatch> watch = WatchHostNames(root + "/LINK/OUT", "*.MSG");
    ASSERT_NE(watch, nullptr);
    EXPECT_TRUE(watch->Unchanged());
    c.change(root);
    EXPECT_FALSE(watch->Unchanged());
    EXPECT_FALSE(watch->Unchanged());
  }
}

// A file system mounted over the output directory sends the watched
// directory no notice at all. In a mount namespace of its own, so that
// nothing outside the test sees the mount; where none can be made (no
// privilege), there is nothing to show.
TEST(LinuxNameWatch, AFileSystemMountedOverThePathProvesNothing) {
  testing::TempDir dir;
  const std::string out = dir.path() + "/OUT";
  fs::create_directory(out);
  constexpr int kCannot = 77;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) _exit(kCannot);
    std::unique_ptr<NameWatch> watch = WatchHostNames(out, "*.MSG");
    if (watch == nullptr || !watch->Unchanged()) _exit(1);
    if (mount("gleaner-test", out.c_str(), "tmpfs", 0, nullptr) != 0) _exit(kCannot);
    const bool first = watch->Unchanged();
    const bool later = watch->Unchanged();
    _exit(first ? 2 : later ? 3 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kCannot) GTEST_SKIP() << "no mount namespace can be made here";
  EXPECT_EQ(WEXITSTATUS(status), 0) << "1: no proof before the mount, 2: a proof after it, 3: a proof later";
}

}  // namespace
}  // namespace gleaner::platform
