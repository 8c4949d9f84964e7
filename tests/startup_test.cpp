// Start-up and run control, end to end: finding EzyCom, the task number,
// the version gate, the switches, the host control file.
#include <gtest/gtest.h>

#include <filesystem>

#include "ezycom/name_key.h"
#include "harness.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

// A base with one netmail board holding one message for "Sysop".
struct Base {
  // inst is built from dir, and members are initialised in declaration order, so dir has to stay
  // above it; it is also destroyed after inst.
  TempDir dir;
  Installation inst{dir};
  Base() {
    fixture::BoardSpec board;
    board.number = 1;
    fixture::MessageSpec m;
    m.to = "Sysop";
    m.from = "Anke Duerr";
    m.subject = "Hello";
    m.text = "Hi there\r";
    board.messages.push_back(m);
    inst.layout.boards.push_back(board);
    // The layout has to be filled before this call. A test that wants another installation changes
    // the files afterwards, or edits the layout and writes again.
    inst.Write();
  }
  // Runs the built binary on this base. An empty cwd means the installation's root, which matters
  // because the configuration is looked for in the current directory too.
  RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> extra_env = {},
                std::string cwd = {}) {
    RunOptions o;
    o.args = std::move(args);
    o.env = inst.Env();
    // Assigning replaces a variable of the same name, so a test can point EZY elsewhere. An empty
    // value stays in the map as an empty variable and does not remove it.
    for (auto& [k, v] : extra_env) o.env[k] = v;
    o.cwd = cwd.empty() ? inst.root : cwd;
    return RunGleanerBinary(o);
  }
  // The three parameters in their order: output path, board list, name. The list 1-5 takes in
  // board 1, the only one the base has.
  std::vector<std::string> Normal() { return {inst.out_dir(), "1-5", "Sysop"}; }
};

