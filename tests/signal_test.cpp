// Signals to a running gleaner: SIGTERM and SIGHUP end it at a message
// boundary with the register saved, SIGINT does nothing, and SIGKILL at any
// point never leaves a partial stored message or a broken register.
#include <gtest/gtest.h>
#include <signal.h>

#include <random>
#include <set>
#include <string>
#include <thread>

#include "process_support.h"

namespace gleaner::testing {
namespace {

using fixture::Bytes;

TEST(Signal, TermAndHupEndAtAMessageBoundaryWithTheRegisterSaved) {
  for (int signal_number : {SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ManyMessages b(2, 8);
    {
      LockHolder board2(b.HeaderFile(2));
      GleanerProcess g(b.inst, b.Args(), "run");
      ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 8 || !g.Running(); }, 30s));
      g.Signal(signal_number);
      EXPECT_EQ(g.Wait(), 128 + signal_number) << g.Output();
      EXPECT_EQ(g.CountLines("■ Stopped by signal " + std::to_string(signal_number)), 1) << g.Output();
    }
    ManyMessages::Census c = b.Count();
    ExpectOnlyWholeExports(c);
    EXPECT_EQ(c.exports, Once({b.IndexedIds(1)}));
    EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1)}));

    // The next run goes on where this one ended, exporting nothing twice.
    GleanerProcess next(b.inst, b.Args(), "next");
    ASSERT_EQ(next.Wait(), 0) << next.Output();
    c = b.Count();
    ExpectOnlyWholeExports(c);
    EXPECT_EQ(c.exports, Once({b.IndexedIds(1), b.IndexedIds(2)}));
    EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2)}));
  }
}

TEST(Signal, TermAtAnyPointOfALargeRunLeavesWholeFilesAndTheirRegister) {
  // Rounds with a fresh base of 48,000 index records and 120 picks each;
  // board 2 stays locked, so the signal always finds the run going.
  std::mt19937 random(20240611);
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ManyMessages b(2, 60, 0, 400);
    {
      LockHolder board2(b.HeaderFile(2));
      GleanerProcess g(b.inst, b.Args(), "run");
      ASSERT_TRUE(WaitUntil([&] { return b.Count().total > 0 || !g.Running(); }, 30s));
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 250)(random)));
      g.Signal(SIGTERM);
      ASSERT_EQ(g.Wait(), 143) << g.Output();
    }
    ManyMessages::Census c = b.Count();
    ExpectOnlyWholeExports(c);
    // What is out is registered, and what is registered is out.
    std::map<std::string, int> out_once;
    for (const auto& [id, n] : c.exports) {
      EXPECT_EQ(n, 1) << id;
      out_once[id] = 1;
    }
    EXPECT_EQ(b.Registered(), out_once);

    GleanerProcess next(b.inst, b.Args(), "next");
    ASSERT_EQ(next.Wait(), 0) << next.Output();
    c = b.Count();
    ExpectOnlyWholeExports(c);
    EXPECT_EQ(c.exports, Once({b.IndexedIds(1), b.IndexedIds(2)}));
    EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2)}));
  }
}

TEST(Signal, InterruptDoesNotEndARun) {
  ManyMessages b(2, 60);
  LockHolder board2(b.HeaderFile(2));
  GleanerProcess g(b.inst, b.Args(), "run");
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total > 0 || !g.Running(); }, 30s));
  // SIGINT while it exports, then while it waits at board 2.
  int sent = 0;
  ASSERT_TRUE(WaitUntil(
      [&] {
        g.Signal(SIGINT);
        ++sent;
        return b.Count().total == 60 || !g.Running();
      },
      30s));
  for (int i = 0; i < 3; ++i, ++sent) {
    g.Signal(SIGINT);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(g.Running()) << g.Output();
  board2.Release();
  ASSERT_EQ(g.Wait(), 0) << sent << " interrupts\n" << g.Output();
  EXPECT_EQ(g.CountLines("Stopped"), 0);
  const ManyMessages::Census c = b.Count();
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(c.exports, Once({b.IndexedIds(1), b.IndexedIds(2)}));
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2)}));
}

TEST(Signal, KillAtRandomPointsLosesNoMessageAndLeavesNoPartialFile) {
  // Each round brings ten new messages and is killed after a random time,
  // in the start-up, the scan, a message's writing or the register's save,
  // or after it ended. The last round runs to its end.
  constexpr int kRounds = 12;
  constexpr int kBatch = 10;
  ManyMessages b(1, 30, kRounds * kBatch, 300);
  const Bytes late = b.LateIndexRecords(1);
  const std::vector<std::string> late_ids = b.LateIds(1);
  std::vector<std::string> indexed = b.IndexedIds(1);
  std::mt19937 random(19960305);
  std::set<pid_t> killed;

  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE(round);
    const auto batch = late.begin() + round * kBatch * 8;
    fixture::AppendFile(b.inst.fast_index(), Bytes(batch, batch + kBatch * 8));
    indexed.insert(indexed.end(), late_ids.begin() + round * kBatch, late_ids.begin() + (round + 1) * kBatch);

    GleanerProcess g(b.inst, b.Args(), "run" + std::to_string(round));
    if (round + 1 < kRounds) {
      std::this_thread::sleep_for(std::chrono::milliseconds(std::uniform_int_distribution<int>(0, 200)(random)));
      killed.insert(g.Pid());
      if (g.Running()) {
        g.Kill();
      } else {
        EXPECT_EQ(g.Wait(), 0) << g.Output();
      }
    } else {
      ASSERT_EQ(g.Wait(), 0) << g.Output();
    }

    // Under every *.MSG name a whole export, and nothing of a temporary file.
    const ManyMessages::Census c = b.Count();
    EXPECT_TRUE(c.others.empty()) << ::testing::PrintToString(c.others);
    // A killed run may leave its temporary file behind, hidden, but no
    // finished run does.
    for (const std::string& name : c.hidden) {
      bool of_a_killed_run = false;
      for (pid_t pid : killed) of_a_killed_run |= name.rfind(".gleaner-" + std::to_string(pid) + "-", 0) == 0;
      EXPECT_TRUE(of_a_killed_run) << name;
    }
    // The register: whole records of real messages, each once, and each
    // with its stored message out (those are on disk before the register).
    for (const auto& [id, n] : b.Registered()) {
      EXPECT_EQ(n, 1) << id;
      EXPECT_NE(id.front(), '#') << "no message's checksum: " << id;
      EXPECT_TRUE(c.exports.count(id)) << "registered, but not out: " << id;
    }
  }

  // After the run that ended: every message out at least once, all of them
  // registered once, and the register of whole records only.
  const ManyMessages::Census c = b.Count();
  for (const std::string& id : indexed) EXPECT_GE(c.exports.count(id) ? c.exports.at(id) : 0, 1) << id;
  EXPECT_EQ(b.Registered(), Once({indexed}));
  EXPECT_EQ(fixture::ReadFile(b.inst.register_file()).size(), 4u * indexed.size());
}

}  // namespace
}  // namespace gleaner::testing
