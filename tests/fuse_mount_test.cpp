// A base and an output directory seen through a FUSE mount (bindfs here, as
// sshfs or smbnetfs would show them): the first run makes its register and
// exports, a second exports nothing, and each says once that other
// machines' locks do not reach it there.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "external_support.h"
#include "harness.h"
#include "platform/linux_name_watch.h"
#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

// The installation's root mounted a second time through bindfs; unmounted
// when it goes.
class BindMount {
 public:
  BindMount(const std::string& source, const std::string& target) : target_(target) {
    fs::create_directories(target);
    const CommandResult r = RunCommand({FindProgram("bindfs"), source, target}, {});
    mounted_ = r.exit_code == 0;
    EXPECT_TRUE(mounted_) << r.err;
  }
  ~BindMount() {
    if (mounted_) RunCommand({FindProgram("umount"), target_}, {});
  }
  BindMount(const BindMount&) = delete;
  BindMount& operator=(const BindMount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string target_;
  bool mounted_ = false;
};

// Each of `all` stored whole and registered once, nothing else stored, and
// no run lock file left behind.
void ExpectEachOnceAndNoRunLockLeft(const ManyMessages& b, const std::map<std::string, int>& all) {
  const ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, all);
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), all);
  EXPECT_FALSE(fs::exists(b.inst.system_file("GLEANER.RUN")));
}

// Every test mounts: bindfs and root are needed.
class FuseMount : public ::testing::Test {
 protected:
  void SetUp() override {
    GLEANER_NEEDS_TOOL(!FindProgram("bindfs").empty() && !FindProgram("umount").empty(), "bindfs and umount");
    if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  }
};

TEST_F(FuseMount, TheFirstRunMakesItsRegisterAndEachRunWarnsThatOtherMachinesLocksMissIt) {
  TempDir dir;
  TempDir mount_dir;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {MessageTo("Sysop", "one\r"), MessageTo("Sysop", "two\r")};
  inst.layout.boards = {net};
  inst.Write();
  fs::create_directories(inst.out_dir());
  const std::string mnt = mount_dir / "mnt";
  BindMount mount(inst.root, mnt);
  ASSERT_TRUE(mount.Mounted());

  RunOptions o;
  o.args = {mnt + "/out", "1-1536", "Sysop"};
  o.env = inst.Env();
  o.env["GLEANER_DRIVE_E"] = mnt;
  o.cwd = mnt;
  o.errors_apart = true;
  const std::string warning = "! E:\\EZY\\ is on FUSE: other machines' locks miss it (not so with CIFS/NFS)\n";
  RunResult r = RunGleanerBinary(o);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;  // no helper name seen as a second link of the register
  EXPECT_EQ(r.errors, warning);
  EXPECT_EQ(ListDir(inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  EXPECT_EQ(fs::file_size(inst.register_file()), 8u);

  r = RunGleanerBinary(o);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, warning);
  EXPECT_EQ(ListDir(inst.out_dir()).size(), 2u);
}

// The base on a local disk and only the output directory on a FUSE mount:
// the one line names the output directory.
TEST_F(FuseMount, AnOutputDirectoryOnFuseIsSaidAtTheStart) {
  TempDir dir;
  TempDir mount_dir;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {MessageTo("Sysop", "one\r")};
  inst.layout.boards = {net};
  inst.Write();
  fs::create_directories(inst.out_dir());
  const std::string mnt = mount_dir / "out";
  BindMount mount(inst.out_dir(), mnt);
  ASSERT_TRUE(mount.Mounted());
  RunOptions o;
  o.args = {mnt, "1-1536", "Sysop"};
  o.env = inst.Env();
  o.cwd = inst.root;
  o.errors_apart = true;
  const RunResult r = RunGleanerBinary(o);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_NE(r.errors.find(" is on FUSE: other machines' locks miss it (not so with CIFS/NFS)\n"), std::string::npos)
      << r.errors;
  EXPECT_NE(r.errors.find("OUT"), std::string::npos) << r.errors;
  EXPECT_EQ(ListDir(inst.out_dir()), (std::vector<std::string>{"2.MSG"}));
}

// Two machines on one share, as two FUSE mounts of one directory: their
// byte-range locks never meet, so the run lock file is what keeps the
// second run out while the first holds the register; each message is stored
// once, and no lock file is left.
TEST_F(FuseMount, RunsThroughTwoMountsTakeTurnsAndStoreEachMessageOnce) {
  ManyMessages b(2, 10);
  TempDir mounts;
  const std::string a = mounts / "a", other = mounts / "b";
  BindMount mount_a(b.inst.root, a);
  BindMount mount_b(b.inst.root, other);
  ASSERT_TRUE(mount_a.Mounted() && mount_b.Mounted());
  auto through = [&](const std::string& mnt, const std::string& path) { return mnt + path.substr(b.inst.root.size()); };

  // The first machine's run is held at board 2, its lock taken through its mount.
  auto board2 = std::make_unique<LockHolder>(through(a, b.HeaderFile(2)));
  GleanerProcess first(b.inst, {a + "/out", "1-1536", "Sysop"}, "first", {{"GLEANER_DRIVE_E", a}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 10 || !first.Running(); }, 30s));
  ASSERT_TRUE(first.Running()) << first.Output() << first.Errors();

  // The second machine's run waits for the first one's lock file.
  GleanerProcess second(b.inst, {other + "/out", "1-1536", "Sysop"}, "second", {{"GLEANER_DRIVE_E", other}});
  std::this_thread::sleep_for(1500ms);
  EXPECT_TRUE(second.Running()) << second.Output() << second.Errors();
  EXPECT_EQ(b.Count().total, 10);

  board2.reset();
  ASSERT_EQ(first.Wait(), 0) << first.Output() << first.Errors();
  ASSERT_EQ(second.Wait(), 0) << second.Output() << second.Errors();
  EXPECT_NE(second.Output().find("GLEANER.RUN: run on "), std::string::npos) << second.Output();
  const auto all = Once({b.IndexedIds(1), b.IndexedIds(2)});
  ExpectEachOnceAndNoRunLockLeft(b, all);
}

