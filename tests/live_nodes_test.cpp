// EzyCom nodes at work on the files a run has open: nodes in dosemu2, whose
// record locks are OFD locks at the DOS offsets and whose opens show their
// sharing mode as 1-byte locks above 4 GiB, and Samba clients, whose
// oplocks are leases on the server. Each node is another process
// (node_process.h), so that its locks and leases meet the run's opens.
//
// A run is held at a known point by a whole-file lock on a board file, as in
// the concurrency tests: it waits at that board's open in 500 ms steps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "ezycom/records.h"
#include "node_process.h"
#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
constexpr off_t kIndexRecord = ezycom::fast_index::kSize;
constexpr off_t kHeaderRecord = ezycom::message_header::kSize;

// The transcript's line for a wait at the file the run names `dos_name`.
std::string WaitLine(const std::string& dos_name) {
  return "\xE2\x96\xA0 Waiting for " + dos_name + ": in use by another program (ESC gives up)";
}

// Whether process `pid` has the host file `path` open.
bool HoldsOpen(pid_t pid, const std::string& path) {
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    std::error_code ec;
    if (fs::read_symlink(fds + "/" + fd, ec) == fs::path(path)) return true;
  }
  return false;
}

std::map<std::string, int> All(const ManyMessages& b) {
  std::vector<std::vector<std::string>> ids;
  for (int board = 1; board <= b.boards; ++board) ids.push_back(b.IndexedIds(board));
  return Once(ids);
}

std::map<std::string, int> NoExports() { return {}; }

void ExpectEveryMessageOnce(const ManyMessages& b) {
  const ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, All(b));
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), All(b));
}

// A run held by a node: it has exported `before` and goes no further while
// it waits, retry after retry. (A log gets the wait's line only once its
// row leaves the screen, so the transcript shows it at the end.)
void ExpectHeldAfter(GleanerProcess& g, const ManyMessages& b, const std::map<std::string, int>& before) {
  ASSERT_TRUE(WaitUntil([&] { return b.Count().exports == before || !g.Running(); }, 30s))
      << "exported " << ::testing::PrintToString(b.Count().exports) << "\n"
      << g.Output();
  std::this_thread::sleep_for(1200ms);
  ASSERT_TRUE(g.Running()) << "the run did not wait:\n" << g.Output();
  EXPECT_EQ(b.Count().exports, before);
}

std::string LockType(short type) {
  switch (type) {
    case F_RDLCK: return "shared";
    case F_WRLCK: return "exclusive";
    case F_UNLCK: return "none";
    default: return std::to_string(type);
  }
}

TEST(LiveNodes, ANodeLocksAnyRecordOfTheFilesARunHasOpenAndSeesTheRunOnlyAbove4GiB) {
  ManyMessages b(2, 5);
  // Held at board 2's text file: the run has the fast index and board 2's
  // header file open.
  LockHolder text2(b.inst.board_file(2, 'T'));
  GleanerProcess g(b.inst, b.Args(), "run");
  ASSERT_TRUE(
      WaitUntil([&] { return (b.Count().total == 5 && HoldsOpen(g.Pid(), b.HeaderFile(2))) || !g.Running(); }, 30s));
  ASSERT_TRUE(g.Running()) << g.Output();
  ASSERT_TRUE(HoldsOpen(g.Pid(), b.inst.fast_index()));

  using File = std::pair<std::string, off_t>;  // a file and its record size
  for (const auto& [path, record] :
       std::vector<File>{{b.inst.fast_index(), kIndexRecord}, {b.HeaderFile(2), kHeaderRecord}}) {
    SCOPED_TRACE(path);
    NodeProcess node(path);
    // A node updating the third record locks it, as it does before every write.
    EXPECT_EQ(node.Lock(F_WRLCK, 2 * record, record), 0);
    EXPECT_EQ(node.Lock(F_UNLCK, 2 * record, record), 0);
    // Every byte a DOS program can address is free: the file and beyond.
    const NodeProcess::Found dos = node.Probe(F_WRLCK, 0, kShareSlots);
    EXPECT_EQ(dos.error, 0);
    EXPECT_EQ(LockType(dos.type), "none") << "a lock at " << dos.start << ", " << dos.length << " bytes";
    // Above them the run's open shows as dosemu2 shows one: read access, a
    // sharing mode that denies nothing, so that a node's open that denies
    // reading is refused and every other is not.
    for (ShareSlot slot :
         {kSlotCompatibility, kSlotSharing, kSlotDeniesRead, kSlotDeniesWrite, kSlotReads, kSlotWrites}) {
      const NodeProcess::Found found = node.Probe(F_WRLCK, kShareSlots + slot, 1);
      EXPECT_EQ(found.error, 0);
      EXPECT_EQ(LockType(found.type), slot == kSlotSharing || slot == kSlotReads ? "shared" : "none")
          << "slot " << slot;
    }
  }
  text2.Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();
  ExpectEveryMessageOnce(b);
}

