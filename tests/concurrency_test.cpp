// Other processes at work on the same files while a run goes on: EzyCom
// appending to the fast index, another holder of the register, the host
// taking and adding stored messages, and a second run on the same base.
//
// A run is held at a known point by a lock on the next board's header file:
// it exports the boards before it, then waits there in 500 ms steps until
// the lock goes.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <thread>

#include "ezycom/name_key.h"
#include "process_support.h"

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
  const auto other = fixture::EncodeFastIndexRecord({ezycom::NameKey("Someone Else"), 1, 1});
  const Bytes late1 = b.LateIndexRecords(1), late2 = b.LateIndexRecords(2);
  const auto last = late2.end() - 8;  // message 2.16
  fixture::AppendFile(b.inst.fast_index(),
                      late1 + Bytes(other.begin(), other.end()) + Bytes(late2.begin(), last) + Bytes(last, last + 4));
  board2.Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();

  auto all = Once({b.IndexedIds(1), b.LateIds(1), b.IndexedIds(2), b.LateIds(2)});
  all.erase("2.16");
  ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, all);
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), all);

  // The record is whole now: the next run takes it, and only it.
  fixture::AppendFile(b.inst.fast_index(), Bytes(last + 4, late2.end()));
  GleanerProcess next(b.inst, b.Args(), "next");
  ASSERT_EQ(next.Wait(), 0) << next.Output();
  all["2.16"] = 1;
  EXPECT_EQ(b.Count().exports, all);
  EXPECT_EQ(b.Registered(), all);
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
  // A message being written is a file without a name yet, open in the run
  // (/proc shows it as "<dir>/#<inode> (deleted)"), or a named temporary.
  auto writing_unnamed = [&](pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : ListDir(fds)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(out + "/#", 0) == 0) return true;
    }
    return false;
  };
  // The host takes what is complete and drops in files of its own. It does
  // so with the run stopped where it stands: when that is in the middle of
  // a message, the new file takes the number the run has chosen for it.
  pid_t run_pid = -1;
  auto host_step = [&] {
    bool writing = run_pid > 0 && writing_unnamed(run_pid);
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
  run_pid = g.Pid();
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

}  // namespace
}  // namespace gleaner::testing
