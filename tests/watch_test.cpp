// A run that stays (--watch), with real processes: a message that another
// process adds to the base is stored within the promised time, with change
// notices and with polling alone; one-shot runs between the passes export
// nothing twice; the register is read again when someone changed it; a
// pass that fails ends the watcher with its code.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <functional>
#include <iostream>
#include <thread>

#include "process_support.h"

namespace gleaner::testing {
namespace {

using fixture::Bytes;
using Clock = std::chrono::steady_clock;

std::vector<std::string> WatchArgs(const ManyMessages& b, const std::string& watch) {
  std::vector<std::string> args{watch};
  for (const std::string& a : b.Args()) args.push_back(a);
  return args;
}

// The fast-index record of late message `n` (from 1) of `board`.
Bytes LateRecord(const ManyMessages& b, int board, int n) {
  const Bytes all = b.LateIndexRecords(board);
  return Bytes(all.begin() + (n - 1) * 8, all.begin() + n * 8);
}

// Waits for the end of a pass: its summary line in the log.
bool PassesEnded(const GleanerProcess& g, int passes, std::chrono::milliseconds timeout = 30s) {
  return WaitUntil([&] { return g.CountLines("; exit code 0 (normal end)") >= passes; }, timeout);
}

struct LatencyCase {
  const char* name;
  std::map<std::string, std::string> env;
  int seconds;
  std::chrono::milliseconds bound;
};

TEST(Watch, AMessageAnotherProcessAddsIsStoredWithinTheBound) {
  const LatencyCase cases[] = {
      {"change notices", {}, 10, 2000ms}, {"polling", {{"GLEANER_WATCH_POLL", "1"}}, 1, 2000ms},  // SECONDS + 1
  };
  for (const LatencyCase& c : cases) {
    SCOPED_TRACE(c.name);
    ManyMessages b(2, 3, 2);
    GleanerProcess g(b.inst, WatchArgs(b, "--watch=" + std::to_string(c.seconds)), "watch", c.env);
    ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
    EXPECT_EQ(b.Count().total, 6);
    std::chrono::milliseconds worst{0};
    for (int n = 1; n <= 2; ++n) {
      // Well inside the wait, not at its start.
      std::this_thread::sleep_for(300ms);
      const std::string id = ManyMessages::Id(1, 3 + n);
      const auto t0 = Clock::now();
      fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 1, n));
      ASSERT_TRUE(WaitUntil([&] { return b.Count().exports.count(id) == 1; }, c.bound + 3s)) << g.Output();
      const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0);
      worst = std::max(worst, took);
      EXPECT_LE(took, c.bound) << id;
      ASSERT_TRUE(g.Running()) << g.Output();
    }
    std::cout << "[ Watch ] " << c.name << " (--watch=" << c.seconds << "): stored within " << worst.count()
              << " ms of the append (bound " << c.bound.count() << " ms)\n";

    // A request to end in the wait ends it at once, the register saved.
    std::this_thread::sleep_for(200ms);
    const auto t0 = Clock::now();
    g.Signal(SIGTERM);
    EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();
    EXPECT_LT(Clock::now() - t0, 1s);
    EXPECT_EQ(g.CountLines("Stopped by signal 15"), 1) << g.Output();
    const auto all = Once({b.IndexedIds(1), b.IndexedIds(2), b.LateIds(1)});
    const ManyMessages::Census census = b.Count();
    ExpectOnlyWholeExports(census);
    EXPECT_EQ(census.exports, all);
    EXPECT_EQ(b.Registered(), all);
  }
}

TEST(Watch, OneShotRunsBetweenThePassesExportNothingTwice) {
  ManyMessages b(3, 4, 6);
  GleanerProcess g(b.inst, WatchArgs(b, "--watch=1"), "watch");
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  // Each new message starts a pass, and a cron-like run goes at the same
  // moment: one of the two gets the lock first, the other loads what it left.
  for (int n = 1; n <= 6; ++n) {
    const int board = 2 + n % 2;
    fixture::AppendFile(b.inst.fast_index(), LateRecord(b, board, (n + 1) / 2));
    const RunResult one_shot = b.inst.Run(b.Args());
    ASSERT_EQ(one_shot.exit_code, 0) << one_shot.output;
  }
  const auto all =
      Once({b.IndexedIds(1), b.IndexedIds(2), b.IndexedIds(3), {"2.5", "2.6", "2.7", "3.5", "3.6", "3.7"}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == static_cast<int>(all.size()); }, 10s));
  std::this_thread::sleep_for(1500ms);  // a pass still to come would show now
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();
  const ManyMessages::Census census = b.Count();
  ExpectOnlyWholeExports(census);
  EXPECT_EQ(census.exports, all);
  EXPECT_EQ(b.Registered(), all);
}

