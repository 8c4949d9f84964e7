// Temporaries made as files without a name: what the program's conventions
// make stored messages and the register as, on a file system that can.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/dos_conventions.h"
#include "platform/linux_file_system.h"

namespace gleaner::platform {
namespace {

using testing::ListDir;
using testing::TempDir;

std::string Contents(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The ways an unnamed file may be given its name.
struct Ways {
  const char* what;
  bool by_descriptor;
  bool through_proc;
};
constexpr Ways kEveryWay[] = {
    {"all ways open", true, true},
    {"through /proc alone", false, true},
    {"neither: copied to a named file", false, false},
};

LinuxFileSystem::Conventions Unnamed(const Ways& w = kEveryWay[0]) {
  LinuxFileSystem::Conventions c;
  c.unnamed_temporaries = true;
  c.link_by_descriptor = w.by_descriptor;
  c.link_through_proc = w.through_proc;
  return c;
}

// Writes `text` to a new temporary in `dir` and closes its handle.
std::string Written(LinuxFileSystem& fs, std::string_view dir, const std::string& text) {
  Handle h = kNoHandle;
  std::string temp;
  EXPECT_EQ(fs.CreateTemporary(dir, h, temp), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(fs.Write(h, text.data(), text.size(), done), dos::kOk);
  EXPECT_EQ(fs.Sync(h), dos::kOk);
  EXPECT_EQ(fs.Close(h), dos::kOk);
  return temp;
}

// The whole life of one: nothing to see until it has its name, a taken name
// refused, the name given once, nothing left behind.
void LinksOnceAndLeavesNothing(const std::string& root, const Ways& ways) {
  SCOPED_TRACE(ways.what);
  std::ofstream(root + "/1.MSG") << "theirs";
  LinuxFileSystem fs(DriveMap{{'X', root}}, Unnamed(ways));
  const std::string temp = Written(fs, "X:\\", "message");
  EXPECT_TRUE(temp.starts_with("X:\\.gleaner-")) << temp;
  EXPECT_EQ(ListDir(root), (std::vector<std::string>{"1.MSG"}));  // written, and still without a name

  EXPECT_EQ(fs.LinkNew(temp, "X:\\1.MSG", true), dos::kFileExists);
  EXPECT_EQ(Contents(root + "/1.MSG"), "theirs");
  EXPECT_EQ(fs.LinkNew(temp, "X:\\1.msg"), dos::kFileExists);  // a case variant is the same name
  ASSERT_EQ(fs.LinkNew(temp, "X:\\2.MSG", true), dos::kOk);
  EXPECT_EQ(fs.Erase(temp), dos::kOk);
  EXPECT_EQ(fs.Erase(temp), dos::kFileNotFound);
  EXPECT_EQ(ListDir(root), (std::vector<std::string>{"1.MSG", "2.MSG"}));
  EXPECT_EQ(Contents(root + "/2.MSG"), "message");
  struct stat st {};
  ASSERT_EQ(stat((root + "/2.MSG").c_str(), &st), 0);
  EXPECT_EQ(st.st_nlink, 1u);
  EXPECT_EQ(st.st_mode & 0133, 0u);  // 0644 at most: no execute bits that would read as hidden/system

  // By LinkNew, as the register is made, into a directory below.
  std::filesystem::create_directory(root + "/ezy");
  const std::string reg = Written(fs, "X:\\EZY", "");
  ASSERT_EQ(fs.LinkNew(reg, "X:\\EZY\\GLEANER.DUP"), dos::kOk);
  EXPECT_EQ(fs.Erase(reg), dos::kOk);
  EXPECT_EQ(ListDir(root + "/ezy"), (std::vector<std::string>{"GLEANER.DUP"}));

  // Given up before its link, whichever goes first, handle or name.
  const std::string dropped = Written(fs, "X:\\", "half");
  EXPECT_EQ(fs.Erase(dropped), dos::kOk);
  Handle h = kNoHandle;
  std::string open_one;
  ASSERT_EQ(fs.CreateTemporary("X:\\", h, open_one), dos::kOk);
  EXPECT_EQ(fs.Erase(open_one), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(fs.Write(h, "x", 1, done), dos::kOk);  // the handle stays the caller's to close
  EXPECT_EQ(fs.Close(h), dos::kOk);
  EXPECT_EQ(ListDir(root), (std::vector<std::string>{"1.MSG", "2.MSG", "ezy"}));
  EXPECT_EQ(ListDir(root + "/ezy"), (std::vector<std::string>{"GLEANER.DUP"}));
}

TEST(UnnamedTemporaries, LinkOnceAndLeaveNothing) {
  for (const Ways& ways : kEveryWay) {
    TempDir dir;
    LinksOnceAndLeavesNothing(dir.path(), ways);
  }
}

// A user without the right to link a descriptor: the file gets its name
// another way, and the files a root run makes belong to the directory's owner.
TEST(UnnamedTemporaries, AsAnotherUserAndAsRootOverItsDirectory) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to become another user";
  TempDir dir;
  const std::string root = dir / "box";
  ASSERT_EQ(chmod(dir.path().c_str(), 0755), 0);
  ASSERT_EQ(mkdir(root.c_str(), 0755), 0);
  ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    if (setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0) _exit(3);
    for (const Ways& ways : kEveryWay) {
      const std::string each = root + "/" + std::to_string(&ways - kEveryWay);
      if (mkdir(each.c_str(), 0755) != 0) _exit(4);
      LinksOnceAndLeavesNothing(each, ways);
    }
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the checks failed as uid 65534";

  LinuxFileSystem fs(DriveMap{{'X', root}}, Unnamed());
  const std::string temp = Written(fs, "X:\\", "root's");
  ASSERT_EQ(fs.LinkNew(temp, "X:\\3.MSG", true), dos::kOk);
  EXPECT_EQ(fs.Erase(temp), dos::kOk);
  struct stat st {};
  ASSERT_EQ(stat((root + "/3.MSG").c_str(), &st), 0);
  EXPECT_EQ(Contents(root + "/3.MSG"), "root's");
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
}

}  // namespace
}  // namespace gleaner::platform
