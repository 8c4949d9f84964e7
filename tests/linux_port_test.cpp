// What a sysop new to the Linux port meets first: --help and --version,
// refused options, board-list warnings, errors that name the Linux path, and
// the line that sums up every run.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "external_support.h"
#include "harness.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

// A written installation with one board to run the binary against. The board holds `messages`
// messages to Sysop and, after them, one to Somebody Else that a search for Sysop passes over, so
// Base(3) gives 4 records and 3 picks. TempDir is declared before Installation because members are
// built in that order and Installation takes the directory.
struct Base {
  TempDir dir;
  Installation inst{dir};
  // one_received needs at least one message: the mark goes on the last element, and back() of an
  // empty vector is undefined.
  explicit Base(int messages = 1, bool one_received = false) {
    fixture::BoardSpec board;
    board.number = 1;
    for (int i = 0; i < messages; ++i) {
      fixture::MessageSpec m;
      m.to = "Sysop";
      m.from = "Writer " + std::to_string(i);
      m.subject = "Hello";
      m.text = "Hi there\r";
      board.messages.push_back(m);
    }
    // This has to come before the message to Somebody Else is added, so that back() is still
    // Sysop's last message. Base(3, true) thus leaves two new messages and one received for Sysop.
    if (one_received) board.messages.back().attr = 0x10;
    fixture::MessageSpec other;
    other.to = "Somebody Else";
    other.from = "Anke";
    board.messages.push_back(other);
    inst.layout.boards.push_back(board);
    // The layout reaches the disk here, so the board must be complete first. A test that changes
    // the layout later has to call Write() again.
    inst.Write();
  }
  // Starts the real binary in the installation's root. The entries of `env` are laid over the
  // installation's own, so a test names just the variables it changes: a given EZY replaces the
  // usual one while GLEANER_DRIVE_E stays mapped.
  RunResult Run(std::vector<std::string> args, std::map<std::string, std::string> env = {}) const {
    RunOptions o;
    o.args = std::move(args);
    o.env = inst.Env();
    for (auto& [k, v] : env) o.env[k] = v;
    o.cwd = inst.root;
    return RunGleanerBinary(o);
  }
  std::vector<std::string> Exported() const { return ListDir(inst.out_dir()); }
};

// Both options have to answer with exit code 0 and without an escape sequence, so that their text
// can be piped or kept in a file.
TEST(LinuxPort, HelpAndVersionWorkWithoutAnInstallation) {
  TempDir empty;
  for (const char* option : {"--help", "--version"}) {
    SCOPED_TRACE(option);
    RunOptions o;
    o.args = {option};
    o.cwd = empty.path();
    // A directory that does not exist: an option that looked for the installation first would fail
    // here instead of printing its text.
    o.env = {{"EZY", "/nowhere"}};
    const RunResult r = RunGleanerBinary(o);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.errors, "");
    EXPECT_EQ(r.output.find("\x1B"), std::string::npos);
  }
  RunOptions o;
  o.args = {"--help"};
  o.cwd = empty.path();
  const RunResult help = RunGleanerBinary(o);
  for (const char* text :
       {"Usage: gleaner OUTPUT-PATH BOARD-LIST NAME", "EZY", "TASK", "GLEANER_DRIVE_<letter>",
        "GLEANER_MSG_NAMES=lower", "/R, -R", "-NOVERCHECK", "--version", "Exit codes:", "255", "man gleaner"})
    EXPECT_TRUE(help.Has(text)) << text << "\n" << help.output;
  // Every exit code, and the options' descriptions in one column.
  for (const char* code : {"\n  0 ", "\n  1 ", "\n  2 ", "\n  5 ", "\n  255 ", "\n  128 + N "})
    EXPECT_TRUE(help.Has(code)) << code << "\n" << help.output;
  // Both descriptions start at offset 21 of their row: two blanks, then --help (6) and 13 blanks,
  // or --watch[=SECONDS] (17) and 2 blanks. Another column width in the help text breaks these
  // strings.
  for (const char* row : {"\n  --help             show", "\n  --watch[=SECONDS]  stay"})
    EXPECT_TRUE(help.Has(row)) << row << "\n" << help.output;
  o.args = {"--version"};
  const RunResult version = RunGleanerBinary(o);
  EXPECT_EQ(version.Lines().at(0), "gleaner 0.63");

  // The DOS help switches keep their screen and exit code.
  Base b;
  // The DOS switch ends with 1 where --help ends with 0, so a batch file that tests for 1 goes on
  // working.
  const RunResult dos = b.Run({"/?"});
  EXPECT_EQ(dos.exit_code, 1);
  EXPECT_TRUE(dos.Has("CALL me with this parameters:")) << dos.output;
}