TEST(Watch, ARegisterChangedBetweenPassesIsReadAgain) {
  ManyMessages b(1, 3, 2);
  GleanerProcess g(b.inst, WatchArgs(b, "--watch=1"), "watch");
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  // Someone else records 1.4 as exported (a copy of the program on DOS);
  // then it comes into the fast index.
  fixture::AppendFile(b.inst.register_file(), fixture::EncodeRegister({b.Checksum("1.4")}));
  fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 1, 1));
  ASSERT_TRUE(PassesEnded(g, 2)) << g.Output();
  EXPECT_GE(g.CountLines("duplicates 4"), 1) << g.Output();
  // The register made smaller by hand (1.1 taken out): the next pass reads
  // it as it is and exports 1.1 again, together with the new 1.5.
  fixture::WriteFile(b.inst.register_file(),
                     fixture::EncodeRegister({b.Checksum("1.2"), b.Checksum("1.3"), b.Checksum("1.4")}));
  fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 1, 2));
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 5; }, 5s)) << g.Output();
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();
  const ManyMessages::Census census = b.Count();
  EXPECT_EQ(census.exports, (std::map<std::string, int>{{"1.1", 2}, {"1.2", 1}, {"1.3", 1}, {"1.5", 1}}));
  EXPECT_EQ(b.Registered(), Once({{"1.1", "1.2", "1.3", "1.4", "1.5"}}));
}

// A board file that stays away ends the watcher, with the code of the pass,
// once five passes in a row met it.
TEST(Watch, APassThatCannotOpenABoardFiveTimesEndsTheWatcherWithItsCode) {
  ManyMessages b(2, 2, 1);
  GleanerProcess g(b.inst, WatchArgs(b, "--watch=1"), "watch");
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  ASSERT_EQ(std::remove(b.HeaderFile(2).c_str()), 0);
  fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 2, 1));
  EXPECT_EQ(g.Wait(20s), 2) << g.Output();
  EXPECT_EQ(g.CountLines("Board 2 cannot be opened"), 5) << g.Output();
  EXPECT_EQ(g.CountLines("scanning again once the message base is steady"), 4) << g.Output();
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2)}));
}

// The base being rewritten under a pass (a pack, a restore) ends that pass,
// not the watcher: it waits until the files are steady and scans again.
TEST(Watch, APassTheBaseEndsIsTriedAgainOnceTheBaseIsSteady) {
  namespace fs = std::filesystem;
  struct Case {
    const char* what;
    std::function<void(ManyMessages&)> upset, mend;
    const char* line;  // what the pass met
  };
  const Case cases[] = {
      {"a board file missing for a moment",
       [](ManyMessages& b) { fs::rename(b.HeaderFile(2), b.HeaderFile(2) + ".x"); },
       [](ManyMessages& b) { fs::rename(b.HeaderFile(2) + ".x", b.HeaderFile(2)); }, "Board 2 cannot be opened"},
      {"a header file cut inside a record",
       [](ManyMessages& b) {
         fs::copy_file(b.HeaderFile(2), b.HeaderFile(2) + ".x");
         fs::resize_file(b.HeaderFile(2), 100);
       },
       [](ManyMessages& b) { fs::rename(b.HeaderFile(2) + ".x", b.HeaderFile(2)); }, "Runtime error 100 at read"},
      {"the fast index removed, then made anew",
       [](ManyMessages& b) { fs::rename(b.inst.fast_index(), b.inst.fast_index() + ".x"); },
       [](ManyMessages& b) { fs::rename(b.inst.fast_index() + ".x", b.inst.fast_index()); }, "MSGFAST.BBS not found"},
      {"MESSAGES.EZY missing for a moment",
       [](ManyMessages& b) { fs::rename(b.inst.system_file("MESSAGES.EZY"), b.inst.system_dir() + "/M.x"); },
       [](ManyMessages& b) { fs::rename(b.inst.system_dir() + "/M.x", b.inst.system_file("MESSAGES.EZY")); },
       "MESSAGES.EZY not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManyMessages b(2, 2, 1);
    GleanerProcess g(b.inst, WatchArgs(b, "--watch=1"), "watch");
    ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
    c.upset(b);
    fixture::AppendFile(
        std::string(c.what).find("fast index") != std::string::npos ? b.inst.fast_index() + ".x" : b.inst.fast_index(),
        LateRecord(b, 2, 1));
    ASSERT_TRUE(WaitUntil([&] { return g.CountLines("scanning again once") >= 1 || !g.Running(); }, 10s)) << g.Output();
    std::this_thread::sleep_for(300ms);
    c.mend(b);
    ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 5 || !g.Running(); }, 15s)) << g.Output();
    ASSERT_TRUE(g.Running()) << g.Output();
    g.Signal(SIGTERM);
    EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();
    EXPECT_GE(g.CountLines(c.line), 1) << g.Output();
    EXPECT_EQ(b.Count().exports, Once({b.IndexedIds(1), b.IndexedIds(2), {"2.3"}}));
    EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2), {"2.3"}}));
  }
}

