// A run started as root, from cron or a timer, over a base that belongs to
// the BBS user: it acts as that user from before it looks at the base, so
// the kernel decides what it may read and write, and what it makes is the
// BBS user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

constexpr uid_t kBbs = 4242;    // the BBS user: no account needed
constexpr uid_t kOther = 4343;  // another user of the server

fixture::MessageSpec Message(const std::string& to, const std::string& from, const std::string& text) {
  fixture::MessageSpec m;
  m.to = to;
  m.from = from;
  m.subject = "Subject";
  m.text = text;
  return m;
}

void ChownTree(const std::string& path, uid_t uid, gid_t gid) {
  ASSERT_EQ(lchown(path.c_str(), uid, gid), 0) << path;
  for (const auto& e : fs::recursive_directory_iterator(path))
    ASSERT_EQ(lchown(e.path().c_str(), uid, gid), 0) << e.path();
}

struct BbsBase {
  TempDir dir;
  Installation inst{dir};
  BbsBase() {
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    net.messages = {Message("Sysop", "Anke", "private words of the base\r")};
    inst.layout.boards = {net};
    inst.Write();
    fs::create_directories(inst.out_dir());
    // The way down is open to every user, as /srv is.
    fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                    fs::perms::others_read | fs::perms::others_exec);
  }
  // A root run as from cron: GLEANER_USER unset unless given.
  RunResult Run(const std::string& user = "") const {
    RunOptions o;
    o.args = {inst.out_dir(), "1-1536", "Sysop"};
    o.env = inst.Env();
    o.env["GLEANER_USER"] = user;
    o.cwd = inst.root;
    o.errors_apart = true;
    return RunGleanerBinary(o);
  }
  static struct stat Stat(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
  }
};

#define NEEDS_ROOT() \
  if (geteuid() != 0) GTEST_SKIP() << "a test of runs started as root"

TEST(RootRun, ActsAsTheOwnerOfEzyComsDirectoryAndWhatItMakesIsThatUsersOwn) {
  NEEDS_ROOT();
  BbsBase b;
  ChownTree(b.inst.root, kBbs, kBbs);
  // The output directory: another owner, a group the BBS user's files do
  // not have; writable by that group and so by the BBS user's group.
  ASSERT_EQ(chown(b.inst.out_dir().c_str(), kOther, kBbs), 0);
  fs::permissions(b.inst.out_dir(), fs::perms::group_write, fs::perm_options::add);
  const RunResult r = b.Run();
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, "");  // no warning: the base is not root's
  for (const std::string& path : {b.inst.register_file(), b.inst.out_file("2.MSG")}) {
    const struct stat st = BbsBase::Stat(path);
    EXPECT_EQ(st.st_uid, kBbs) << path;  // made by the BBS user, not given to the directory's owner
    EXPECT_EQ(st.st_gid, kBbs) << path;
  }
}

TEST(RootRun, ReadsNothingTheBbsUserMayNotRead) {
  NEEDS_ROOT();
  BbsBase b;
  ChownTree(b.inst.root, kBbs, kBbs);
  // The message base is another user's private area (as if CONFIG.EZY
  // named it): the BBS user cannot enter it, so neither can the run.
  ChownTree(b.inst.msgbase_dir(), kOther, kOther);
  fs::permissions(b.inst.msgbase_dir(), fs::perms::owner_all);
  const RunResult r = b.Run();
  EXPECT_NE(r.exit_code, 0) << r.output;
  EXPECT_NE(r.errors.find("Permission denied"), std::string::npos) << r.errors;
  EXPECT_TRUE(ListDir(b.inst.out_dir()).empty());
  EXPECT_FALSE(fs::exists(b.inst.register_file()) && fs::file_size(b.inst.register_file()) > 0);
}

TEST(RootRun, AnOutputDirectoryTheUserCannotWriteIsNamedWithTheFix) {
  NEEDS_ROOT();
  BbsBase b;
  ChownTree(b.inst.root, kBbs, kBbs);
  ASSERT_EQ(chown(b.inst.out_dir().c_str(), 0, 0), 0);  // root's, mode 0755
  const RunResult r = b.Run();
  EXPECT_EQ(r.exit_code, 1) << r.output << r.errors;
  EXPECT_NE(r.errors.find("cannot be written by user 4242"), std::string::npos) << r.errors;
  EXPECT_NE(r.errors.find("give 4242 write access to it, for example through a group"), std::string::npos) << r.errors;
  EXPECT_TRUE(ListDir(b.inst.out_dir()).empty());
}

TEST(RootRun, ABaseOfRootsStaysRootsWithAWarningAndGleanerUserNamesAnother) {
  NEEDS_ROOT();
  BbsBase b;  // root's, as made
  RunResult r = b.Run();
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(r.errors, "! EzyCom's directory belongs to root: the run goes on as root\n");
  EXPECT_EQ(BbsBase::Stat(b.inst.out_file("2.MSG")).st_uid, 0u);

  r = b.Run("no-such-user-of-gleaner");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_NE(r.errors.find("GLEANER_USER names no user of this system: no-such-user-of-gleaner"), std::string::npos)
      << r.errors;

  // Named by number: the run acts as 4242, who may read the base but not
  // write the root-owned output directory.
  r = b.Run("4242");
  EXPECT_EQ(r.exit_code, 1) << r.output << r.errors;
  EXPECT_NE(r.errors.find("cannot be written by user 4242"), std::string::npos) << r.errors;
}

}  // namespace
}  // namespace gleaner::testing
