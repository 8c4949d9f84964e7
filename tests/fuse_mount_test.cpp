// A base and an output directory seen through a FUSE mount (bindfs here, as
// sshfs or smbnetfs would show them): the first run makes its register and
// exports, a second exports nothing, and each says once that other
// machines' locks do not reach it there.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "external_support.h"
#include "harness.h"
#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

fixture::MessageSpec Message(const std::string& to, const std::string& text) {
  fixture::MessageSpec m;
  m.to = to;
  m.from = "Anke";
  m.subject = "Subject";
  m.text = text;
  return m;
}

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

TEST(FuseMount, TheFirstRunMakesItsRegisterAndEachRunWarnsThatOtherMachinesLocksMissIt) {
  GLEANER_NEEDS_TOOL(!FindProgram("bindfs").empty() && !FindProgram("umount").empty(), "bindfs and umount");
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
  TempDir dir;
  TempDir mount_dir;
  Installation inst{dir};
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {Message("Sysop", "one\r"), Message("Sysop", "two\r")};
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

// Two machines on one share, as two FUSE mounts of one directory: their
// byte-range locks never meet, so the run lock file is what keeps the
// second run out while the first holds the register; each message is stored
// once, and no lock file is left.
TEST(FuseMount, RunsThroughTwoMountsTakeTurnsAndStoreEachMessageOnce) {
  GLEANER_NEEDS_TOOL(!FindProgram("bindfs").empty() && !FindProgram("umount").empty(), "bindfs and umount");
  if (geteuid() != 0) GTEST_SKIP() << "mounting needs root";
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
  const ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, all);
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), all);
  EXPECT_FALSE(fs::exists(b.inst.system_file("GLEANER.RUN")));
}

}  // namespace
}  // namespace gleaner::testing
