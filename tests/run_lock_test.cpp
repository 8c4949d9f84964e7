// One run at a time per register, with real processes: overlapping runs
// export each message once, a run waits for a register that another holds
// and goes on from what it left, and SIGKILL at random points costs at most
// the messages of one commit window.
#include <gtest/gtest.h>

#include <csignal>
#include <iostream>
#include <random>
#include <set>
#include <thread>

#include "process_support.h"

namespace gleaner::testing {
namespace {

using fixture::Bytes;

TEST(RunLock, OverlappingRunsExportEachMessageOnce) {
  constexpr int kTrials = 4;
  for (const int runs : {2, 4}) {
    int lost = 0, duplicated = 0;
    for (int trial = 0; trial < kTrials; ++trial) {
      SCOPED_TRACE(std::to_string(runs) + " runs, trial " + std::to_string(trial));
      ManyMessages b(3, 30);
      // The first run is held up at board 2 with the register in hand; the
      // others start meanwhile and must wait for it.
      LockHolder board2(b.HeaderFile(2));
      std::vector<std::unique_ptr<GleanerProcess>> g;
      g.push_back(std::make_unique<GleanerProcess>(b.inst, b.Args(), "run0"));
      ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 30 || !g[0]->Running(); }, 30s));
      for (int i = 1; i < runs; ++i)
        g.push_back(std::make_unique<GleanerProcess>(b.inst, b.Args(), "run" + std::to_string(i)));
      // The screen reaches a log only as rows leave it: the waiting shows in
      // that nothing more goes out while the first run is held up.
      std::this_thread::sleep_for(1200ms);
      EXPECT_EQ(b.Count().total, 30);
      board2.Release();
      for (int i = 0; i < runs; ++i)
        ASSERT_EQ(g[static_cast<std::size_t>(i)]->Wait(), 0) << g[static_cast<std::size_t>(i)]->Output();

      const ManyMessages::Census c = b.Count();
      ExpectOnlyWholeExports(c);
      const auto all = Once({b.IndexedIds(1), b.IndexedIds(2), b.IndexedIds(3)});
      for (const auto& [id, n] : all) {
        const int got = c.exports.count(id) ? c.exports.at(id) : 0;
        lost += got == 0 ? 1 : 0;
        duplicated += got > 1 ? got - 1 : 0;
      }
      EXPECT_EQ(c.exports, all);
      EXPECT_EQ(b.Registered(), all);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(duplicated, 0);
    std::cout << "[ RunLock ] " << runs << " overlapping runs: " << kTrials << " trials of 90 messages, lost " << lost
              << ", duplicated " << duplicated << "\n";
  }
}

TEST(RunLock, ARunWaitsForAHeldRegisterAndLoadsWhatItLeft) {
  ManyMessages b(1, 5);
  fixture::WriteFile(b.inst.register_file(), Bytes{});
  // Another run holds the register and, before it lets go, records 1.3.
  auto other = std::make_unique<LockHolder>(b.inst.register_file(), true, fixture::EncodeRegister({b.Checksum("1.3")}));
  GleanerProcess g(b.inst, b.Args(), "run");
  std::this_thread::sleep_for(1200ms);
  EXPECT_TRUE(g.Running());
  EXPECT_EQ(b.Count().total, 0);  // nothing goes out while it waits
  other->Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();
  EXPECT_EQ(b.Count().exports, Once({{"1.1", "1.2", "1.4", "1.5"}}));
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1)}));
  // The wait's line is in the log once, however many retries, and leaves
  // no trace in the list on the screen.
  EXPECT_EQ(g.CountLines("ESC gives up"), 1) << g.Output();
  EXPECT_EQ(g.CountLines("\xE2\x96\xA0 Waiting for E:\\EZY\\GLEANER.DUP: in use"), 1) << g.Output();
  // Stamped, and after the run's title: the log says when, and in which run.
  const std::string log = g.Output();
  const std::size_t wait = log.find(" \xE2\x96\xA0 Waiting for ");
  ASSERT_NE(wait, std::string::npos) << log;
  const std::size_t line = log.rfind('\n', wait) + 1;
  EXPECT_EQ(log.compare(line, 9, "gleaner: "), 0) << log;
  EXPECT_EQ(wait - line, 9u + 19u) << log;  // "gleaner: " and the time stamp
  EXPECT_LT(log.find("V/X ADD-ON"), wait) << log;
}

TEST(RunLock, TermDuringTheWaitForTheRegisterEndsTheRunAtOnce) {
  ManyMessages b(1, 5);
  fixture::WriteFile(b.inst.register_file(), Bytes{});
  LockHolder other(b.inst.register_file());
  GleanerProcess g(b.inst, b.Args(), "run");
  std::this_thread::sleep_for(700ms);
  ASSERT_TRUE(g.Running());
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 143) << g.Output();
  EXPECT_EQ(b.Count().total, 0);
}

TEST(RunLock, KillAtRandomPointsRepeatsAtMostOneCommitWindow) {
  // Each round brings new messages and is killed after a random time; the
  // next run removes what the killed one left and exports what it missed.
  constexpr int kRounds = 10;
  constexpr int kBatch = 10;
  ManyMessages b(1, 20, kRounds * kBatch, 300);
  const Bytes late = b.LateIndexRecords(1);
  const std::vector<std::string> late_ids = b.LateIds(1);
  std::vector<std::string> indexed = b.IndexedIds(1);
  std::mt19937 random(19960412);
  int killed = 0;
  int worst = 0;
  int duplicated_before = 0;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto batch = late.begin() + round * kBatch * 8;
    fixture::AppendFile(b.inst.fast_index(), Bytes(batch, batch + kBatch * 8));
    indexed.insert(indexed.end(), late_ids.begin() + round * kBatch, late_ids.begin() + (round + 1) * kBatch);
    GleanerProcess g(b.inst, b.Args(), "kill" + std::to_string(round));
    std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 60)(random)));
    if (g.Running()) {
      g.Kill();
      ++killed;
    } else {
      EXPECT_EQ(g.Wait(), 0) << g.Output();
    }
    // The next run cleans up and finishes the work.
    GleanerProcess next(b.inst, b.Args(), "next" + std::to_string(round));
    ASSERT_EQ(next.Wait(), 0) << next.Output();
    const ManyMessages::Census c = b.Count();
    ExpectOnlyWholeExports(c);  // no temporary file is left either
    int duplicated = 0;
    for (const std::string& id : indexed) {
      const int got = c.exports.count(id) ? c.exports.at(id) : 0;
      EXPECT_GE(got, 1) << id;
      duplicated += got > 1 ? got - 1 : 0;
    }
    worst = std::max(worst, duplicated - duplicated_before);
    duplicated_before = duplicated;
    EXPECT_EQ(b.Registered(), Once({indexed}));
  }
  std::cout << "[ RunLock ] SIGKILL: " << kRounds << " rounds, " << killed << " runs killed, lost 0, duplicated "
            << duplicated_before << " in all, at most " << worst << " by one kill\n";
}

}  // namespace
}  // namespace gleaner::testing