// A refused option has to stop the run before it leaves a trace: one line on the screen, exit code
// 1, no exported message and no register file. The bad option stands first, last and beside a
// valid one, so its place must not matter.
TEST(LinuxPort, AnUnknownOptionEndsTheRunBeforeAnythingIsRead) {
  struct Case {
    std::vector<std::string> args;
    std::string line;
  };
  const std::vector<Case> cases = {
      {{"OUT", "1-5", "Sysop", "--quiet"}, "\xE2\x96\xA0 Unknown option --quiet (gleaner --help lists the options)"},
      {{"--verbose", "OUT", "1-5", "Sysop"},
       "\xE2\x96\xA0 Unknown option --verbose (gleaner --help lists the options)"},
      {{"OUT", "1-5", "Sysop", "--"}, "\xE2\x96\xA0 Unknown option -- (gleaner --help lists the options)"},
      {{"--help=yes"}, "\xE2\x96\xA0 Option --help takes no value: --help=yes"},
      // A refusal wins over --help: a typo never runs.
      {{"--help", "--dyr-run"}, "\xE2\x96\xA0 Unknown option --dyr-run (gleaner --help lists the options)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args.back());
    Base b;
    std::vector<std::string> args = c.args;
    // OUT in the table stands for the output directory, whose path is known only once this round's
    // Base exists. The copy in `args` keeps the table itself unchanged.
    for (std::string& a : args)
      if (a == "OUT") a = b.inst.out_dir();
    const RunResult r = b.Run(args);
    EXPECT_EQ(r.exit_code, 1);
    // The whole list is compared, not searched: a second line, such as a warning about the boards,
    // would fail the case too.
    EXPECT_EQ(r.Lines(), std::vector<std::string>{c.line}) << r.output;
    EXPECT_TRUE(b.Exported().empty());
    EXPECT_FALSE(fs::exists(b.inst.register_file()));
  }
}

// GLEANER_MSG_NAMES=lower spells new names N.msg; the numbering goes on
// across both spellings; a value that is neither spelling is refused before
// anything is read.
TEST(LinuxPort, TheNameCaseSettingSpellsNewNamesAndRefusesOtherValues) {
  {
    // Three picks meet one old file in each spelling. The highest number is 3, held by the
    // lower-case name, so new names start at 4. Numbering that looked at N.MSG alone would find 2
    // and hand out 3 a second time.
    Base b(3);
    fixture::WriteFile(b.inst.out_file("2.MSG"), {'x'});
    fixture::WriteFile(b.inst.out_file("3.msg"), {'x'});
    const RunResult r = b.Run({b.inst.out_dir(), "1", "Sysop"}, {{"GLEANER_MSG_NAMES", "lower"}});
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    EXPECT_EQ(b.Exported(), (std::vector<std::string>{"2.MSG", "3.msg", "4.msg", "5.msg", "6.msg"}));
    // The size shows that a message was really written under the new name; an empty or cut-off
    // file would pass the check of names above.
    for (const char* name : {"4.msg", "5.msg", "6.msg"})
      EXPECT_GT(fixture::ReadFile(b.inst.out_file(name)).size(), 190u) << name;
  }
  // "lowercase" begins with a valid value, so this also shows that the whole word is compared and
  // not its beginning.
  for (const char* value : {"lowercase", "yes"}) {
    SCOPED_TRACE(value);
    Base b;
    const RunResult r = b.Run({b.inst.out_dir(), "1", "Sysop"}, {{"GLEANER_MSG_NAMES", value}});
    EXPECT_EQ(r.exit_code, 1);
    const std::string line =
        std::string("\xE2\x96\xA0 GLEANER_MSG_NAMES must be upper or lower, not \"") + value + "\"";
    // Both streams are joined because this test asks for the text of the refusal, not for the
    // stream that carries it.
    EXPECT_NE((r.output + r.errors).find(line), std::string::npos) << r.output << r.errors;
    EXPECT_TRUE(b.Exported().empty());
    EXPECT_FALSE(fs::exists(b.inst.register_file()));
  }
}

// A board list with odd items does not stop the run: the exit code stays 0, and a warning tells
// how each odd item was read. "$10" is hexadecimal, hence board 16.
TEST(LinuxPort, BoardListTyposAreShownOnTheScreenAndInTheLog) {
  Base b;
  const RunResult r = b.Run({b.inst.out_dir(), "1-5,7;x;0;$10", "Sysop"});
  EXPECT_EQ(r.exit_code, 0);
  // The grammar is unchanged: "1-5,7" still selects 1 to 1536, so board 1's
  // message is exported, and the log says why.
  EXPECT_EQ(b.Exported(), std::vector<std::string>{"2.MSG"});
  const std::vector<std::string> lines = r.Lines();
  // Compares whole lines, so a warning with anything added before or after it does not count as
  // found.
  auto has = [&lines](const std::string& s) { return std::find(lines.begin(), lines.end(), s) != lines.end(); };
  EXPECT_TRUE(has("! Board list item \"1-5,7\" is read as boards 1 to 1536")) << r.output;
  EXPECT_TRUE(has("! Board list item \"x\" is read as no board")) << r.output;
  EXPECT_TRUE(has("! Board list item \"0\" is read as no board")) << r.output;
  EXPECT_TRUE(has("! Board list item \"$10\" is read as board 16")) << r.output;

  // An output path typed where the board list belongs selects nothing. That is a warning and still
  // a normal end, with exit code 0.
  Base none;
  const RunResult n = none.Run({none.inst.out_dir(), "D:\\OUT", "Sysop"});
  EXPECT_EQ(n.exit_code, 0);
  EXPECT_TRUE(n.Has("! The board list selects no board: nothing is exported")) << n.output;

  // The counter-check: ranges, single boards and a blank before a number are good grammar and must
  // bring no line with the warning mark.
  Base plain;
  const RunResult p = plain.Run({plain.inst.out_dir(), "1-5;7; 9", "Sysop"});
  EXPECT_FALSE(p.Has("! ")) << p.output;
}

// Runs one broken setup per row and checks two things: the DOS error lines are still there, word
// for word, and the line right after them names the Linux path and what to do about it. Paths
// differ from round to round because each has its own temporary directory, so the rows hold
// functions of Base where a path is needed.
TEST(LinuxPort, ErrorsNameTheLinuxPathAndWhatToSet) {
  struct Case {
    const char* name;
    // Called on the fresh installation before the run; it may delete, rename or rewrite files, as
    // no other row sees the same directory.
    std::function<void(Base&)> damage;
    std::map<std::string, std::string> env;
    std::function<std::vector<std::string>(const Base&)> args;
    int exit_code;
    std::vector<std::string> dos_lines;
    // Gives the exact line expected, not a part of it, so a change of wording in the program has
    // to be made here as well.
    std::function<std::string(const Base&)> host_line;
  };
  auto normal = [](const Base& b) { return std::vector<std::string>{b.inst.out_dir(), "1-5", "Sysop"}; };
  const std::string no_entry = ": No such file or directory";
  const std::vector<Case> cases = {
      {"EZY names no directory",
       [](Base&) {},
       {{"EZY", "E:\\NOWHERE"}},
       normal,
       1,
       {"\xE2\x96\xA0 System Path Invalid.", "\xE2\x96\xA0 Please Change EZY Environment Variable."},
       [&](const Base& b) {
         // E:\NOWHERE with E: mapped to the root becomes root/NOWHERE. Either the variable or the
         // mapping may be at fault, so the line shows both values.
         return "  Linux: " + b.inst.root + "/NOWHERE" + no_entry + "; EZY is E:\\NOWHERE on drive E:, which " +
                "GLEANER_DRIVE_E maps to " + b.inst.root + ": check both";
       }},
      {"the drive mapping is wrong",
       [](Base&) {},
       {{"GLEANER_DRIVE_E", "/srv/nowhere"}},
       normal,
       1,
       {"\xE2\x96\xA0 System Path Invalid.", "\xE2\x96\xA0 Please Change EZY Environment Variable."},
       [&](const Base&) {
         // EZY is left at E:\EZY and just the mapping is wrong. The path named is the mapped
         // directory, the first part that is missing, and not /srv/nowhere/EZY below it.
         return "  Linux: /srv/nowhere" + no_entry +
                "; EZY is E:\\EZY on drive E:, which GLEANER_DRIVE_E maps to /srv/nowhere: check both";
       }},
      {"EZY a Linux path that is no directory",
       [](Base&) {},
       {{"EZY", "/srv/NOWHERE"}},
       normal,
       1,
       {"\xE2\x96\xA0 System Path Invalid.", "\xE2\x96\xA0 Please Change EZY Environment Variable."},
       [&](const Base&) {
         // A Linux path involves no drive, so the advice speaks of EZY alone and leaves the
         // mapping out.
         return "  Linux: /srv/NOWHERE" + no_entry + "; EZY names no directory: set it to EzyCom's directory";
       }},
      {"EZY a directory without the configuration",
       [](Base&) {},
       {{"EZY", "E:\\EZY\\MSGBASE"}},
       normal,
       1,
       {"\xE2\x96\xA0 CONFIG.EZY not found", "\xE2\x96\xA0 Use CONFIG.EXE to Create it"},
       [&](const Base& b) {
         // The directory exists, and so it is shown with its spelling on the disk although EZY
         // gave it in capitals. What is missing is the file in it.
         return "  Linux: " + b.inst.msgbase_dir() + "/CONFIG.EZY" + no_entry +
                "; no CONFIG.EZY there: set EZY to EzyCom's directory";
       }},
      {"EZY on a drive without mapping",
       [](Base&) {},
       {{"EZY", "Q:\\EZY"}},
       normal,
       1,
       {"\xE2\x96\xA0 System Path Invalid.", "\xE2\x96\xA0 Please Change EZY Environment Variable."},
       [](const Base&) { return std::string("  Drive Q: has no Linux directory: set GLEANER_DRIVE_Q to it"); }},
      {"EZY unset",
       [](Base&) {},
       {{"EZY", ""}},
       normal,
       1,
       {"\xE2\x96\xA0 CONFIG.EZY not found", "\xE2\x96\xA0 Use CONFIG.EXE to Create it"},
       [&](const Base& b) {
         // Without EZY the file is looked for in the current directory. A process sees that
         // directory with links resolved, so canonical() is needed where the temporary directory
         // is reached through a link.
         return "  Linux: " + fs::canonical(b.inst.root).string() + "/CONFIG.EZY" + no_entry +
                "; EZY is not set: set it to EzyCom's directory";
       }},
      {"constants missing",
       [](Base& b) { fs::remove(b.inst.system_file("CONSTANT.EZY")); },
       {},
       normal,
       1,
       {"\xE2\x96\xA0 CONSTANT.EZY not found", "\xE2\x96\xA0 Use CONFIG.EXE to Create it"},
       [&](const Base& b) {
         // CONFIG.EZY is read before CONSTANT.EZY, so a missing CONSTANT.EZY already proves that
         // EZY is right, and the advice must not send the sysop back to it.
         return "  Linux: " + b.inst.system_file("CONSTANT.EZY") + no_entry +
                "; CONFIG.EZY is there, so EZY is right: CONSTANT.EZY is missing from EzyCom's directory";
       }},
      {"a board's header file missing",
       [](Base& b) { fs::remove(b.inst.board_file(1, 'H')); },
       {},
       normal,
       2,
       {"\xE2\x96\xA0 Board 1 cannot be opened"},
       [&](const Base& b) {
         // The advice is worked out from the list given: 1-5 without board 1 is 2-5.
         return "  Linux: " + b.inst.board_file(1, 'H') + no_entry +
                "; restore it, or leave board 1 out of the board list: 2-5";
       }},
      {"a board above the maximum",
       [](Base& b) {
         // The limit takes effect only when the installation is written again; board 1 is then
         // above a maximum of 0.
         b.inst.layout.max_msg_areas = 0;
         b.inst.Write();
       },
       {},
       normal,
       2,
       {"\xE2\x96\xA0 Board 1 cannot be opened"},
       [](const Base&) {
         // No path helps here, as the limit is at fault and not a file. With 0 boards allowed
         // nothing in 1-5 is left once board 1 is taken out, so no shorter list is offered as it
         // is for the missing header file.
         return std::string(
             "  Linux: board 1 is above the 0 boards CONSTANT.EZY allows: leave board 1 out of the board list, "
             "which then selects no board");
       }},
      {"message base path does not resolve",
       [](Base& b) { fs::rename(b.inst.msgbase_dir(), b.inst.system_dir() + "/moved"); },
       {},
       normal,
       1,
       {"\xE2\x96\xA0 E:\\EZY\\MSGBASE\\MSGFAST.BBS not found"},
       [&](const Base& b) { return "  Linux: " + b.inst.system_dir() + "/MSGBASE" + no_entry; }},
      {"output directory missing",
       [](Base& b) { fs::remove_all(b.inst.out_dir()); },
       {},
       normal,
       255,
       {"Fehler beim Oeffnen (Schreiben)!", "L\xC3\xB6sche 2.MSG"},
       // The part missing is named as it was typed, not upper-cased.
       [&](const Base& b) { return "  Linux: " + b.inst.root + "/out" + no_entry + "; check the output path"; }},
      {"output path missing further up",
       [](Base&) {},
       {},
       [](const Base& b) {
         // Three levels are missing: fido, netmail and in. The line has to name the topmost,
         // root/fido, since that is where the sysop must begin.
         return std::vector<std::string>{b.inst.root + "/fido/netmail/in", "1-5", "Sysop"};
       },
       255,
       {"Fehler beim Oeffnen (Schreiben)!", "L\xC3\xB6sche 2.MSG"},
       [&](const Base& b) { return "  Linux: " + b.inst.root + "/fido" + no_entry + "; check the output path"; }},
      {"EZY typed in lower case names no directory",
       [](Base&) {},
       {{"EZY", "ezy/not-here"}},
       normal,
       1,
       {"\xE2\x96\xA0 System Path Invalid.", "\xE2\x96\xA0 Please Change EZY Environment Variable."},
       [&](const Base& b) {
         // A relative EZY starts from the current directory, here the root. The missing part keeps
         // its lower case, as it was typed.
         return "  Linux: " + fs::canonical(b.inst.root).string() + "/ezy/not-here" + no_entry +
                "; EZY names no directory: set it to EzyCom's directory";
       }},
      {"output on a drive without mapping",
       [](Base&) {},
       {},
       [](const Base&) {
         return std::vector<std::string>{"D:\\OUT", "1-5", "Sysop"};
       },
       255,
       {"Fehler beim Oeffnen (Schreiben)!", "L\xC3\xB6sche 2.MSG"},
       [](const Base&) { return std::string("  Drive D: has no Linux directory: set GLEANER_DRIVE_D to it"); }},
  };
  // Each row gets a new Base because the damage of one would spoil the next. Damage comes before
  // the run, and the arguments are built from the damaged installation.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base b;
    c.damage(b);
    const RunResult r = b.Run(c.args(b), c.env);
    EXPECT_EQ(r.exit_code, c.exit_code);
    const std::vector<std::string> lines = r.Lines();
    // The DOS lines stay as they were, and the Linux line follows them.
    auto at = std::search(lines.begin(), lines.end(), c.dos_lines.begin(), c.dos_lines.end());
    // Stops the test here when the DOS lines are missing or not in one block; stepping on from
    // end() below would be undefined.
    ASSERT_NE(at, lines.end()) << r.output;
    // The first line behind the block: with two DOS lines found at index 4 this is index 6.
    auto after = at + static_cast<std::ptrdiff_t>(c.dos_lines.size());
    // Where the erase of the unwritten message fails too, its error text stands between the DOS
    // lines and the Linux line. It is skipped when present and not demanded.
    if (after != lines.end() && after->rfind("Datei", 0) == 0) ++after;  // the DOS error text of the erase
    ASSERT_NE(after, lines.end()) << r.output;
    // In a log a line longer than the screen is wide is one line.
    EXPECT_EQ(*after, c.host_line(b)) << r.output;
  }
}