TEST(LiveNodes, ANodesOpenThatRefusesTheRunsHoldsTheRunAtItsOpenUntilItCloses) {
  // The run reads, denying nothing: an open denying reading refuses it, as a
  // compatibility-mode open does; one that denies only writing does not.
  struct Case {
    std::string what;
    bool fast_index;  // else board 2's header file
    std::vector<ShareSlot> slots;
    bool waits;
  };
  const std::vector<Case> cases = {
      {"the fast index, read-write denying both",
       true,
       {kSlotSharing, kSlotDeniesRead, kSlotDeniesWrite, kSlotReads, kSlotWrites},
       true},
      {"board 2's header file in compatibility mode", false, {kSlotCompatibility, kSlotReads, kSlotWrites}, true},
      {"the fast index, read-write denying writing",
       true,
       {kSlotSharing, kSlotDeniesWrite, kSlotReads, kSlotWrites},
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ManyMessages b(2, 5);
    const std::string path = k.fast_index ? b.inst.fast_index() : b.HeaderFile(2);
    const std::string dos_name = k.fast_index ? Installation::dos_fast_index() : Installation::dos_board_file(2, 'H');
    auto node = std::make_unique<NodeProcess>(path);
    for (ShareSlot slot : k.slots) ASSERT_EQ(node->HoldSlot(slot), 0) << "slot " << slot;
    GleanerProcess g(b.inst, b.Args(), "run");
    if (k.waits) {
      ExpectHeldAfter(g, b, k.fast_index ? NoExports() : Once({b.IndexedIds(1)}));
      node.reset();
    }
    ASSERT_EQ(g.Wait(), 0) << g.Output();
    EXPECT_EQ(g.CountLines("Waiting for"), k.waits ? 1 : 0) << g.Output();
    EXPECT_EQ(g.CountLines(WaitLine(dos_name)), k.waits ? 1 : 0) << g.Output();
    ExpectEveryMessageOnce(b);
  }
}

TEST(LiveNodes, ARecordANodeHasLockedIsReadWhenTheLockGoesAndTheScanGoesOn) {
  // The fast index is read ahead 8192 records after a pick, then twice as
  // many each block: with 20000 records for nobody before each pick, the
  // block that holds 2.1's record is read only after board 1 is out, and it
  // waits as a whole.
  constexpr int kNoise = 20000;
  const off_t record_2_1 = (3 * (kNoise + 1) + kNoise) * kIndexRecord;
  struct Case {
    std::string what;
    int noise;
    bool fast_index;  // else board 2's header file
    off_t start, length;
    std::vector<std::string> exported_before;
  };
  const std::vector<Case> cases = {
      {"2.1's record in the fast index", kNoise, true, record_2_1, kIndexRecord, {"1.1", "1.2", "1.3"}},
      {"2.2's header", 0, false, kHeaderRecord, kHeaderRecord, {"1.1", "1.2", "1.3", "2.1"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    ManyMessages b(2, 3, 0, k.noise);
    const std::string path = k.fast_index ? b.inst.fast_index() : b.HeaderFile(2);
    const std::string dos_name = k.fast_index ? Installation::dos_fast_index() : Installation::dos_board_file(2, 'H');
    NodeProcess node(path);
    ASSERT_EQ(node.Lock(F_WRLCK, k.start, k.length), 0);
    GleanerProcess g(b.inst, b.Args(), "run");
    ExpectHeldAfter(g, b, Once({k.exported_before}));
    // The node's write is done; it keeps the file open.
    ASSERT_EQ(node.Lock(F_UNLCK, k.start, k.length), 0);
    ASSERT_EQ(g.Wait(), 0) << g.Output();
    EXPECT_EQ(g.CountLines(WaitLine(dos_name)), 1) << g.Output();
    ExpectEveryMessageOnce(b);
  }
}

TEST(LiveNodes, ALeaseBeingBrokenIsWaitedOutAtTheOpen) {
  // A Samba client's oplock: the lease breaks at the run's open, and smbd
  // lets it go once the client has answered, a second and a half later.
  for (const bool fast_index : {true, false}) {
    SCOPED_TRACE(fast_index ? "the fast index" : "board 2's header file");
    ManyMessages b(2, 5);
    const std::string path = fast_index ? b.inst.fast_index() : b.HeaderFile(2);
    const std::string dos_name = fast_index ? Installation::dos_fast_index() : Installation::dos_board_file(2, 'H');
    NodeProcess node(path);
    ASSERT_EQ(node.Lease(F_WRLCK, 1500ms), 0);
    GleanerProcess g(b.inst, b.Args(), "run");
    // The run's open has broken the lease: until the node lets go, the run
    // waits with what lies before that open exported.
    ASSERT_TRUE(WaitUntil([&] { return node.Leased().breaks > 0 || !g.Running(); }, 30s));
    EXPECT_TRUE(g.Running()) << g.Output();
    EXPECT_EQ(b.Count().exports, fast_index ? NoExports() : Once({b.IndexedIds(1)}));
    ASSERT_EQ(g.Wait(), 0) << g.Output();
    EXPECT_EQ(g.CountLines("Runtime error"), 0) << g.Output();
    EXPECT_EQ(g.CountLines(WaitLine(dos_name)), 1) << g.Output();
    const NodeProcess::LeaseState lease = node.Leased();
    EXPECT_GE(lease.breaks, 1);
    EXPECT_TRUE(lease.released);
    ExpectEveryMessageOnce(b);
  }
}

}  // namespace
}  // namespace gleaner::testing