// SIGHUP reads the configuration again and scans at once, where nothing
// else would start a pass for an hour; Ctrl-C ends the watcher as SIGTERM.
TEST(Watch, SighupScansAtOnceAndCtrlCEnds) {
  ManyMessages b(1, 2, 1);
  GleanerProcess g(b.inst, WatchArgs(b, "--watch=3600"), "watch", {{"GLEANER_WATCH_POLL", "1"}});
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  EXPECT_EQ(g.CountLines("Ctrl-C or SIGTERM ends, SIGHUP reads the configuration again"), 1) << g.Output();
  fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 1, 1));
  std::this_thread::sleep_for(500ms);
  EXPECT_EQ(b.Count().total, 2);  // polled once an hour: no pass yet
  g.Signal(SIGHUP);
  ASSERT_TRUE(PassesEnded(g, 2, 5s)) << g.Output();
  EXPECT_EQ(b.Count().exports, Once({b.IndexedIds(1), {"1.3"}}));
  // A full pass: the old picks are looked at again.
  EXPECT_EQ(g.CountLines("records 3, picks 3, exported 1, duplicates 2"), 1) << g.Output();
  ASSERT_TRUE(g.Running());
  g.Signal(SIGINT);
  EXPECT_EQ(g.Wait(5s), 128 + SIGINT) << g.Output();
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), {"1.3"}}));
}

// A pass after the fast index only grew scans only the new records; an index
// written anew, or one whose last records changed, gets a full pass.
TEST(Watch, APassAfterTheIndexOnlyGrewScansOnlyTheNewRecords) {
  ManyMessages b(1, 30, 3);
  GleanerProcess g(b.inst, WatchArgs(b, "--watch=1"), "watch");
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 1, 1));
  ASSERT_TRUE(PassesEnded(g, 2)) << g.Output();
  EXPECT_EQ(g.CountLines("records 31, picks 1, exported 1, duplicates 0"), 1) << g.Output();

  // Rewritten in place, the old records' last one changed (to nobody's), then
  // a new one: everything is scanned again.
  Bytes index = fixture::ReadFile(b.inst.fast_index());
  const auto nobody = fixture::EncodeFastIndexRecord({0x12345678u, 1, 1});
  std::copy(nobody.begin(), nobody.end(), index.end() - 8);
  const Bytes late = LateRecord(b, 1, 2);
  index.insert(index.end(), late.begin(), late.end());
  fixture::WriteFile(b.inst.fast_index(), index);
  ASSERT_TRUE(PassesEnded(g, 3)) << g.Output();
  EXPECT_EQ(g.CountLines("records 32, picks 31, exported 1, duplicates 30"), 1) << g.Output();

  // Written anew under the same content plus one: a full pass too.
  index = fixture::ReadFile(b.inst.fast_index());
  const Bytes late3 = LateRecord(b, 1, 3);
  index.insert(index.end(), late3.begin(), late3.end());
  fixture::WriteFile(b.inst.fast_index() + ".new", index);
  std::filesystem::rename(b.inst.fast_index() + ".new", b.inst.fast_index());
  ASSERT_TRUE(PassesEnded(g, 4)) << g.Output();
  EXPECT_EQ(g.CountLines("records 33, picks 32, exported 1, duplicates 31"), 1) << g.Output();
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();
  EXPECT_EQ(b.Count().exports, Once({b.IndexedIds(1), {"1.31", "1.32", "1.33"}}));
}