// Runs the program inside the test process, since a refused file operation can be ordered there
// without changing rights on the disk, which would not hold back root.
TEST(LinuxPort, ARegisterThatCannotBeCreatedIsNamedAndNothingIsExported) {
  Base b;
  TestPlatform run(b.inst, {b.inst.out_dir(), "1-5", "Sysop"});
  // Has to be set before Run(). Refusing temporary files from the first one on keeps the register
  // from being created, and the run must then end before it exports, as it could not record what
  // it sent.
  run.files.FailFrom(platform::FileOp::kCreateTemporary, 1, platform::dos::kAccessRefused);
  EXPECT_EQ(run.Run(), 1);
  bool found = false;
  // The row to look for is left open, so the whole screen of 25 rows is searched. \xFE is the
  // square in the DOS character set; the tests of the binary see the same sign as the UTF-8 bytes
  // E2 96 A0.
  for (int row = 1; row <= 25; ++row) found = found || run.RowText(row) == "\xFE E:\\EZY\\GLEANER.DUP not found";
  EXPECT_TRUE(found);
  EXPECT_TRUE(b.Exported().empty());
  EXPECT_FALSE(fs::exists(b.inst.register_file()));
}

// "gleaner: YYYY-MM-DD HH:MM:SS " followed by exactly `rest`.
bool Stamped(const std::string& line, const std::string& rest) {
  const std::string head = "gleaner: ";
  // A 'd' stands for any digit and other characters for themselves. Digits are not checked for
  // range, so 99:99:99 would pass.
  const std::string shape = "dddd-dd-dd dd:dd:dd ";
  // The exact length comes first, which keeps the indexes below inside the line. With a head of 9
  // and a stamp of 20 characters, "run begins" needs a line of 39 and starts at offset 29.
  if (line.size() != head.size() + shape.size() + rest.size() || line.rfind(head, 0) != 0) return false;
  for (std::size_t i = 0; i < shape.size(); ++i) {
    const char c = line[head.size() + i];
    if (shape[i] == 'd' ? (c < '0' || c > '9') : c != shape[i]) return false;
  }
  return line.compare(head.size() + shape.size(), rest.size(), rest) == 0;
}

