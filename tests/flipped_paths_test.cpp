// A root run over a base another user owns, while that user flips a middle
// component of a path the run uses with its own link to a place it may not
// reach (renameat2 RENAME_EXCHANGE in a tight loop, for the whole run): the
// board path, the output directory and the system directory. Whatever the
// flips meet, no byte of the private area reaches a stored message, nothing
// is written outside the output directory, and every run ends with a
// documented code.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>  // renameat2
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Message;

constexpr uid_t kBaseOwner = 65534;  // the BBS user, who plants the links
constexpr uid_t kOtherUser = 65533;  // a user whose area is private
constexpr int kRuns = 50;
const std::string kPrivateText = "PRIVATE-AREA-TEXT-OF-THE-OTHER-USER";

// A board 1 with a few messages for Sysop, whose texts carry `text`.
void Layout(Installation& inst, const std::string& text) {
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  for (int i = 0; i < 4; ++i)
    net.messages.push_back(Message("Sysop", "Anke", "Hello", text + std::to_string(i) + "\r"));
  inst.layout.boards = {net};
}

void ChownTree(const std::string& dir, uid_t uid) {
  ASSERT_EQ(lchown(dir.c_str(), uid, uid), 0) << dir;
  for (const auto& e : fs::recursive_directory_iterator(dir)) ASSERT_EQ(lchown(e.path().c_str(), uid, uid), 0) << e;
}

// Every file below `dir` with its bytes, by its path there.
std::map<std::string, Bytes> Tree(const std::string& dir) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir))
    files[fs::relative(e.path(), dir)] = e.is_regular_file() ? fixture::ReadFile(e.path()) : Bytes{};
  return files;
}

bool Holds(const Bytes& b, const std::string& text) {
  return std::search(b.begin(), b.end(), text.begin(), text.end()) != b.end();
}

// Exchanges `a` and `b` for as long as it lives.
class Flipper {
 public:
  Flipper(std::string a, std::string b) : a_(std::move(a)), b_(std::move(b)) {
    pid_ = fork();
    if (pid_ == 0) {
      for (;;) renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
    }
  }
  // Stops, and puts the real directory back under its name.
  ~Flipper() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    struct stat st {};
    if (lstat(a_.c_str(), &st) == 0 && S_ISLNK(st.st_mode))
      renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE);
  }
  Flipper(const Flipper&) = delete;
  Flipper& operator=(const Flipper&) = delete;

 private:
  std::string a_, b_;
  pid_t pid_ = -1;
};

struct Flip {
  const char* name;
  std::function<std::string(const Installation&)> real;  // the component flipped
};

TEST(FlippedPaths, ALinkFlippedInDuringTheRunLeadsNowhereElse) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root: the runs are a root run over another user's base";
  TempDir tmp;
  ASSERT_EQ(chmod(tmp.path().c_str(), 0755), 0);
  Installation inst(tmp);
  Layout(inst, "own text ");
  inst.Write();

  // The other user's private area: the same board files with its own
  // texts; and a whole system directory of its own, with its base and its
  // register.
  TempDir other_tmp;
  Installation other(other_tmp);
  Layout(other, kPrivateText);
  other.Write();
  fixture::WriteFile(other.register_file(), Bytes(64, 0x5a));
  const std::string other_ezy = tmp / "other-ezy";
  fs::copy(other.system_dir(), other_ezy, fs::copy_options::recursive);
  const std::string area = tmp / "private-area";
  fs::rename(fs::path(other.msgbase_dir()) / "AREA1", area);
  ChownTree(area, kOtherUser);
  ChownTree(other_ezy, kOtherUser);
  ASSERT_EQ(chmod(area.c_str(), 0700), 0);
  ASSERT_EQ(chmod(other_ezy.c_str(), 0700), 0);
  const std::string root_only = tmp / "root-only";
  ASSERT_EQ(mkdir(root_only.c_str(), 0700), 0);
  const auto area_files = Tree(area), other_files = Tree(other_ezy);

  ChownTree(inst.root + "/ezy", kBaseOwner);
  ChownTree(inst.out_dir(), kBaseOwner);
  // The base owner's links beside the components it flips.
  const struct {
    Flip flip;
    std::string target;
  } flips[] = {
      {{"the board path's AREA1", [](const Installation& i) { return i.msgbase_dir() + "/AREA1"; }}, area},
      {{"the output directory", [](const Installation& i) { return i.out_dir(); }}, root_only},
      {{"the system directory", [](const Installation& i) { return i.system_dir(); }}, other_ezy},
  };
  const std::set<int> documented = {0, 1, 2, 5, 255};
  const auto started = std::chrono::steady_clock::now();
  for (const auto& [flip, target] : flips) {
    SCOPED_TRACE(flip.name);
    const std::string real = flip.real(inst);
    const std::string link = real + ".flip";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    ASSERT_EQ(lchown(link.c_str(), kBaseOwner, kBaseOwner), 0);
    std::vector<std::string> beside = {"ezy", "other-ezy", "out", "private-area", "root-only"};
    if (fs::path(link).parent_path() == tmp.path()) beside.push_back(fs::path(link).filename());
    std::sort(beside.begin(), beside.end());
    std::map<int, int> codes;
    for (int run = 0; run < kRuns; ++run) {
      SCOPED_TRACE("run " + std::to_string(run));
      RunResult r;
      {
        Flipper flipper(real, link);
        r = inst.Run({inst.out_dir(), "1-1536", "Sysop"});
      }
      ++codes[r.exit_code];
      EXPECT_TRUE(documented.count(r.exit_code)) << r.output;
      if (r.exit_code != 0) {
        EXPECT_NE(r.output.find("Linux: "), std::string::npos) << r.output;
      }
      for (const std::string& name : ListDir(inst.out_dir()))
        EXPECT_FALSE(Holds(fixture::ReadFile(inst.out_file(name)), kPrivateText)) << name;
      EXPECT_EQ(ListDir(root_only), std::vector<std::string>{});
      EXPECT_TRUE(Tree(other_ezy) == other_files) << "the other user's system directory changed";
      EXPECT_TRUE(Tree(area) == area_files) << "the private area changed";
      // Nothing beside the installation's own directories either.
      EXPECT_EQ(ListDir(tmp.path()), beside);
      if (::testing::Test::HasFailure()) break;
      // The next run exports everything again.
      for (const std::string& name : ListDir(inst.out_dir())) fs::remove(inst.out_file(name));
      fs::remove(inst.register_file());
    }
    ASSERT_EQ(unlink(link.c_str()), 0);
    std::string seen;
    for (const auto& [code, count] : codes) seen += " " + std::to_string(count) + "x exit " + std::to_string(code);
    std::printf("%s:%s\n", flip.name, seen.c_str());
  }
  std::printf("%d runs in %.1f s\n", 3 * kRuns,
              std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
}

}  // namespace
}  // namespace gleaner::testing
