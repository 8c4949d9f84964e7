/*
 * Pins down how parameters are read as switches, as positional values, or as both, and which
 * warnings go with each reading. Most tests run a table of cases: Params puts a program path in
 * front, a CommandLine is built from the result, and the answer is compared with the expected one.
 * The tables hold the odd readings on purpose, because the warnings describe those readings and do
 * not change them.
 */
#include "run/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ezycom/name_key.h"

namespace gleaner::run {
namespace {

// Takes the parameters as typed after the program name and puts the program at index 0, so the
// first one given is Param(1).
std::vector<std::string> Params(std::vector<std::string> after_program) {
  after_program.insert(after_program.begin(), "C:\\GLEANER.EXE");
  return after_program;
}

TEST(CommandLine, ParamsCountFromOne) {
  const auto params = Params({"D:\\OUT", "1-5"});
  CommandLine cl(params);
  EXPECT_EQ(cl.Count(), 2);
  EXPECT_EQ(cl.Param(1), "D:\\OUT");
  EXPECT_EQ(cl.Param(2), "1-5");
  EXPECT_EQ(cl.Param(3), "");
  // Index 0 holds the program path, yet Param counts from 1 and gives nothing for it; ProgramPath
  // is the way to reach it.
  EXPECT_EQ(cl.Param(0), "");
  EXPECT_EQ(cl.ProgramPath(), "C:\\GLEANER.EXE");
}

TEST(CommandLine, HasSwitchUpperCasesAndTestsTheBeginning) {
  struct Case {
    std::vector<std::string> params;
    const char* sw;
    bool found;
  };
  // Only the beginning is compared, so "-NOVERCHECK" also counts as -N, while "-NOVER" is too
  // short to be -NOVERCHECK and "x-h" does not begin with the switch.
  const std::vector<Case> cases = {
      {{"-h"}, "-H", true},
      {{"-help"}, "-H", true},
      {{"/?x"}, "/?", true},
      {{"D:\\OUT", "1-5", "NAME", "/r"}, "/R", true},
      {{"x-h"}, "-H", false},
      {{"-"}, "-H", false},
      {{}, "-H", false},
      {{"-novercheck"}, "-NOVERCHECK", true},
      {{"-NOVER"}, "-NOVERCHECK", false},
      {{"-NOVERCHECK"}, "-N", true},
      // The switch text is taken as given: a lower-case one never matches.
      {{"-h"}, "-h", false},
  };
  for (const Case& c : cases) {
    const auto params = Params(c.params);
    EXPECT_EQ(CommandLine(params).HasSwitch(c.sw), c.found) << c.sw << " in " << ::testing::PrintToString(c.params);
  }
}

TEST(CommandLine, ProgramPathIsNoSwitch) {
  // Built without Params, so that "-H" itself stands at index 0, where the search for switches
  // does not look.
  const std::vector<std::string> params = {"-H"};
  EXPECT_FALSE(CommandLine(params).HasSwitch("-H"));
}

TEST(CommandLine, SwitchValueIsTheRestOfTheFirstMatchAsTyped) {
  struct Case {
    std::vector<std::string> params;
    std::string value;
  };
  // The match is made on an upper-cased copy but the value is cut from the text as typed: "-nAbc"
  // gives "Abc". The first match wins even when a later one looks more like a task number, and 300
  // digits are cut to 255.
  const std::vector<Case> cases = {
      {{"-N3"}, "3"},
      {{"-n3"}, "3"},
      {{"-nAbc"}, "Abc"},
      {{"-NOVERCHECK"}, "OVERCHECK"},
      {{"-N3", "-NOVERCHECK"}, "3"},
      {{"-NOVERCHECK", "-N3"}, "OVERCHECK"},
      {{"-N"}, ""},
      {{"D:\\OUT", "1-5"}, ""},
      {{"x-N3", "-N7"}, "7"},
      {{"-N" + std::string(300, '9')}, std::string(255, '9')},
  };
  for (const Case& c : cases) {
    const auto params = Params(c.params);
    EXPECT_EQ(CommandLine(params).SwitchValue("-N"), c.value) << ::testing::PrintToString(c.params);
  }
}

TEST(ReadPositional, NeedsThreeParameters) {
  // None, one and two parameters: the counts just below the three that ReadPositional needs.
  for (const std::vector<std::string>& given : {std::vector<std::string>{}, {"D:\\OUT"}, {"D:\\OUT", "1-5"}}) {
    const auto params = Params(given);
    PositionalParameters out;
    EXPECT_FALSE(ReadPositional(CommandLine(params), out)) << given.size() << " parameters";
  }
}

// One command line and what ReadPositional should make of it. Names are given as text here and
// compared by their keys.
struct PositionalCase {
  std::vector<std::string> params;
  std::string output_path;
  std::string board_list;
  std::vector<std::string> names;  // slots 1.. in order; "" for key 0, missing ones 0 too
};

TEST(ReadPositional, FillsPathBoardsAndSlots) {
  // Two leading parameters and eleven names make thirteen. The tenth name is parameter 12, the
  // last one read, so NAME11 must leave no trace in the result.
  std::vector<std::string> thirteen = {"d:\\out", "1"};
  std::vector<std::string> ten_names;
  for (int i = 1; i <= 11; ++i) {
    thirteen.push_back("NAME" + std::to_string(i));
    if (i <= 10) ten_names.push_back("NAME" + std::to_string(i));
  }
  // The path is upper-cased, loses its trailing blanks and gains a backslash if it has none. A
  // path of blanks only stays empty, without a backslash.
  const std::vector<PositionalCase> cases = {
      {{"d:\\mail\\in  ", "12-20;23", "John_Doe"}, "D:\\MAIL\\IN\\", "12-20;23", {"John_Doe"}},
      {{"D:\\OUT\\", "1-5", "M\x81ller"}, "D:\\OUT\\", "1-5", {"M\x81ller"}},
      // Switches are positional parameters too.
      {{"D:\\OUT", "1-5", "/R"}, "D:\\OUT\\", "1-5", {"/R"}},
      {{"/R", "D:\\OUT", "1-5", "NAME"}, "/R\\", "D:\\OUT", {"1-5", "NAME"}},
      // An empty parameter (quoted by the shell) leaves its slot empty.
      {{"D:\\OUT", "1", "A", "", "C"}, "D:\\OUT\\", "1", {"A", "", "C"}},
      {{"  ", "1", "A"}, "", "1", {"A"}},
      // The eleventh name is ignored.
      {thirteen, "D:\\OUT\\", "1", ten_names},
  };
  for (const PositionalCase& c : cases) {
    const auto params = Params(c.params);
    PositionalParameters out;
    ASSERT_TRUE(ReadPositional(CommandLine(params), out));
    EXPECT_EQ(out.output_path, c.output_path);
    EXPECT_EQ(out.board_list, c.board_list);
    // Starts with all slots empty and is compared whole, so a key in a slot past the last name
    // fails the case too.
    NameKeys expected{};
    for (std::size_t i = 0; i < c.names.size(); ++i)
      if (!c.names[i].empty()) expected[i] = ezycom::NameKeysOf(c.names[i]);
    EXPECT_EQ(out.name_keys, expected) << ::testing::PrintToString(c.params);
  }
}

TEST(ReadPositional, EmptiesSlotsLeftFromBefore) {
  const auto params = Params({"D:\\OUT", "1", "A"});
  PositionalParameters out;
  // Fills the slots with a key that no longer belongs there: ReadPositional must overwrite all
  // ten, not just those that get a name.
  out.name_keys.fill(ezycom::SlotKeys{{0x12345678u, 1u, 2u}});
  ASSERT_TRUE(ReadPositional(CommandLine(params), out));
  EXPECT_EQ(out.name_keys[0], ezycom::NameKeysOf("A"));
  for (int i = 1; i < kNameSlots; ++i)
    EXPECT_TRUE(out.name_keys[static_cast<std::size_t>(i)].Empty()) << "slot " << i + 1;
}

// On Linux a parameter beginning with '/' may be a path: one that holds a
// further '/' or '\', or names something that exists, is never a "/" switch.
TEST(CommandLine, ALinuxPathIsNoSlashSwitch) {
  // Stands in for the look at the file system. It compares the parameter exactly as typed, before
  // any upper-casing.
  auto exists = [](std::string_view param) { return param == "/rbbs" || param == "/R-BACKUP"; };
  struct Case {
    std::vector<std::string> params;
    const char* sw;
    bool found;
  };
  // The search for a further separator starts after the first character, so the leading '/' does
  // not count: "/R" stays a switch and "/r\out" is a path. A path is passed over without ending
  // the search, which is how "/rbbs" followed by "/R" still finds the switch.
  const std::vector<Case> cases = {
      {{"/root/out", "1", "NAME"}, "/R", false},
      {{"/run/gleaner/out"}, "/R", false},
      {{"/r\\out"}, "/R", false},
      {{"/rbbs"}, "/R", false},
      {{"/R-BACKUP"}, "/R", false},
      {{"/R"}, "/R", true},
      {{"/r"}, "/R", true},
      {{"/Rx"}, "/R", true},
      {{"/rbbs", "/R"}, "/R", true},
      {{"/?x"}, "/?", true},
      {{"/?/x"}, "/?", false},
      // The "-" switches are never paths.
      {{"-R/x"}, "-R", true},
  };
  for (const Case& c : cases) {
    const auto params = Params(c.params);
    EXPECT_EQ(CommandLine(params, exists).HasSwitch(c.sw), c.found)
        << c.sw << " in " << ::testing::PrintToString(c.params);
  }
  // The first parameter holds a second '/' and the next one exists, so "/Rest" is the first match,
  // and "/R" taken off it leaves "est".
  const auto params = Params({"/root/x", "/rbbs", "/Rest"});
  EXPECT_EQ(CommandLine(params, exists).SwitchValue("/R"), "est");
}

// Typos that run: the DOS reading stays, and a warning says how each was read.
TEST(PositionalWarnings, ADashThatIsNoSwitchAndNamesPastTheTenthAreWarned) {
  // Search names begin at parameter 3, so parameter 4 is search name 2. A switch gets no warning
  // but still uses up a number: with -R at 14, "n12" is parameter 15.
  struct Case {
    std::vector<std::string> params;
    std::vector<std::string> lines;
  } cases[] = {
      {{"OUT", "1-40", "Sysop"}, {}},
      {{"-dry-run", "OUT", "1-40", "Sysop"}, {"! Parameter 1 \"-dry-run\" is no switch: read as the output path"}},
      {{"OUT", "1-12", "Sysop", "-dryrun"}, {"! Parameter 4 \"-dryrun\" is no switch: read as search name 2"}},
      {{"OUT", "-5", "Sysop"}, {"! Parameter 2 \"-5\" is no switch: read as the board list"}},
      // Switches stand anywhere: /R, -R, -N3, -NOVERCHECK, -h are no typos.
      {{"OUT", "1-5", "Sysop", "/R", "-r", "-N3", "-NOVERCHECK"}, {}},
      {{"OUT", "1", "n1", "n2", "n3", "n4", "n5", "n6", "n7", "n8", "n9", "n10", "n11", "-R", "n12"},
       {"! Parameter 13 \"n11\" is not read: ten search names at most",
        "! Parameter 15 \"n12\" is not read: ten search names at most"}},
  };
  for (const Case& c : cases) EXPECT_EQ(PositionalWarnings(CommandLine(Params(c.params))), c.lines) << c.params[0];
}

// Switches that act otherwise than they look: the DOS reading stays, and a
// warning says how each was read.
TEST(SwitchWarnings, ATaskThatIsNoNumberAndASwitchWhereTheParametersBeginAreWarned) {
  // "OVERCHECK" as a task number comes out as 1. That is why -NOVERCHECK is silent beside a TASK
  // of 1 and warned about beside a TASK of 5. With -N3 in front, the later -NOVERCHECK is not
  // looked at, as the check stops at the first -N.
  struct Case {
    std::vector<std::string> params;
    std::string task_env;
    std::vector<std::string> lines;
  } cases[] = {
      {{"OUT", "1-5", "Sysop", "-N3", "/R", "-NOVERCHECK"}, "7", {}},
      {{"OUT", "1-5", "Sysop", "-NOVERCHEK"},
       "",
       {"! Parameter 4 \"-NOVERCHEK\" is read as -N with task number \"OVERCHEK\": task 1"}},
      {{"OUT", "1-5", "Sysop", "-n$C"}, "", {"! Parameter 4 \"-n$C\" is read as -N with task number \"$C\": task 1"}},
      // Only the first -N counts, as the task number does.
      {{"OUT", "1-5", "Sysop", "-N2", "-Nx"}, "", {}},
      // -NOVERCHECK is the task switch too when nothing before it is.
      {{"OUT", "1-5", "Sysop", "-NOVERCHECK"}, "", {}},
      {{"OUT", "1-5", "Sysop", "-NOVERCHECK"}, "1", {}},
      {{"OUT", "1-5", "Sysop", "-noverCheck"},
       "5",
       {"! Parameter 4 \"-noverCheck\" is also read as -N: task 1, not TASK's 5 (give -N<task> before it)"}},
      {{"-r", "OUT", "1-1536", "Sysop"},
       "",
       {"! Parameter 1 \"-r\" is read as a switch and as the output path: put switches last"}},
      {{"OUT", "/R", "1-1536", "Sysop"},
       "",
       {"! Parameter 2 \"/R\" is read as a switch and as the board list: put switches last"}},
      // A Linux path is never a switch.
      {{"/rbbs/out", "1-5", "Sysop"}, "", {}},
  };
  // No lookup of existing names is passed, so "/rbbs/out" is known as a path by its second '/'
  // alone.
  for (const Case& c : cases)
    EXPECT_EQ(SwitchWarnings(CommandLine(Params(c.params)), c.task_env), c.lines) << c.params.back();
}

TEST(PositionalWarnings, ParametersBesideTheControlFileAreWarnedOnce) {
  // Switches alone lose nothing to the control file, so there is no warning. Below, four are given
  // but /R is not counted, which leaves 3.
  EXPECT_EQ(IgnoredParametersWarning(CommandLine(Params({"/R", "-N2"}))), "");
  EXPECT_EQ(IgnoredParametersWarning(CommandLine(Params({"/some/else", "1-3", "Nobody", "/R"}))),
            "! SETUP.VX is here: its path, boards and names are used, not the 3 given");
}

}  // namespace
}  // namespace gleaner::run