// Through a FUSE mount no change notice comes, so the numbering's proof is
// the directory's change stamp read from the server: each change made
// underneath (as another machine would make it) ends the proof, this
// program's own link between its two looks does not, and a stamp of whole
// seconds proves nothing while it is recent.
TEST_F(FuseMount, TheChangeStampProvesTheOutputDirectoryUnchangedOnlyWhereNothingElseChanged) {
  TempDir dir;
  const std::string under = dir / "server";
  fs::create_directories(under);
  BindMount mount(under, dir / "mnt");
  ASSERT_TRUE(mount.Mounted());
  const std::string seen = dir / "mnt";
  auto put = [](const std::string& path) { std::ofstream(path) << "x"; };
  put(under + "/2.MSG");

  std::unique_ptr<platform::NameWatch> watch = platform::WatchHostNames(seen, "*.MSG");
  ASSERT_NE(watch, nullptr);
  EXPECT_TRUE(watch->Unchanged());

  // This program's temporary, link and removal, looked at before and after.
  put(seen + "/.own.tmp");
  watch->OwnChangesDone();
  EXPECT_TRUE(watch->Linking());
  put(seen + "/3.MSG");
  watch->Expect("3.MSG");
  EXPECT_TRUE(watch->Unchanged());
  fs::remove(seen + "/.own.tmp");
  watch->OwnChangesDone();
  EXPECT_TRUE(watch->Unchanged());
  // A change of ours not yet looked after proves nothing.
  EXPECT_TRUE(watch->Linking());
  EXPECT_FALSE(watch->Unchanged());

  struct Change {
    const char* what;
    std::function<void()> make;
  };
  const std::vector<Change> changes = {
      {"a file added", [&] { put(under + "/9.msg"); }},
      {"a file removed", [&] { fs::remove(under + "/9.msg"); }},
      {"a file renamed", [&] { fs::rename(under + "/2.MSG", under + "/7.MSG"); }},
  };
  bool foreign_there = false;
  for (const Change& c : changes) {
    c.make();
    EXPECT_FALSE(watch->Unchanged()) << c.what;
    EXPECT_TRUE(watch->Unchanged()) << c.what << ", then nothing";
    // Made between the looks around a link of ours: the look before it sees it.
    if (foreign_there) fs::remove(under + "/8.MSG");
    else put(under + "/8.MSG");
    foreign_there = !foreign_there;
    EXPECT_FALSE(watch->Linking()) << c.what << " before a link";
    const std::string ours = "1" + std::to_string(&c - changes.data()) + ".MSG";
    put(seen + "/" + ours);
    watch->Expect(ours);
    EXPECT_FALSE(watch->Unchanged()) << c.what << " before a link";
    watch->OwnChangesDone();
    EXPECT_TRUE(watch->Unchanged()) << c.what << ", then nothing";
  }

  // Whole seconds: a recent stamp proves nothing, an old one does.
  auto stamp_at = [&](std::time_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, under.c_str(), times, 0), 0);
  };
  stamp_at(std::time(nullptr));
  EXPECT_FALSE(watch->Unchanged());
  EXPECT_FALSE(watch->Unchanged()) << "a recent stamp of whole seconds";
  stamp_at(std::time(nullptr) - 60);
  EXPECT_FALSE(watch->Unchanged());
  EXPECT_TRUE(watch->Unchanged()) << "an old stamp of whole seconds";
}

