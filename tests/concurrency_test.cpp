// Other processes at work on the same files while a run goes on: EzyCom
// appending to the fast index, another holder of the register, the host
// taking and adding stored messages, and a second run on the same base.
//
// A run is held at a known point by a lock on the next board's header file:
// it exports the boards before it, then waits there in 500 ms steps until
// the lock goes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "process_support.h"
#include "run/name_key.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(Concurrency, RecordsAppendedToTheFastIndexDuringTheScanAreExportedInTheSameRun) {
  ManyMessages b(2, 10, 6);
  LockHolder board2(b.HeaderFile(2));
  GleanerProcess g(b.inst, b.Args(), "run");
  // Board 1 is out: the scan has read its records and waits at board 2.
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 10 || !g.Running(); }, 30s));
  ASSERT_TRUE(g.Running()) << g.Output();

  // As EzyCom nodes do: whole records appended behind the scan's position,
  // for our name on both boards and for a name nobody searches, and the
  // first half of one more that a node is still writing.
  const auto other = fixture::EncodeFastIndexRecord({run::NameKey("Someone Else"), 1, 1});
  const Bytes late1 = b.LateIndexRecords(1), late2 = b.LateIndexRecords(2);
  const auto last = late2.end() - 8;  // message 2.16
  fixture::AppendFile(b.FastIndex(), late1 + Bytes(other.begin(), other.end()) + Bytes(late2.begin(), last) +
                                         Bytes(last, last + 4));
  board2.Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();

  auto all = Once({b.IndexedIds(1), b.LateIds(1), b.IndexedIds(2), b.LateIds(2)});
  all.erase("2.16");
  ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, all);
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), all);

  // The record is whole now: the next run takes it, and only it.
  fixture::AppendFile(b.FastIndex(), Bytes(last + 4, late2.end()));
  GleanerProcess next(b.inst, b.Args(), "next");
  ASSERT_EQ(next.Wait(), 0) << next.Output();
  all["2.16"] = 1;
  EXPECT_EQ(b.Count().exports, all);
  EXPECT_EQ(b.Registered(), all);
}

TEST(Concurrency, TheRegisterSaveWaitsForAnotherHolderAndKeepsWhatItAppended) {
  struct Case {
    const char* name;
    bool exclusive;
    bool append;
  };
  // Another run saving (exclusive, appending two entries of its own and one
  // this run registers too), and another run loading (shared).
  for (const Case& k : {Case{"another save", true, true}, Case{"another load", false, false}}) {
    SCOPED_TRACE(k.name);
    ManyMessages b(2, 5);
    const Bytes before = RegisterBytes({0x11111111, 0x22222222});
    fixture::WriteFile(b.RegisterFile(), before);
    LockHolder board2(b.HeaderFile(2));
    GleanerProcess g(b.inst, b.Args(), "run");
    ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 5 || !g.Running(); }, 30s));
    ASSERT_TRUE(g.Running()) << g.Output();

    const Bytes theirs = k.append ? RegisterBytes({0x33333333, b.Checksum("1.3"), 0x44444444}) : Bytes{};
    LockHolder other(b.RegisterFile(), k.exclusive, theirs);
    board2.Release();
    ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 10 || !g.Running(); }, 30s));
    // Every stored message is out; the save cannot happen while the lock is
    // held, so the run must still be there after another try.
    std::this_thread::sleep_for(700ms);
    EXPECT_TRUE(g.Running()) << g.Output();
    EXPECT_EQ(fixture::ReadFile(b.RegisterFile()), before + theirs);

    other.Release();
    ASSERT_EQ(g.Wait(), 0) << g.Output();
    auto expected = Once({b.IndexedIds(1), b.IndexedIds(2), {"#11111111", "#22222222"}});
    if (k.append) expected.insert({{"#33333333", 1}, {"#44444444", 1}});
    EXPECT_EQ(b.Registered(), expected);
    // What was there stays in front, as it was; this run's entries follow.
    const Bytes reg = fixture::ReadFile(b.RegisterFile());
    EXPECT_EQ(reg.size(), 4u * expected.size());
    const std::size_t front = std::min(reg.size(), before.size() + theirs.size());
    EXPECT_EQ(Bytes(reg.begin(), reg.begin() + static_cast<std::ptrdiff_t>(front)), before + theirs);
  }
}