// Each case starts from a whole installation and spoils one thing: a file removed, a file cut
// short, or EZY pointing where nothing is. Missing files end with code 1, short ones with runtime
// error 100.
TEST(Startup, RefusesAMissingOrBrokenInstallation) {
  struct Case {
    const char* name;
    std::function<void(Base&)> damage;
    std::map<std::string, std::string> env;
    int exit_code;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"system path missing",
       [](Base&) {},
       {{"EZY", "E:\\NOWHERE"}},
       1,
       {"■ System Path Invalid.", "■ Please Change EZY Environment Variable."}},
      {"config missing",
       [](Base& b) { fs::remove(b.inst.config_file()); },
       {},
       1,
       {"■ CONFIG.EZY not found", "■ Use CONFIG.EXE to Create it"}},
      {"constant missing",
       [](Base& b) { fs::remove(b.inst.system_file("CONSTANT.EZY")); },
       {},
       1,
       {"■ CONSTANT.EZY not found", "■ Use CONFIG.EXE to Create it"}},
      {"config short",
       [](Base& b) { fs::resize_file(b.inst.config_file(), 6143); },
       {},
       100,
       {"Runtime error 100 at read E:\\EZY\\CONFIG.EZY."}},
      {"constant short",
       [](Base& b) { fs::resize_file(b.inst.system_file("CONSTANT.EZY"), 1606); },
       {},
       100,
       {"Runtime error 100 at read E:\\EZY\\CONSTANT.EZY."}},
      {"unmapped drive",
       [](Base&) {},
       {{"EZY", "Q:\\EZY"}},
       1,
       {"■ System Path Invalid.", "■ Please Change EZY Environment Variable."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base b;
    c.damage(b);
    RunResult r = b.Run(b.Normal(), c.env);
    EXPECT_EQ(r.exit_code, c.exit_code);
    std::vector<std::string> lines = r.Lines();
    // Asserted, not expected, because the loop below indexes lines by the expected count. Further
    // lines after the expected ones are allowed.
    ASSERT_GE(lines.size(), c.lines.size()) << r.output;
    for (std::size_t i = 0; i < c.lines.size(); ++i) EXPECT_EQ(lines[i], c.lines[i]);
    EXPECT_EQ(r.errors, "");
    // A run refused this early must not have created the register.
    EXPECT_FALSE(fs::exists(b.inst.register_file()));
  }
}

// The scan screen names the message base, so each config file is told by
// the MsgBasePath it stores.
void WriteConfig(const std::string& path, const std::string& msg_base) {
  fixture::WriteFile(path, fixture::EncodeConfigRecord(msg_base));
}

std::string ScreenBase(const RunResult& r) {
  // The label with its two spaces is 8 characters, so the path starts at 8 and runs to the next
  // space. For a path of 18 characters that space is at 26, and 26 - 8 gives the length. Without a
  // space the count is huge and substr stops at the line's end. A path containing a space would be
  // cut there.
  for (const std::string& line : r.Lines())
    if (line.rfind("EzyMB:  ", 0) == 0) return line.substr(8, line.find(' ', 8) - 8);
  return "";
}

// A disk that tells no free space at all (-1: a FUSE client reporting 0
// blocks) is warned of in the list, and the run goes on.
TEST(Startup, NeedsAQuarterMegabyteOfFreeSpace) {
  // 262144 is 256 * 1024, the smallest amount accepted, and 262143 is one byte below it.
  for (std::int64_t free_bytes : {262143LL, -1LL, 262144LL}) {
    SCOPED_TRACE(free_bytes);
    Base b;
    TestPlatform run(b.inst, b.Normal());
    run.files.SetFreeSpace(free_bytes);
    const int code = run.Run();
    // This has to be tested first: -1 is also below 262144 and would otherwise be held to the
    // refusal in the last branch.
    if (free_bytes == -1) {
      EXPECT_EQ(code, 0);
      EXPECT_EQ(run.RowText(10), "! The current directory's disk tells no free space: the 256K check is skipped");
    } else if (free_bytes >= 262144) {
      EXPECT_EQ(code, 0);
    } else {
      EXPECT_EQ(code, 1);
      EXPECT_EQ(run.RowText(1), "\xFE Sorry, at least 256K of free disk space is needed to run /usr/bin/gleaner");
      EXPECT_FALSE(fs::exists(b.inst.register_file()));
    }
  }
}

TEST(Startup, TaskNumberChoosesTheConfigFile) {
  Base b;
  const std::string sys = b.inst.system_dir();
  WriteConfig(sys + "/CONFIG.1", "E:\\EZY\\MSGBASE\\T1\\");
  WriteConfig(sys + "/CONFIG.3", "E:\\EZY\\MSGBASE\\T3\\");
  WriteConfig(sys + "/CONFIG.7", "E:\\EZY\\MSGBASE\\T7\\");
  WriteConfig(sys + "/CONFIG.12", "E:\\EZY\\MSGBASE\\T12\\");
  WriteConfig(sys + "/CONFIG.250", "E:\\EZY\\MSGBASE\\T250\\");
  // Each base gets its own directory with an empty MSGFAST.BBS, so these runs have no messages to
  // pick and only the base's name tells them apart.
  for (const char* t : {"T1", "T3", "T7", "T12", "T250"})
    fixture::WriteFile(b.inst.msgbase_dir() + "/" + t + "/MSGFAST.BBS", {});
  struct Case {
    std::string task;  // "" for no TASK variable
    std::vector<std::string> extra_args;
    std::string base;
  };
  // The expected rules: -N with a number beats TASK, and a bare -N leaves TASK in force. Numbers
  // are held to 1 to 250, so 0 and -5 give 1 while 251 and 300 give 250. Text that is no number
  // gives 1.
  const std::vector<Case> cases = {
      {"12", {}, "T12"},
      {"12", {"-N3"}, "T3"},
      {"12", {"-n3"}, "T3"},
      {"12", {"-N"}, "T12"},
      {"0", {}, "T1"},
      {"251", {}, "T250"},
      {"300", {}, "T250"},
      {"-5", {}, "T1"},
      {"x", {}, "T1"},
      {" 7", {}, "T7"},
      {"", {}, "T1"},
      // -NOVERCHECK begins with -N: its text OVERCHECK is no number, so task 1.
      {"12", {"-NOVERCHECK"}, "T1"},
      {"12", {"-N3", "-NOVERCHECK"}, "T3"},
      // No CONFIG.<task>: CONFIG.EZY in the system path.
      {"9", {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("TASK=" + c.task);
    std::map<std::string, std::string> env;
    if (!c.task.empty()) env["TASK"] = c.task;
    std::vector<std::string> args = b.Normal();
    args.insert(args.end(), c.extra_args.begin(), c.extra_args.end());
    RunResult r = b.Run(args, env);
    EXPECT_EQ(r.exit_code, 0) << r.output;
    std::string expected = "E:\\EZY\\MSGBASE\\" + (c.base.empty() ? std::string() : c.base + "\\");
    EXPECT_EQ(ScreenBase(r), expected) << r.output;
  }
}

TEST(Startup, ConfigInTheCurrentDirectoryWinsOverTheSystemPath) {
  Base b;
  const std::string cwd = b.inst.root + "/node";
  fs::create_directories(cwd);
  // The name is in lower case on purpose: the file must be found although the program's messages
  // spell it CONFIG.EZY.
  WriteConfig(cwd + "/config.ezy", "E:\\EZY\\MSGBASE\\HERE\\");
  fixture::WriteFile(b.inst.msgbase_dir() + "/HERE/MSGFAST.BBS", {});
  RunResult r = b.Run(b.Normal(), {}, cwd);
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ScreenBase(r), "E:\\EZY\\MSGBASE\\HERE\\");
}

TEST(Startup, SystemPathFromTheCurrentDirectoryWhenEzyIsEmpty) {
  Base b;
  // The current directory is the system directory itself, the only hint left once EZY is empty.
  RunResult r = b.Run(b.Normal(), {{"EZY", ""}}, b.inst.system_dir());
  EXPECT_EQ(r.exit_code, 0) << r.output;
  // The register lands in the system path found from the current directory.
  EXPECT_TRUE(fs::exists(b.inst.register_file()));
}

TEST(Startup, VersionGate) {
  struct Case {
    std::string version;
    std::vector<std::string> extra;
    int exit_code;
    bool warned;
    bool help;
  };
  // Exit code 1 comes from a refusal as well as from the help, so warned and help tell the two
  // apart: 1.50 with /? stops at the gate, 1.50b with /? gets through to the help.
  const std::vector<Case> cases =
      {
          {"1.48b0", {}, 0, false, false},   {"1.10 and more", {}, 0, false, false},
          {"1.50", {}, 1, true, false},      {"1.50", {"-NOVERCHECK"}, 0, true, false},
          {"1.50", {"/?"}, 1, true, false},  // the gate comes before the help switch
          {"1.50b", {"/?"}, 1, false, true},
      };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.version);
    Base b;
    fixture::WriteFile(b.inst.system_file("CONSTANT.EZY"), fixture::EncodeConstantRecord(c.version, 1536));
    std::vector<std::string> args = b.Normal();
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    RunResult r = b.Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_EQ(r.Has("! This version does not work with EzyCom v" + c.version + " ONLY for up to EzyCom v1.48b0"),
              c.warned)
        << r.output;
    EXPECT_EQ(r.Has("Help ordered...."), c.help) << r.output;
    // A refusal says which switch lets the run go on.
    EXPECT_EQ(r.Has("  Linux: give -NOVERCHECK to run with this version anyway"), c.warned && c.exit_code == 1)
        << r.output;
  }
}