TEST(LinuxPort, EveryRunBeginsAndEndsWithATimeStampInTheLog) {
  // Three messages to Sysop, the last received, and one to Somebody Else: the source of the
  // numbers 4, 3, 2 and 1 below.
  Base b(3, true);
  const RunResult first = b.Run({b.inst.out_dir(), "1-5", "Sysop"});
  ASSERT_EQ(first.exit_code, 0);
  EXPECT_TRUE(Stamped(first.StartLine(), "run begins")) << first.output;
  // Four records, three for Sysop (one received), two exported.
  EXPECT_TRUE(Stamped(first.SummaryLine(),
                      "records 4, picks 3, exported 2, duplicates 0, received 1, failed 0; "
                      "stored 2.MSG to 3.MSG; register 2 entries; exit code 0 (normal end)"))
      << first.output;
  // The same run again finds its two messages in the register and counts them as duplicates.
  // Nothing is stored, so the part with the first and last name drops out of the line.
  const RunResult second = b.Run({b.inst.out_dir(), "1-5", "Sysop"});
  EXPECT_TRUE(Stamped(second.SummaryLine(),
                      "records 4, picks 3, exported 0, duplicates 2, received 1, failed 0; "
                      "register 2 entries; exit code 0 (normal end)"))
      << second.output;

  // A run refused at start-up is summed up too.
  const RunResult refused = b.Run({b.inst.out_dir(), "1-5", "Sysop"}, {{"EZY", "E:\\NOWHERE"}});
  // The run ended before the register was read, so the line says "not loaded"; "0 entries" would
  // claim that an empty one had been found.
  EXPECT_TRUE(Stamped(refused.SummaryLine(),
                      "records 0, picks 0, exported 0, duplicates 0, received 0, failed 0; "
                      "register not loaded; exit code 1 (refused)"))
      << refused.output;
}

