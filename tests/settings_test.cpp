// What a sysop gets wrong in the settings and the command line, and the
// problems a run can see before its first new message: each is a warning
// line at the start (the run goes on as it always did), a wait that no key
// can end is bounded, and every stop names its Linux path.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "process_support.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

RunResult RunApart(const Installation& inst, std::vector<std::string> args,
                   const std::map<std::string, std::string>& extra_env = {}) {
  RunOptions o;
  o.args = std::move(args);
  o.env = inst.Env();
  for (const auto& [k, v] : extra_env) o.env[k] = v;
  o.cwd = inst.root;
  o.errors_apart = true;
  return RunGleanerBinary(o);
}

// Typos that run: each is read as it always was, with one warning line on
// standard error; the settings and the tests' own hooks get none.
TEST(Settings, MisspeltSettingsAndMisreadSwitchesAreWarnedAndTheRunGoesOn) {
  struct Case {
    std::string what;
    std::vector<std::string> args;  // after the output path's place ("OUT" stands for it)
    std::map<std::string, std::string> env;
    std::vector<std::string> warnings;
    std::string stored;  // the summary's names
    int exit_code = 0;
  };
  const std::vector<Case> cases = {
      {"settings and a hook",
       {"OUT", "1-1536", "Sysop"},
       {{"GLEANER_SHARE_ROOT", "/x"}, {"GLEANER_WAIT", "5"}},
       {},
       "stored 2.MSG to 4.MSG"},
      {"a letter missing",
       {"OUT", "1-1536", "Sysop"},
       {{"GLEANER_MSG_NAME", "lower"}},
       {"! GLEANER_MSG_NAME is no setting, not read: did you mean GLEANER_MSG_NAMES?"},
       "stored 2.MSG to 4.MSG"},
      // Shown before anything is read: here it is why EzyCom is not found.
      {"a drive's letter small",
       {"OUT", "1-1536", "Sysop"},
       {{"GLEANER_DRIVE_E", ""}, {"GLEANER_DRIVE_e", "ROOT"}},
       {"! GLEANER_DRIVE_e is no setting, not read: did you mean GLEANER_DRIVE_E?"},
       "",
       1},
      {"spelled right", {"OUT", "1-1536", "Sysop"}, {{"GLEANER_MSG_NAMES", "lower"}}, {}, "stored 2.msg to 4.msg"},
      {"-NOVERCHEK",
       {"OUT", "1-1536", "Sysop", "-NOVERCHEK"},
       {{"TASK", "1"}},
       {"! Parameter 4 \"-NOVERCHEK\" is read as -N with task number \"OVERCHEK\": task 1"},
       "stored 2.MSG to 4.MSG"},
      // Every parameter shifts: the output path is "-R\", the board list "OUT",
      // and the first message fails at its store.
      {"-r first",
       {"-r", "OUT", "1-1536", "Sysop"},
       {},
       {"! Parameter 1 \"-r\" is read as a switch and as the output path: put switches last",
        "! The output path -R\\ cannot be written: new messages cannot be stored"},
       "",
       255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManyMessages b(1, 3);
    std::vector<std::string> args = c.args;
    for (std::string& a : args)
      if (a == "OUT") a = b.inst.out_dir();
    std::map<std::string, std::string> env = c.env;
    for (auto& [k, v] : env)
      if (v == "ROOT") v = b.inst.root;
    const RunResult r = RunApart(b.inst, args, env);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output << r.errors;
    std::vector<std::string> warnings;
    std::istringstream errors(r.errors);
    // The board list's own warnings are told elsewhere.
    for (std::string line; std::getline(errors, line);)
      if (line.rfind("! ", 0) == 0 && line.find("oard list") == std::string::npos) warnings.push_back(line);
    EXPECT_EQ(warnings, c.warnings) << r.errors;
    if (c.stored.empty()) {
      EXPECT_EQ(r.SummaryLine().find("; stored "), std::string::npos) << r.SummaryLine();
      EXPECT_EQ(b.Count().total, 0);
    } else {
      EXPECT_NE(r.SummaryLine().find("; " + c.stored + ";"), std::string::npos) << r.SummaryLine();
      EXPECT_EQ(b.Count().total, 3);
    }
  }
}

// A missing output directory shows at the start, in every run, whether or
// not a new message comes; the run goes on, and its exit code is as before.
TEST(Settings, AMissingOutputDirectoryIsWarnedAtTheStart) {
  ManyMessages b(1, 2);
  ASSERT_EQ(RunApart(b.inst, b.Args()).exit_code, 0);
  fs::remove_all(b.inst.out_dir());
  const std::string linux_line =
      "  Linux: " + b.inst.out_dir() + ": No such file or directory; create it, or check the output path";
  // Nothing new: the run ends normally, warned.
  RunResult r = RunApart(b.inst, b.Args());
  EXPECT_EQ(r.exit_code, 0) << r.errors;
  EXPECT_NE(r.errors.find(" cannot be written: new messages cannot be stored\n" + linux_line + "\n"), std::string::npos)
      << r.errors;
  // A new message fails at its store as it always did, after the same warning.
  fs::remove(b.inst.register_file());
  r = RunApart(b.inst, b.Args());
  EXPECT_EQ(r.exit_code, 255) << r.errors;
  const std::size_t warned = r.errors.find(linux_line + "\n");
  const std::size_t failed = r.errors.find("Fehler beim Oeffnen (Schreiben)!");
  EXPECT_NE(warned, std::string::npos) << r.errors;
  EXPECT_NE(failed, std::string::npos) << r.errors;
  EXPECT_LT(warned, failed) << r.errors;
}

// Under cron nobody presses ESC: GLEANER_WAIT gives the wait up as ESC
// would, and the log says which process held the file.
TEST(Settings, AWaitForAFileAnotherProcessHoldsIsBoundedAndNamesTheHolder) {
  ManyMessages b(1, 3);
  std::string holder_name;
  std::getline(std::ifstream("/proc/self/comm"), holder_name);
  auto holder = std::make_unique<LockHolder>(b.inst.fast_index());
  GleanerProcess g(b.inst, b.Args(), "bounded", {{"GLEANER_WAIT", "1"}});
  ASSERT_EQ(g.Wait(20s), 0) << g.Output();
  const std::string wait_line = "\xE2\x96\xA0 Waiting for " + Installation::dos_fast_index() +
                                ": in use by another program (ESC gives up; 1 s at most), held by pid ";
  const std::string out = g.Output();
  const std::size_t at = out.find(wait_line);
  ASSERT_NE(at, std::string::npos) << out;
  const std::size_t pid_end = out.find(' ', at + wait_line.size());
  ASSERT_NE(pid_end, std::string::npos);
  const std::string pid = out.substr(at + wait_line.size(), pid_end - at - wait_line.size());
  EXPECT_NE(pid, std::to_string(g.Pid()));
  EXPECT_GT(std::atoi(pid.c_str()), 0) << pid;
  EXPECT_EQ(out.substr(pid_end, holder_name.size() + 3), " (" + holder_name + ")") << out;
  EXPECT_EQ(g.CountLines("\xE2\x96\xA0 Gave up waiting for " + Installation::dos_fast_index() +
                         " after 1 s, as GLEANER_WAIT says"),
            1)
      << out;
  EXPECT_EQ(b.Count().total, 0);

  // Once the holder lets go, the next run exports what the given-up one did not.
  holder.reset();
  EXPECT_EQ(RunApart(b.inst, b.Args(), {{"GLEANER_WAIT", "1"}}).exit_code, 0);
  EXPECT_EQ(b.Count().total, 3);
}

// The configuration's wait has no key to end it; GLEANER_WAIT still bounds
// it, and the run then stops with the runtime error it met.
TEST(Settings, TheWaitForAHeldConfigurationIsBoundedToo) {
  ManyMessages b(1, 1);
  LockHolder holder(b.inst.config_file());
  GleanerProcess g(b.inst, b.Args(), "config", {{"GLEANER_WAIT", "1"}});
  const int code = g.Wait(20s);
  EXPECT_NE(code, 0) << g.Output();
  EXPECT_NE(code, -1) << g.Output();
  EXPECT_EQ(g.CountLines("\xE2\x96\xA0 Gave up waiting for E:\\EZY\\CONFIG.EZY after 1 s, as GLEANER_WAIT says"), 1)
      << g.Output() << g.Errors();
  EXPECT_NE(g.Output().find("Runtime error 5 at open E:\\EZY\\CONFIG.EZY"), std::string::npos) << g.Output();
  EXPECT_EQ(b.Count().total, 0);
}

// A register that cannot take an entry (disk full) stops with runtime error
// 101 and, as every stop, a Linux line with the file's path.
TEST(Settings, AFullRegisterStopsWithItsLinuxPath) {
  ManyMessages b(1, 3);
  std::uint64_t writes = 0;
  {
    TestPlatform clean(b.inst, b.Args());
    ASSERT_EQ(clean.Run(), 0);
    writes = clean.files.Calls(platform::FileOp::kWrite);
  }
  fs::remove_all(b.inst.out_dir());
  fs::create_directories(b.inst.out_dir());
  fs::remove(b.inst.register_file());
  TestPlatform run(b.inst, b.Args());
  // The last write of a clean run is the register's last commit.
  run.files.FailNth(platform::FileOp::kWrite, writes, platform::dos::kDiskFull);
  EXPECT_EQ(run.Run(), 101);
  const std::vector<std::string> lines = run.Lines();
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // The line's first row (a line longer than the screen wraps there).
  const std::size_t linux_line = text.find("  Linux: " + b.inst.register_file() + ": no space left on its disk");
  const std::size_t stop = text.find("Runtime error 101 at write " + Installation::dos_register_file());
  EXPECT_NE(linux_line, std::string::npos) << text;
  EXPECT_NE(stop, std::string::npos) << text;
  EXPECT_LT(linux_line, stop) << text;
}

}  // namespace
}  // namespace gleaner::testing
