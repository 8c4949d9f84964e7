// Writers that spell a stored message's name differently on one output
// directory: runs with either setting of GLEANER_MSG_NAMES, and a careful
// tool that writes "n.msg" files itself (it links, then looks for another
// spelling of its number and gives the number up if there is one). A DOS
// host sees the names without case, so a number held in two spellings is a
// message it shows once.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "process_support.h"

namespace gleaner::testing {
namespace {

std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// The names of `dir` that stand for one number in more than one spelling.
std::vector<std::string> NumbersSpelledTwice(const std::string& dir) {
  std::map<std::string, std::vector<std::string>> spellings;
  for (const std::string& name : ListDir(dir))
    if (name.front() != '.') spellings[Upper(name)].push_back(name);
  std::vector<std::string> twice;
  for (const auto& [key, names] : spellings)
    if (names.size() > 1) twice.insert(twice.end(), names.begin(), names.end());
  return twice;
}

// The tool: "<highest + 1>.msg" made new (O_EXCL), written whole, then the
// number's other spellings looked at; one there takes the number, and the
// tool's file goes again. What it kept, by name, with its content.
class CarefulTool {
 public:
  explicit CarefulTool(std::string dir) : dir_(std::move(dir)) {}

  // One file; false when its number went to another writer.
  bool WriteOne() {
    int highest = 0;
    for (const std::string& name : ListDir(dir_))
      if (name.front() != '.') highest = std::max(highest, std::atoi(name.c_str()));
    const std::string name = std::to_string(highest + 1) + ".msg";
    const std::string path = dir_ + "/" + name;
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    const std::string content = "tool file " + name + "\r";
    const bool whole = write(fd, content.data(), content.size()) == static_cast<ssize_t>(content.size());
    close(fd);
    bool other = false;
    for (const std::string& n : ListDir(dir_))
      if (n != name && Upper(n) == Upper(name)) other = true;
    if (other || !whole) {
      unlink(path.c_str());
      ++given_up;
      return false;
    }
    kept[name] = content;
    return true;
  }

  std::map<std::string, std::string> kept;
  int given_up = 0;

 private:
  std::string dir_;
};

// What the tool kept is there as it wrote it.
void ExpectKeptAsWritten(const std::string& dir, const CarefulTool& tool) {
  for (const auto& [name, content] : tool.kept) {
    const fixture::Bytes now = fixture::ReadFile(dir + "/" + name);
    EXPECT_EQ(std::string(now.begin(), now.end()), content) << name;
  }
}

// Two runs of two installations at once on one output directory, one
// naming its files "N.msg", and the tool writing beside them: no number
// ends up with two names, each run exports each of its messages once,
// and nothing anyone wrote is replaced.
TEST(Spellings, TwoRunsAndAToolNeverHoldOneNumberInTwoSpellings) {
  constexpr int kBoards = 4, kPerBoard = 150;
  ManyMessages upper(kBoards, kPerBoard), lower(kBoards, kPerBoard);
  const std::string out = upper.inst.out_dir();
  std::vector<std::vector<std::string>> ids;
  for (int board = 1; board <= kBoards; ++board) ids.push_back(upper.IndexedIds(board));

  CarefulTool tool(out);
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop && tool.kept.size() < 400) {
      tool.WriteOne();
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  });
  GleanerProcess a(upper.inst, upper.Args(), "upper");
  GleanerProcess b(lower.inst, {out, "1-1536", "Sysop"}, "lower", {{"GLEANER_MSG_NAMES", "lower"}});
  const int a_end = a.Wait();
  const int b_end = b.Wait();
  stop = true;
  writer.join();
  ASSERT_EQ(a_end, 0) << a.Output() << a.Errors();
  ASSERT_EQ(b_end, 0) << b.Output() << b.Errors();

  const std::vector<std::string> twice = NumbersSpelledTwice(out);
  EXPECT_TRUE(twice.empty()) << twice.size()
                             << " names share a number with another: " << ::testing::PrintToString(twice);
  ManyMessages::Census c = upper.Count();
  std::map<std::string, int> each_twice = Once(ids);
  for (auto& [id, n] : each_twice) n = 2;  // once by each run
  EXPECT_EQ(c.exports, each_twice);
  EXPECT_EQ(upper.Registered(), Once(ids));
  EXPECT_EQ(lower.Registered(), Once(ids));
  EXPECT_TRUE(c.hidden.empty()) << ::testing::PrintToString(c.hidden);
  // Every other name is one the tool kept, as it wrote it.
  EXPECT_EQ(c.others.size(), tool.kept.size());
  ExpectKeptAsWritten(out, tool);
  int lower_names = 0;
  for (const std::string& name : ListDir(out)) lower_names += name.ends_with(".msg") ? 1 : 0;
  EXPECT_EQ(lower_names, kBoards * kPerBoard + static_cast<int>(tool.kept.size()));
}

// The run stopped where it stands, again and again, while it writes a
// message (its file open without a name yet), and the tool takes the next
// number meanwhile: the number the run had chosen is the tool's, and the
// run's message goes to the next one.
TEST(Spellings, ANumberTakenInAnotherSpellingWhileTheRunWritesGoesToTheOtherWriter) {
  ManyMessages b(1, 300);
  const std::string out = b.inst.out_dir();
  auto writing = [&](pid_t pid) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (const std::string& fd : ListDir(fds)) {
      char target[4096];
      const ssize_t n = readlink((fds + "/" + fd).c_str(), target, sizeof target - 1);
      if (n > 0 && std::string(target, static_cast<std::size_t>(n)).rfind(out + "/", 0) == 0 &&
          std::string(target, static_cast<std::size_t>(n)).find("/#") != std::string::npos)
        return true;
    }
    return false;
  };
  CarefulTool tool(out);
  int meanwhile = 0;
  GleanerProcess g(b.inst, b.Args(), "run");
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (g.Pause()) {
    if (tool.kept.size() < 60 && writing(g.Pid())) {
      ++meanwhile;
      tool.WriteOne();
    }
    g.Resume();
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ASSERT_EQ(g.Wait(1s), 0) << g.Output();
  ASSERT_GT(meanwhile, 0);
  ASSERT_FALSE(tool.kept.empty());

  const std::vector<std::string> twice = NumbersSpelledTwice(out);
  EXPECT_TRUE(twice.empty()) << twice.size() << " names share a number with another (of " << tool.kept.size()
                             << " made while the run wrote): " << ::testing::PrintToString(twice);
  ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, Once({b.IndexedIds(1)}));
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1)}));
  EXPECT_EQ(c.others.size(), tool.kept.size());
  ExpectKeptAsWritten(out, tool);
}

}  // namespace
}  // namespace gleaner::testing