TEST(Startup, HelpSwitchesInTheirSpellings) {
  // Each switch is given alone, so help must be recognised before the count of parameters is
  // checked. Case does not matter, and text after the switch, as in /?x, is let through.
  for (std::string sw : {"/?", "-?", "-h", "-H", "-help", "/?x"}) {
    SCOPED_TRACE(sw);
    Base b;
    RunResult r = b.Run({sw});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.Has("CALL me with this parameters:")) << r.output;
    EXPECT_TRUE(r.Has("Help ordered....")) << r.output;
  }
}

TEST(Startup, HelpBeforeTheInstallationIsFoundIsNotShown) {
  Base b;
  // The same switch as above, but the system path is checked first, so its error is shown in place
  // of the help.
  RunResult r = b.Run({"/?"}, {{"EZY", "E:\\NOWHERE"}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_TRUE(r.Has("■ System Path Invalid.")) << r.output;
  EXPECT_FALSE(r.Has("Help ordered...."));
}

TEST(Startup, TooFewParametersWithoutControlFile) {
  // The first element names its type so that the list's type can be deduced; the second is then
  // converted to it. The cases are no parameters and two, one short of the three needed.
  for (std::vector<std::string> args : {std::vector<std::string>{}, {"/out", "1-5"}}) {
    Base b;
    RunResult r = b.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.Has("VORNEX's CONTROL-FILE is not in my directory!")) << r.output;
  }
}

TEST(Startup, ShiftedParametersAreReadByPosition) {
  Base b;
  // /R is the output path, the output directory the board list (no board).
  RunResult r = b.Run({"/R", "D:\\OUT", "1-5", "Sysop"});
  EXPECT_EQ(r.exit_code, 0) << r.output;
  EXPECT_TRUE(r.Has("MSG:    /R\\")) << r.output;
  // Nothing was exported, since D:\OUT as a board list selects no board. is_empty throws if the
  // directory is missing, so the base must have made it.
  EXPECT_TRUE(fs::is_empty(b.inst.out_dir()));
}

TEST(Startup, AnOverlongRegisterNameIsRefusedNotCut) {
  Base b;
  std::string deep = b.inst.root;
  std::string dos = "E:";
  // Each step adds the same 21 characters to the host path and the DOS path, keeping them in step.
  // From 2 characters, twelve steps give 254: the directory still fits in 255, but a file name
  // after it does not.
  while (dos.size() < 250) {
    deep += "/DIRECTORY_0123456789";
    dos += "\\DIRECTORY_0123456789";
  }
  fs::create_directories(deep);
  // Both files are copied so that the deep directory is a complete system path, and the refusal
  // comes from the length, not from a file that is not found.
  fs::copy_file(b.inst.config_file(), deep + "/CONFIG.EZY");
  fs::copy_file(b.inst.system_file("CONSTANT.EZY"), deep + "/CONSTANT.EZY");
  RunResult r = b.Run(b.Normal(), {{"EZY", dos}});
  EXPECT_EQ(r.exit_code, 1) << r.output;
  EXPECT_TRUE(r.Has("longer than 255 characters")) << r.output;
}

}  // namespace
}  // namespace gleaner::testing
