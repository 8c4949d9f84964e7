/*
 * Tests which file system types qualify for a name watch, then takes one live watch through a
 * directory's life. The steps of the second test build on each other, because each Unchanged call
 * drains the notices queued so far.
 */
#include "platform/linux_name_watch.h"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace gleaner::platform