// Every pick is one of exported, duplicates, received and failed, whatever
// end the run takes; exported counts what stayed, and the summary names the
// first and last stored message.
TEST(LinuxPort, TheCountsAddUpAtEveryEnd) {
  // One way for a run to end: what is done to the installation first, the extra parameters, and
  // the summary expected after the time stamp. In each row picks equals exported, duplicates,
  // received and failed added up.
  struct Case {
    const char* name;
    std::function<void(Base&)> before;
    std::vector<std::string> extra;  // after OUT 1-5 Sysop
    int exit_code;
    const char* counts;
  };
  const std::string board_files = "/ezy/msgbase/AREA1/";
  const Case cases[] = {
      {"the output path is a file",
       [](Base& b) {
         // A file takes the place of the output directory. The first write fails and ends the run
         // there, so the counts stop at 1 record and 1 pick although the board holds 4.
         fs::remove(b.inst.out_dir());
         fixture::WriteFile(b.inst.out_dir(), {});
       },
       {},
       255,
       "records 1, picks 1, exported 0, duplicates 0, received 0, failed 1; register 0 entries; exit code 255 "
       "(a stored message could not be written)"},
      {"a board file is missing",
       [&board_files](Base& b) {
         // Removes the board's header file, found by the start of its name. The received message
         // counts as failed too: on a board that cannot be opened nothing is sorted out as
         // received, and 3 picks give failed 3.
         for (const auto& e : fs::directory_iterator(b.inst.root + board_files))
           if (e.path().filename().string().rfind("MH", 0) == 0) fs::remove(e.path());
       },
       {},
       2,
       // The scan goes on past the board: every pick on it failed.
       "records 4, picks 3, exported 0, duplicates 0, received 0, failed 3; register 0 entries; exit code 2 "
       "(a board could not be opened)"},
      {"/R after a first run",
       [](Base& b) {
         // This first run stores 2.MSG and 3.MSG and registers both. /R then sends all three picks
         // again as 4 to 6, the received one included, while the register stays at 2 entries. A
         // failed ASSERT here leaves the lambda, not the test, which goes on to the checks below.
         ASSERT_EQ(b.Run({b.inst.out_dir(), "1-5", "Sysop"}).exit_code, 0);
       },
       {"/R"},
       0,
       "records 4, picks 3, exported 3 (3 again with /R), duplicates 0, received 0, failed 0; stored 4.MSG to "
       "6.MSG; register 2 entries; exit code 0 (normal end)"},
      {"a dry run over no register",
       [](Base&) {},
       {"--dry-run"},
       0,
       "records 4, picks 3, exported 2, duplicates 0, received 1, failed 0; would store 2.MSG to 3.MSG; register 0 "
       "entries; exit code 0 (normal end); dry run, nothing written"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Base b(3, true);
    // Must come before the run under test, as it sets up the state that the expected counts
    // describe.
    c.before(b);
    std::vector<std::string> args{b.inst.out_dir(), "1-5", "Sysop"};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = b.Run(args);
    EXPECT_EQ(r.exit_code, c.exit_code) << r.output;
    EXPECT_TRUE(Stamped(r.SummaryLine(), c.counts)) << r.output;
  }
}

// Not on a terminal, the warning and error lines go to standard error, so
// that `>>log` alone lets cron mail only the problems; a run without any
// leaves standard error empty.
TEST(LinuxPort, ProblemsGoToStandardErrorWhenNotOnATerminal) {
  Base b(2);
  RunOptions o;
  o.env = b.inst.Env();
  o.cwd = b.inst.root;
  // Keeps the two streams apart, because the test checks that a problem is on one and also that it
  // is missing from the other.
  o.errors_apart = true;
  o.args = {b.inst.out_dir(), "1-5;x", "Sysop"};
  const RunResult warned = RunGleanerBinary(o);
  EXPECT_EQ(warned.exit_code, 0);
  EXPECT_EQ(warned.errors, "! Board list item \"x\" is read as no board\n");
  EXPECT_EQ(warned.output.find("Board list item"), std::string::npos) << warned.output;
  EXPECT_NE(warned.output.find("; exit code 0 (normal end)"), std::string::npos) << warned.output;

  o.args = {b.inst.out_dir(), "1-5", "Sysop"};
  o.env["EZY"] = "E:\\NOWHERE";
  const RunResult refused = RunGleanerBinary(o);
  EXPECT_EQ(refused.exit_code, 1);
  // The whole stream is compared: the two DOS lines and the Linux line, in this order and with
  // nothing else, since this is the text cron would mail.
  EXPECT_EQ(refused.errors,
            "\xE2\x96\xA0 System Path Invalid.\n\xE2\x96\xA0 Please Change EZY Environment Variable.\n  Linux: " +
                b.inst.root + "/NOWHERE: No such file or directory; EZY is E:\\NOWHERE on drive E:, which " +
                "GLEANER_DRIVE_E maps to " + b.inst.root + ": check both\n");
  EXPECT_NE(refused.output.find("exit code 1 (refused)"), std::string::npos) << refused.output;

  // EZY is put back, and the list has already lost its "x". The first run exported both messages,
  // so this one meets duplicates, which are a normal result and must not reach standard error.
  o.env["EZY"] = "E:\\EZY";
  const RunResult clean = RunGleanerBinary(o);
  EXPECT_EQ(clean.exit_code, 0);
  EXPECT_EQ(clean.errors, "");
}

// Parameters that run but do not do what they look like get a warning in
// the list area, also on standard error: beside SETUP.VX (whose parameters
// win), and a '-' that is no switch.
TEST(LinuxPort, GivenParametersAreNeverIgnoredInSilence) {
  TempDir dir;
  const std::string base = dir / "sample";
  // Builds a sample installation that holds a SETUP.VX. Without it the parameters below would be
  // used and there would be nothing to warn about.
  ASSERT_EQ(RunCommand({std::string(GLEANER_BUILD_DIR) + "/gleaner-sample", base, "--control-file"}, {}).exit_code, 0);
  RunOptions o;
  o.env = {{"EZY", "E:\\EZY"}, {"GLEANER_DRIVE_E", base}};
  o.cwd = base;
  o.errors_apart = true;
  // The warning counts 3 parameters: path, boards and name. --dry-run is an option and is not
  // among them.
  o.args = {"--dry-run", "/some/else", "1-3", "Nobody"};
  const RunResult beside = RunGleanerBinary(o);
  EXPECT_EQ(beside.exit_code, 0) << beside.output << beside.errors;
  EXPECT_EQ(beside.errors, "! SETUP.VX is here: its path, boards and names are used, not the 3 given\n");
  o.args = {"--dry-run"};
  // SETUP.VX with no parameters beside it is the normal way to use it, so no warning may appear.
  EXPECT_EQ(RunGleanerBinary(o).errors, "");

  Base b;
  o.env = b.inst.Env();
  o.cwd = b.inst.root;
  // "-dryrun" with one dash is the fourth parameter. Path and board list take the first two places
  // and Sysop is search name 1, so it becomes search name 2, and the run goes on as a real one
  // with exit code 0.
  o.args = {b.inst.out_dir(), "1-5", "Sysop", "-dryrun"};
  const RunResult typo = RunGleanerBinary(o);
  EXPECT_EQ(typo.exit_code, 0);
  EXPECT_EQ(typo.errors, "! Parameter 4 \"-dryrun\" is no switch: read as search name 2\n");
}

}  // namespace
}  // namespace gleaner::testing