// A message EzyCom adds through one machine's mount moments before a run
// through the other, where a node of the second machine holds the board's
// files open: that mount then still shows them at their old size for a
// moment, and the size is read again from the server before a text is taken
// as cut. Each such message is stored whole.
TEST_F(FuseMount, AMessageAddedThroughOneMountJustBeforeARunThroughTheOtherIsStoredWhole) {
  TempDir dir;
  TempDir mounts;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {MessageTo("Sysop", "first\r")};
  inst.layout.boards = {net};
  inst.Write();
  fs::create_directories(inst.out_dir());
  const std::string a = mounts / "a", b = mounts / "b";
  BindMount mount_a(inst.root, a);
  BindMount mount_b(inst.root, b);
  ASSERT_TRUE(mount_a.Mounted() && mount_b.Mounted());

  RunOptions o;
  o.args = {b + "/out", "1-1536", "Sysop"};
  o.env = inst.Env();
  o.env["GLEANER_DRIVE_E"] = b;
  o.cwd = b;
  o.errors_apart = true;
  ASSERT_EQ(RunGleanerBinary(o).exit_code, 0);
  // The second machine's node, with the board's files and the index open.
  std::vector<int> node;
  for (const std::string& f : {fixture::HostBoardPath(b + "/ezy/msgbase", 1, 'T'),
                               fixture::HostBoardPath(b + "/ezy/msgbase", 1, 'H'), b + "/ezy/msgbase/MSGFAST.BBS"}) {
    node.push_back(open(f.c_str(), O_RDONLY | O_CLOEXEC));
    ASSERT_NE(node.back(), -1) << f;
    struct stat st {};
    fstat(node.back(), &st);
  }
  for (int i = 1; i <= 4; ++i) {
    SCOPED_TRACE(i);
    const std::string text = "added on the other machine, message " + std::to_string(i) + std::string(200, 'x') + "\r";
    fixture::AppendMessage(a + "/ezy/msgbase", 1, MessageTo("Sysop", text));
    const RunResult r = RunGleanerBinary(o);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    const fixture::Bytes stored = fixture::ReadFile(inst.out_file(std::to_string(i + 2) + ".MSG"));
    ASSERT_GE(stored.size(), 190u);
    EXPECT_EQ(std::string(stored.begin() + 190, stored.end()), "AREA:NETMAIL\r" + text);
  }
  for (int fd : node) close(fd);
}

// A fresh installation seen only through a FUSE mount: a watcher's first
// pass makes the register and stores what is there.
TEST_F(FuseMount, AWatchersFirstPassOnAFreshInstallationSucceeds) {
  ManyMessages b(1, 3);
  TempDir mounts;
  const std::string a = mounts / "a";
  BindMount mount(b.inst.root, a);
  ASSERT_TRUE(mount.Mounted());
  GleanerProcess watcher(b.inst, {"--watch=1", a + "/out", "1-1536", "Sysop"}, "watcher", {{"GLEANER_DRIVE_E", a}});
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 3 || !watcher.Running(); }, 30s));
  ASSERT_TRUE(watcher.Running()) << watcher.Output() << watcher.Errors();
  watcher.Signal(SIGTERM);
  EXPECT_EQ(watcher.Wait(), 143) << watcher.Output() << watcher.Errors();
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1)}));
  ExpectOnlyWholeExports(b.Count());
}

