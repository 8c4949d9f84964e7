// The register replaced or removed by another program while a run holds
// it: a backup restored over it, a tool that rewrites a file under a new
// name and renames it into place, a removal. Every commit goes to the file
// at the register's name, so the next run finds each message there.
//
// A run is held at a board by a lock on that board's header file, as in the
// concurrency tests.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

// Waits until the run has exported `exports` and stands in its wait for the
// next board's lock.
void HoldAt(ManyMessages& b, GleanerProcess& g, int exports) {
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == exports || !g.Running(); }, 30s));
  ASSERT_TRUE(g.Running()) << g.Output();
  std::this_thread::sleep_for(300ms);
}

TEST(RegisterReplaced, EveryMessageEndsUpInTheRegisterAtItsName) {
  struct Case {
    const char* what;
    // At board 2's wait (board 1 out) and at board 3's (board 2 out).
    std::function<void(const ManyMessages&)> at_board2, at_board3;
    int replaced;  // how often the run found another file at the name
  };
  const std::string copy_name = "GLEANER.NEW";
  const Case cases[] = {
      // An identical copy, made before board 2's commits and renamed over
      // the register after them: it removes nothing the run had written by
      // the copy, and the run's later entries must not go to the old file.
      {"an identical copy renamed over it",
       [&](const ManyMessages& b) { fs::copy_file(b.inst.register_file(), b.inst.system_file(copy_name)); },
       [&](const ManyMessages& b) { fs::rename(b.inst.system_file(copy_name), b.inst.register_file()); }, 1},
      {"removed", [](const ManyMessages& b) { fs::remove(b.inst.register_file()); }, [](const ManyMessages&) {}, 1},
      {"removed twice", [](const ManyMessages& b) { fs::remove(b.inst.register_file()); },
       [](const ManyMessages& b) { fs::remove(b.inst.register_file()); }, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManyMessages b(4, 3);
    auto board2 = std::make_unique<LockHolder>(b.HeaderFile(2));
    auto board3 = std::make_unique<LockHolder>(b.HeaderFile(3));
    GleanerProcess g(b.inst, b.Args(), "run");
    HoldAt(b, g, 3);
    c.at_board2(b);
    board2->Release();
    HoldAt(b, g, 6);
    c.at_board3(b);
    board3->Release();
    ASSERT_EQ(g.Wait(), 0) << g.Output();

    const auto all = Once({b.IndexedIds(1), b.IndexedIds(2), b.IndexedIds(3), b.IndexedIds(4)});
    EXPECT_EQ(b.Count().exports, all);
    EXPECT_EQ(b.Registered(), all) << g.Output();
    EXPECT_EQ(g.CountLines("was replaced or removed during the run"), c.replaced) << g.Output();

    // The next run finds every one of them there.
    GleanerProcess again(b.inst, b.Args(), "again");
    ASSERT_EQ(again.Wait(), 0) << again.Output();
    EXPECT_EQ(b.Count().exports, all) << again.Output();
    EXPECT_EQ(b.Registered(), all);
  }
}

}  // namespace
}  // namespace gleaner::testing
