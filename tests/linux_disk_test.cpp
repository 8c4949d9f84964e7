// What a Linux disk shows and a DOS disk never did: paths that begin with
// '/', names DOS never wrote, a current directory outside drive C:'s
// mapping.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "harness.h"
#include "platform/terminal_output.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Message;

// A new message and a received one for Sysop.
struct TwoMessages {
  TempDir dir;
  Installation inst{dir};
  TwoMessages() {
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    net.messages = {Message("Sysop", "Anke", "New", "new\r")};
    fixture::BoardSpec local{7, 0, "Local", "", {}};
    local.messages = {Message("Sysop", "Carl", "Read", "read\r")};
    local.messages[0].attr = 0x10;  // received
    inst.layout.boards = {net, local};
    inst.Write();
    fs::create_directories(inst.out_dir());
  }
  // With drive C: mapped to the installation's root, so that /rbbs is a
  // directory the test owns.
  RunResult Run(std::vector<std::string> args) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = inst.Env();
    o.env["GLEANER_DRIVE_C"] = inst.root;
    o.cwd = inst.root;
    return RunGleanerBinary(o);
  }
};

TEST(LinuxPaths, APathIsNeverTheProcessReceivedSwitch) {
  TwoMessages b;
  // The new message is registered; from now on only /R exports anything.
  // E: is the installation's root; /tmp/... would be a path on C: now.
  ASSERT_EQ(b.Run({"E:\\OUT", "1-1536", "Sysop"}).exit_code, 0);
  ASSERT_EQ(ListDir(b.inst.out_dir()).size(), 1u);

  for (const std::string path : {"/rbbs", "/root/out", "/run/gleaner/out"}) {
    SCOPED_TRACE(path);
    fs::create_directories(b.inst.root + path);
    // As the output path, and as a search name behind it.
    const RunResult r = b.Run({path, "1-1536", "Sysop", path});
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_TRUE(r.Has("DUPE")) << r.output;
    EXPECT_TRUE(r.Has("RCVD")) << r.output;
    EXPECT_EQ(ListDir(b.inst.root + path), std::vector<std::string>{}) << r.output;
  }
  // /R and /Rx on their own still are the switch: both messages go out.
  for (const std::string sw : {"/R", "/rx"}) {
    SCOPED_TRACE(sw);
    fs::remove_all(b.inst.root + "/rbbs");
    fs::create_directories(b.inst.root + "/rbbs");
    const RunResult r = b.Run({"/rbbs", "1-1536", "Sysop", sw});
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_EQ(ListDir(b.inst.root + "/rbbs"), (std::vector<std::string>{"2.MSG", "3.MSG"})) << r.output;
  }
  // /?x still asks for the help screen.
  const RunResult help = b.Run({"/?x"});
  EXPECT_EQ(help.exit_code, 1);
  EXPECT_TRUE(help.Has("Help ordered....")) << help.output;
}

TEST(Numbering, TheNumberShownIsTheNumberWritten) {
  TwoMessages b;
  std::ofstream(b.inst.out_file("4.MSG")) << "four";
  std::ofstream(b.inst.out_file("5.MSG")) << "hidden five";  // not seen by the numbering
  fs::permissions(b.inst.out_file("5.MSG"), fs::perms::others_exec, fs::perm_options::add);
  TestPlatform run(b.inst, {b.inst.out_dir(), "1", "Sysop"});
  ASSERT_EQ(run.Run(), 0);
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"4.MSG", "5.MSG", "6.MSG"}));
  EXPECT_EQ(run.RowText(4).substr(59), "MsgNo: 6");
  // The list line and the colours around it stay as they were.
  EXPECT_EQ(run.RowText(10), " Sysop                     Anke                      N[0001]-Netmail");
  EXPECT_EQ(run.Screen().At(67, 4).attr & 0x0F, 10);
}

TEST(Numbering, AStrayFileCannotBlockTheNumbering) {
  for (const char* stray : {"2147483647.MSG", "4294967295.MSG", "123456789.MSG"}) {
    SCOPED_TRACE(stray);
    TwoMessages b;
    std::ofstream(b.inst.out_file(stray)) << "not ours";
    const RunResult r = b.inst.Run({b.inst.out_dir(), "1", "Sysop"});
    ASSERT_EQ(r.exit_code, 0) << r.output;
    std::vector<std::string> expected{"2.MSG", stray};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(ListDir(b.inst.out_dir()), expected);
    EXPECT_FALSE(r.Has("L\xC3\xB6sche")) << r.output;
    EXPECT_FALSE(r.Has("Bad Msg-Filename")) << r.output;
  }
}

TEST(Numbering, TheWarningOnAFullListScrollsNothing) {
  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  for (int i = 1; i <= 17; ++i) net.messages.push_back(Message("Sysop", "Sender " + std::to_string(i), "S", "t\r"));
  inst.layout.boards = {net};
  inst.Write();
  fs::create_directories(inst.out_dir());
  std::ofstream(inst.out_file("README.MSG")) << "x";
  TestPlatform run(inst, {inst.out_dir(), "1", "Sysop"});
  ASSERT_EQ(run.Run(), 0);
  EXPECT_NE(run.RowText(1).find("V/X ADD-ON"), std::string::npos) << run.RowText(1);
  EXPECT_EQ(run.RowText(4).substr(59), "MsgNo: 18");
  EXPECT_NE(run.RowText(10).find("Sender 3 "), std::string::npos) << run.RowText(10);
  EXPECT_NE(run.RowText(24).find("Sender 17"), std::string::npos) << run.RowText(24);
  EXPECT_EQ(run.RowText(25), "");
  // Only list lines left the screen: rows 10 as the list scrolled.
  ASSERT_EQ(run.recorder.left.size(), 2u);
  EXPECT_NE(platform::TranscriptLine(run.recorder.left[0]).find("Sender 1 "), std::string::npos);
}