// Two machines running at once, round after round, while EzyCom on the
// first machine adds messages through its mount: each message is stored
// once and registered once, whichever machine's run took it.
TEST_F(FuseMount, RunsThroughTwoMountsWhileAWriterAddsMessagesStoreEachOnce) {
  ManyMessages b(2, 3, 8);
  TempDir mounts;
  const std::string a = mounts / "a", other = mounts / "b";
  BindMount mount_a(b.inst.root, a);
  BindMount mount_b(b.inst.root, other);
  ASSERT_TRUE(mount_a.Mounted() && mount_b.Mounted());
  const std::string index_a = a + b.inst.fast_index().substr(b.inst.root.size());
  const fixture::Bytes late1 = b.LateIndexRecords(1), late2 = b.LateIndexRecords(2);
  constexpr std::size_t kRecord = 8;

  for (std::size_t round = 0; round < late1.size() / kRecord; ++round) {
    GleanerProcess on_a(b.inst, {a + "/out", "1-1536", "Sysop"}, "a" + std::to_string(round), {{"GLEANER_DRIVE_E", a}});
    GleanerProcess on_b(b.inst, {other + "/out", "1-1536", "Sysop"}, "b" + std::to_string(round),
                        {{"GLEANER_DRIVE_E", other}});
    // One record a board, whole, while both runs go on.
    const auto at = static_cast<std::ptrdiff_t>(round * kRecord);
    fixture::Bytes records(2 * kRecord);
    std::copy_n(late1.begin() + at, kRecord, records.begin());
    std::copy_n(late2.begin() + at, kRecord, records.begin() + kRecord);
    fixture::AppendFile(index_a, records);
    ASSERT_EQ(on_a.Wait(), 0) << on_a.Output() << on_a.Errors();
    ASSERT_EQ(on_b.Wait(), 0) << on_b.Output() << on_b.Errors();
  }
  GleanerProcess last(b.inst, {other + "/out", "1-1536", "Sysop"}, "last", {{"GLEANER_DRIVE_E", other}});
  ASSERT_EQ(last.Wait(), 0) << last.Output() << last.Errors();
  const auto all = Once({b.IndexedIds(1), b.LateIds(1), b.IndexedIds(2), b.LateIds(2)});
  ExpectEachOnceAndNoRunLockLeft(b, all);
}

// One machine's run whose temporary is removed through another mount (as
// another machine's clean-up would) just before its link, so that the link
// fails for want of its file, and another machine's run (another base that
// feeds the same output directory) stores a message under that number just
// after: the first run then erases nothing of the other's. Its message was
// never registered, so its next run stores it.
TEST_F(FuseMount, ARunWhoseLinkFailsNeverTakesTheOtherMachinesMessage) {
  TempDir dir_a, dir_b, mounts;
  Installation first{dir_a}, second{dir_b};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {MessageTo("Sysop", "the first machine's\r")};
  first.layout.boards = {net};
  first.Write();
  net.messages = {MessageTo("Sysop", "the second machine's\r")};
  second.layout.boards = {net};
  second.Write();
  fs::create_directories(first.out_dir());
  const std::string a = mounts / "a", b = mounts / "b";
  BindMount mount_a(first.out_dir(), a);
  BindMount mount_b(first.out_dir(), b);
  ASSERT_TRUE(mount_a.Mounted() && mount_b.Mounted());

  const std::string held_file = mounts / "held";
  const char* asan = std::getenv("ASAN_OPTIONS");
  GleanerProcess held(first, {a, "1-1536", "Sysop"}, "held",
                      {{"LD_PRELOAD", GLEANER_HELD_AT_LINK},
                       {"HELD_AT_LINK_SIGNAL", held_file},
                       {"ASAN_OPTIONS", std::string(asan != nullptr ? asan : "") + ":verify_asan_link_order=0"}});
  auto held_at = [&](const std::string& where) {
    return WaitUntil([&] { return fs::exists(held_file + where) || !held.Running(); }, 30s) && held.Running();
  };
  ASSERT_TRUE(held_at(".before")) << held.Output() << held.Errors();
  const std::vector<std::string> names = ListDir(b);
  ASSERT_EQ(names.size(), 1u);  // the held run's temporary
  ASSERT_TRUE(names[0].starts_with(".gleaner-")) << names[0];
  fs::remove(b + "/" + names[0]);
  held.Resume();
  ASSERT_TRUE(held_at(".after")) << held.Output() << held.Errors();

  GleanerProcess other(second, {b, "1-1536", "Sysop"}, "other");
  ASSERT_EQ(other.Wait(), 0) << other.Output() << other.Errors();
  ASSERT_EQ(ListDir(first.out_dir()), (std::vector<std::string>{"2.MSG"}));
  const fixture::Bytes others = fixture::ReadFile(first.out_file("2.MSG"));

  held.Resume();
  EXPECT_EQ(held.Wait(), 255) << held.Output() << held.Errors();
  EXPECT_EQ(ListDir(first.out_dir()), (std::vector<std::string>{"2.MSG"}));
  EXPECT_EQ(fixture::ReadFile(first.out_file("2.MSG")), others);

  const RunResult again = first.Run({a, "1-1536", "Sysop"});
  ASSERT_EQ(again.exit_code, 0) << again.output;
  ASSERT_EQ(ListDir(first.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG"}));
  const fixture::Bytes mine = fixture::ReadFile(first.out_file("3.MSG"));
  ASSERT_GE(mine.size(), 190u);
  EXPECT_EQ(std::string(mine.begin() + 190, mine.end()), "AREA:NETMAIL\rthe first machine's\r");
}

}  // namespace
}  // namespace gleaner::testing
