#include "export/run_lock_file.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "support/text.h"
#include "testing/fake_process.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::exporting {
namespace {

using namespace platform;

// The memory double as a share whose locks may stay on one machine.
class ShareFiles : public FileSystemWrapper {
 public:
  explicit ShareFiles(FileSystem& target) : FileSystemWrapper(target) {}
  bool LocksMayStayHere(std::string_view) override { return on_share; }
  bool on_share = true;
};

struct RunLockFileTest : ::testing::Test {
  MemoryFileSystem memory;
  ShareFiles files{memory};
  FakeProcess process;
  QueuedKeys keys;
  Console console{nullptr, keys};
  Platform p{files, process, console};
  const std::string reg = "X:\\EZY\\GLEANER.DUP";
  const std::string lock = "X:\\EZY\\GLEANER.RUN";
  RunLockFileTest() { memory.MakeDirectory("X:\\EZY"); }
};

TEST_F(RunLockFileTest, ARunOnAShareHoldsAFileThatNamesItUntilItLetsGo) {
  RunLockFile run;
  ASSERT_TRUE(run.Take(p, reg));
  EXPECT_TRUE(run.Held());
  EXPECT_EQ(memory.GetText(lock), "host=here\nboot=boot-1\npid=100\nstarted=5\n");
  run.Release();
  EXPECT_EQ(memory.GetText(lock), std::nullopt);
  EXPECT_TRUE(process.Sleeps().empty());

  // On a local disk the register's own lock is enough: no file.
  files.on_share = false;
  ASSERT_TRUE(run.Take(p, reg));
  EXPECT_FALSE(run.Held());
  EXPECT_EQ(memory.GetText(lock), std::nullopt);
}

TEST_F(RunLockFileTest, OneLeftByAGoneRunOfThisBootGoesAtOnceOthersAreWaitedFor) {
  // Process 42 of this boot no longer runs (it was killed): taken at once.
  memory.PutFile(lock, "host=here\nboot=boot-1\npid=42\nstarted=7\n");
  RunLockFile run;
  ASSERT_TRUE(run.Take(p, reg));
  EXPECT_TRUE(process.Sleeps().empty());
  EXPECT_EQ(memory.GetText(lock), "host=here\nboot=boot-1\npid=100\nstarted=5\n");
  run.Release();

  // A run of another machine: waited for, named in the wait line, until it
  // lets go.
  memory.PutFile(lock, "host=node2\nboot=b\npid=42\nstarted=7\n");
  std::string during;
  // The other run's file goes after two waits.
  process.SetSleepHook([&](int) {
    during = TrimRight(console.Screen().RowText(1));
    if (process.Sleeps().size() == 2) files.EraseExact(lock);
  });
  ASSERT_TRUE(run.Take(p, reg));
  EXPECT_EQ(process.Sleeps().size(), 2u);
  EXPECT_EQ(during, "\xFE Waiting for X:\\EZY\\GLEANER.RUN: run on node2, pid 42 (ESC gives up)");
  EXPECT_TRUE(run.Held());
  run.Release();

  // A live process of this boot holds it: waited for too; ESC gives up.
  process.SetRunning(43, 9);
  memory.PutFile(lock, "host=here\nboot=boot-1\npid=43\nstarted=9\n");
  process.SetSleepHook([&](int) { keys.Push(27); });
  EXPECT_FALSE(run.Take(p, reg));
  EXPECT_FALSE(run.Held());
  EXPECT_EQ(memory.GetText(lock), "host=here\nboot=boot-1\npid=43\nstarted=9\n");
}

}  // namespace
}  // namespace gleaner::exporting