// In a log, a pass after the first writes its start line, the lines of its
// exports, and its summary line: not the list of old picks again.
TEST(Watch, ALaterPassLogsOnlyWhatIsNew) {
  ManyMessages b(1, 30, 1);
  GleanerProcess g(b.inst, WatchArgs(b, "--watch=1"), "watch");
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  const std::string first = g.Output();
  // The fast index written anew (a copy renamed into place) with a record
  // for nobody searched: a full pass over the 30 old picks.
  const auto nobody = fixture::EncodeFastIndexRecord({0x12345678u, 1, 1});
  Bytes index = fixture::ReadFile(b.inst.fast_index());
  index.insert(index.end(), nobody.begin(), nobody.end());
  fixture::WriteFile(b.inst.fast_index() + ".new", index);
  std::filesystem::rename(b.inst.fast_index() + ".new", b.inst.fast_index());
  ASSERT_TRUE(PassesEnded(g, 2)) << g.Output();
  const std::string second = g.Output().substr(first.size());
  fixture::AppendFile(b.inst.fast_index(), LateRecord(b, 1, 1));
  ASSERT_TRUE(PassesEnded(g, 3)) << g.Output();
  const std::string third = g.Output().substr(first.size() + second.size());
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();

  auto lines = [](const std::string& text) {
    std::vector<std::string> v;
    for (std::size_t at = 0, end; at < text.size(); at = end + 1) {
      end = text.find('\n', at);
      if (end == std::string::npos) end = text.size();
      v.push_back(text.substr(at, end - at));
    }
    return v;
  };
  const auto l2 = lines(second), l3 = lines(third);
  ASSERT_EQ(l2.size(), 2u) << second;
  EXPECT_NE(l2[0].find("run begins"), std::string::npos) << second;
  EXPECT_NE(l2[1].find("duplicates 30"), std::string::npos) << second;
  ASSERT_EQ(l3.size(), 3u) << third;
  EXPECT_NE(l3[1].find("Sender 1.31"), std::string::npos) << third;
  EXPECT_NE(l3[2].find("exported 1"), std::string::npos) << third;
}

// Writes the base anew as a pack does: the board files first, the fast
// index last, each file replaced whole.
void Pack(const Installation& inst) {
  TempDir stage;
  fixture::WriteInstallation(stage / "ezy", stage / "msgbase", inst.layout);
  namespace fs = std::filesystem;
  for (const auto& e : fs::recursive_directory_iterator(stage / "msgbase")) {
    const std::string rel = fs::relative(e.path(), stage / "msgbase").string();
    if (e.is_regular_file() && rel != "MSGFAST.BBS") fs::rename(e.path(), inst.msgbase_dir() + "/" + rel);
  }
  fs::rename(stage / "msgbase/MSGFAST.BBS", inst.fast_index());
}

// Packing the base renumbers the messages and moves their texts. The
// register knows a message by its header, and the header holds the text's
// offset: a message whose text stays where it was is known again, one whose
// text moved is new to the register and is exported once more.
TEST(Watch, APackedBaseExportsAgainOnlyTheMessagesWhoseTextMoved) {
  TempDir dir;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {fixture::Message("Sysop", "A", "first", "aaaa\r"), fixture::Message("Sysop", "B", "second", "bb\r"),
                  fixture::Message("Sysop", "C", "third", "c\r")};
  inst.layout.boards = {net};
  inst.Write();
  GleanerProcess g(inst, {"--watch=1", inst.out_dir(), "1-1536", "Sysop"}, "watch");
  ASSERT_TRUE(PassesEnded(g, 1)) << g.Output();
  EXPECT_EQ(ListDir(inst.out_dir()).size(), 3u);

  // The last message packed away: the others keep their texts' places.
  inst.layout.boards[0].messages.pop_back();
  Pack(inst);
  EXPECT_TRUE(WaitUntil([&] { return g.CountLines("exported 0, duplicates 2") == 1; }, 5s)) << g.Output();
  // The first packed away: the second is message 1 now, its text at 0.
  inst.layout.boards[0].messages.erase(inst.layout.boards[0].messages.begin());
  Pack(inst);
  EXPECT_TRUE(WaitUntil([&] { return g.CountLines("exported 1, duplicates 0") == 1; }, 5s)) << g.Output();
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 128 + SIGTERM);
  EXPECT_EQ(ListDir(inst.out_dir()).size(), 4u);
}

}  // namespace
}  // namespace gleaner::testing