TEST(Concurrency, TheHostTakingAndAddingStoredMessagesDuringTheRunIsNeverOverwritten) {
  ManyMessages b(1, 250);
  const std::string out = b.inst.out_dir();
  std::map<std::string, std::string> host_files;  // name -> content
  std::map<std::string, int> taken;               // message id -> files the host took
  std::vector<std::string> bad;                   // files the host found incomplete
  int races = 0;                                  // files added while a message was being written
  auto highest = [&] {
    int h = 0;
    for (const std::string& name : ListDir(out))
      if (name.front() != '.') h = std::max(h, std::atoi(name.c_str()));
    return h;
  };
  auto add_host_file = [&](int number) {
    const std::string name = std::to_string(number) + ".MSG";
    const std::string content = "host file " + name + "\r";
    const int fd = open((out + "/" + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const bool whole = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    if (whole) host_files[name] = content;
  };
  // The host takes what is complete and drops in files of its own. It does
  // so with the run stopped where it stands: when that is in the middle of
  // a message (its temporary file is there), the new file takes the number
  // the run has chosen for it.
  auto host_step = [&] {
    bool writing = false;
    for (const std::string& name : ListDir(out)) {
      if (name.front() == '.') {
        writing = true;
        continue;
      }
      if (host_files.count(name)) continue;
      const std::string id = b.IdOfFile(fixture::ReadFile(out + "/" + name));
      if (id.empty()) {
        bad.push_back(name);
        continue;
      }
      ++taken[id];
      fs::remove(out + "/" + name);
    }
    if (writing && host_files.size() < 60) {
      ++races;
      add_host_file(highest() + 1);
    }
  };

  GleanerProcess g(b.inst, b.Args(), "run");
  add_host_file(1);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (g.Pause()) {
    host_step();
    g.Resume();
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(1ms);
  }
  ASSERT_EQ(g.Wait(1s), 0) << g.Output();
  host_step();  // what the run left at its end
  ASSERT_GT(races, 0);

  EXPECT_TRUE(bad.empty()) << ::testing::PrintToString(bad);
  EXPECT_EQ(taken, Once({b.IndexedIds(1)}));
  for (const auto& [name, content] : host_files) {
    const Bytes now = fixture::ReadFile(out + "/" + name);
    EXPECT_EQ(std::string(now.begin(), now.end()), content) << name;
  }
  EXPECT_EQ(ListDir(out).size(), host_files.size());
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1)}));
}

TEST(Concurrency, TwoRunsAtOnceLoseNoRegisterEntryAndOverwriteNoFile) {
  // Both runs take board 1; then one takes board 2, the other board 3.
  ManyMessages b(3, 20);
  LockHolder board2(b.HeaderFile(2));
  LockHolder board3(b.HeaderFile(3));
  GleanerProcess first(b.inst, {b.inst.out_dir(), "1-2", "Sysop"}, "first");
  GleanerProcess second(b.inst, {b.inst.out_dir(), "1;3", "Sysop"}, "second");
  // Neither has saved, so each exports board 1 for itself.
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 40 || !first.Running() || !second.Running(); }, 30s));
  ASSERT_TRUE(first.Running() && second.Running()) << first.Output() << second.Output();
  board2.Release();
  board3.Release();
  ASSERT_EQ(first.Wait(), 0) << first.Output();
  ASSERT_EQ(second.Wait(), 0) << second.Output();

  const ManyMessages::Census c = b.Count();
  ExpectOnlyWholeExports(c);
  auto expected = Once({b.IndexedIds(2), b.IndexedIds(3)});
  for (const std::string& id : b.IndexedIds(1)) expected[id] = 2;
  EXPECT_EQ(c.exports, expected);
  // Every file either run listed as new is there: none took another's name.
  int exported = 0;
  for (GleanerProcess* run : {&first, &second}) {
    EXPECT_EQ(run->CountLines(" Sender "), 40) << run->Output();
    exported += run->CountLines(" Sender ") - run->CountLines(" DUPE ");
  }
  EXPECT_EQ(c.total, exported);
  // Each run's entries, each once.
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2), b.IndexedIds(3)}));
  EXPECT_EQ(fixture::ReadFile(b.RegisterFile()).size(), 4u * 60);
}

}  // namespace
}  // namespace gleaner::testing