// EZY unset, drive C: mapped, the shell in a directory outside that mapping:
// the current directory is C:'s root for the system path and for the bare
// CONFIG.EZY alike.
TEST(CurrentDirectory, OutsideDriveCItIsCsRootForEveryName) {
  TwoMessages b;
  const std::string elsewhere = b.inst.root + "/elsewhere";
  fs::create_directories(elsewhere);
  // A CONFIG.EZY beside the shell that names another message base.
  fixture::Bytes other = fixture::ReadFile(b.inst.config_file());
  const std::string wrong = "E:\\NOWHERE\\";
  other[452] = static_cast<std::uint8_t>(wrong.size());
  std::copy(wrong.begin(), wrong.end(), other.begin() + 453);
  fixture::WriteFile(elsewhere + "/CONFIG.EZY", other);

  RunOptions o;
  o.args = {"E:\\OUT", "1", "Sysop"};
  o.env = b.inst.Env();
  o.env.erase("EZY");
  o.env["GLEANER_DRIVE_C"] = b.inst.system_dir();
  o.cwd = elsewhere;
  const RunResult r = RunGleanerBinary(o);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_TRUE(r.Has("EzyMB:  E:\\EZY\\MSGBASE\\")) << r.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()), std::vector<std::string>{"2.MSG"});
}

// The transcript with the screen's wrapping of long lines undone.
std::string Unwrapped(const RunResult& r) {
  std::string all;
  for (const std::string& line : r.Lines()) all += line.size() == 80 ? line : line + "\n";
  return all;
}

// An output path with more ".." than there are directories above the
// current one ends at C:'s root, as on DOS, never beside C:'s mapping.
TEST(CurrentDirectory, DotDotStopsAtCsRoot) {
  TwoMessages b;
  fs::create_directories(b.inst.root + "/drop");
  RunOptions o;
  o.args = {"..\\..\\..\\..\\..\\..\\..\\..\\DROP\\", "1", "Sysop"};
  o.env = b.inst.Env();
  o.env["GLEANER_DRIVE_C"] = b.inst.root;
  o.cwd = b.inst.system_dir();
  const RunResult r = RunGleanerBinary(o);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(ListDir(b.inst.root + "/drop"), std::vector<std::string>{"2.MSG"});
}

// A root run over files other users can plant links among: GLEANER.DUP a
// link to a file of root's gets no byte; a board's text file linked by
// another user to a root-only file puts none of it into a stored message.
TEST(Links, ARootRunWritesAndExportsNothingThroughAPlantedLink) {
  TwoMessages b;
  const std::string victim = b.inst.root + "/passwd";
  fixture::WriteFile(victim, fixture::Bytes{'r', 'o', 'o', 't', '\n'});
  const std::string dup = b.inst.register_file();
  fs::remove(dup);
  fs::create_symlink(victim, dup);
  RunResult r = b.inst.Run({b.inst.out_dir(), "1", "Sysop"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_NE(Unwrapped(r).find("GLEANER.DUP: symbolic link: Gleaner writes no file through a link"), std::string::npos)
      << r.output << r.errors;
  EXPECT_EQ(fixture::ReadFile(victim), (fixture::Bytes{'r', 'o', 'o', 't', '\n'}));
  EXPECT_TRUE(ListDir(b.inst.out_dir()).empty());
  fs::remove(dup);

  if (geteuid() != 0) GTEST_SKIP() << "needs root to give a link to another user";
  std::string text_file;
  for (const auto& e : fs::recursive_directory_iterator(b.inst.msgbase_dir()))
    if (e.path().filename() == "MT00001.BBS") text_file = e.path().string();  // board 1, the new message
  ASSERT_FALSE(text_file.empty());
  const std::string secret = b.inst.root + "/shadow";
  fixture::WriteFile(secret, fixture::Bytes(64, 'S'));
  ASSERT_EQ(chmod(secret.c_str(), 0600), 0);
  fs::remove(text_file);
  fs::create_symlink(secret, text_file);
  ASSERT_EQ(lchown(text_file.c_str(), 65534, 65534), 0);
  r = b.inst.Run({b.inst.out_dir(), "1", "Sysop"});
  EXPECT_EQ(r.exit_code, 5) << r.output;
  EXPECT_NE(Unwrapped(r).find("symbolic link of user nobody (65534) to a file of user root (0)"), std::string::npos)
      << r.output << r.errors;
  for (const std::string& name : ListDir(b.inst.out_dir())) {
    const fixture::Bytes got = fixture::ReadFile(b.inst.out_file(name));
    EXPECT_EQ(std::search_n(got.begin(), got.end(), 8, 'S'), got.end()) << name;
  }
}

}  // namespace
}  // namespace gleaner::testing
