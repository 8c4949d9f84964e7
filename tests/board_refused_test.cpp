// A board that cannot be opened holds up no other: its picks fail and stay
// out of the register, every other pick is exported once, the board is
// reported once per run with what to do about it, the run ends with exit
// code 2 after the register is saved, and once the board is mended its
// messages go out once. A watcher retries such a pass without writing its
// list to the log again.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>

#include "process_support.h"
#include "run/run.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;

int Count(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                        [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// The line after `line`, "" when `line` is not there or is the last.
std::string After(const std::vector<std::string>& lines, const std::string& line) {
  auto at = std::find(lines.begin(), lines.end(), line);
  return at == lines.end() || at + 1 == lines.end() ? std::string() : *(at + 1);
}

RunResult RunWith(const Installation& inst, const std::vector<std::string>& args,
                  const std::map<std::string, std::string>& env_changes, bool errors_apart = false) {
  RunOptions o;
  o.args = args;
  o.env = inst.Env();
  for (const auto& [k, v] : env_changes) {
    if (v.empty()) o.env.erase(k);
    else o.env[k] = v;
  }
  o.cwd = inst.root;
  o.errors_apart = errors_apart;
  return RunGleanerBinary(o);
}

TEST(BoardRefused, TheOtherBoardsGoOutAndTheBoardsMessagesOnceItIsMended) {
  // Boards 1 and 3 lie before and after board 2 in the fast index.
  ManyMessages b(3, 4);
  const std::string text = b.inst.board_file(2, 'T');
  fs::rename(text, text + ".away");
  const std::string board_line = "\xE2\x96\xA0 Board 2 cannot be opened";
  const std::string linux_line =
      "  Linux: " + text + ": No such file or directory; restore it, or leave board 2 out of the board list: 1;3-1536";
  const auto others = Once({b.IndexedIds(1), b.IndexedIds(3)});

  const RunResult first = b.inst.Run(b.Args());
  EXPECT_EQ(first.exit_code, 2) << first.output;
  // One line for the board, not one per pick, with what to do about it.
  EXPECT_EQ(Count(first.Lines(), "Board 2 cannot be opened"), 1) << first.output;
  EXPECT_EQ(After(first.Lines(), board_line), linux_line) << first.output;
  EXPECT_NE(first.SummaryLine().find("picks 12, exported 8, duplicates 0, received 0, failed 4;"), std::string::npos)
      << first.SummaryLine();
  EXPECT_NE(first.SummaryLine().find("register 8 entries; exit code 2 (a board could not be opened)"),
            std::string::npos)
      << first.SummaryLine();
  EXPECT_EQ(b.Count().exports, others);
  EXPECT_EQ(b.Registered(), others);

  // Still broken, under cron (the short log, standard error apart): nothing
  // goes out twice, and the log holds the board's two lines and no list.
  const RunResult again = RunWith(b.inst, b.Args(), {{"GLEANER_LOG", ""}}, true);
  EXPECT_EQ(again.exit_code, 2) << again.output << again.errors;
  EXPECT_EQ(again.errors, board_line + "\n" + linux_line + "\n");
  EXPECT_TRUE(again.Lines().empty()) << again.output;
  EXPECT_NE(again.SummaryLine().find("exported 0, duplicates 8, received 0, failed 4;"), std::string::npos)
      << again.SummaryLine();
  EXPECT_EQ(b.Count().exports, others);
  EXPECT_EQ(b.Registered(), others);

  fs::rename(text + ".away", text);
  const RunResult mended = b.inst.Run(b.Args());
  EXPECT_EQ(mended.exit_code, 0) << mended.output;
  EXPECT_NE(mended.SummaryLine().find("exported 4, duplicates 8, received 0, failed 0;"), std::string::npos)
      << mended.SummaryLine();
  const auto all = Once({b.IndexedIds(1), b.IndexedIds(2), b.IndexedIds(3)});
  ExpectOnlyWholeExports(b.Count());
  EXPECT_EQ(b.Count().exports, all);
  EXPECT_EQ(b.Registered(), all);
  EXPECT_EQ(b.inst.Run(b.Args()).exit_code, 0);
  EXPECT_EQ(b.Count().exports, all);
}

// Each reason a board is refused names its fix: the area kind, the board
// maximum, or the file; and the board list without the board.
TEST(BoardRefused, TheLinuxLineNamesTheWayOut) {
  struct Case {
    const char* what;
    std::function<void(ManyMessages&)> damage;
    std::function<std::string(const ManyMessages&)> line;
  };
  const Case cases[] = {
      {"an area kind that is no message area",
       [](ManyMessages& b) {
         b.inst.layout.boards[1].type = 3;
         b.inst.Write();
       },
       [](const ManyMessages&) {
         return std::string(
             "  Linux: record 2 of MESSAGES.EZY is of area kind 3, not a message area (0, 1, 2 or 5): make it one, "
             "or leave board 2 out of the board list: 1;3-1536");
       }},
      {"a header file missing", [](ManyMessages& b) { fs::remove(b.HeaderFile(2)); },
       [](const ManyMessages& b) {
         return "  Linux: " + b.HeaderFile(2) +
                ": No such file or directory; restore it, or leave board 2 out of the board list: 1;3-1536";
       }},
      {"boards above the maximum",
       [](ManyMessages& b) {
         b.inst.layout.max_msg_areas = 1;
         b.inst.Write();
       },
       [](const ManyMessages&) {
         return std::string(
             "  Linux: board 2 is above the 1 boards CONSTANT.EZY allows: leave board 2 out of the board list: 1");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ManyMessages b(3, 2);
    c.damage(b);
    const RunResult r = b.inst.Run(b.Args());
    EXPECT_EQ(r.exit_code, 2) << r.output;
    EXPECT_EQ(After(r.Lines(), "\xE2\x96\xA0 Board 2 cannot be opened"), c.line(b)) << r.output;
    EXPECT_EQ(b.Count().exports.count("1.1"), 1u);
  }
}

// Shows the screen as an 80x25 terminal does (the summary goes into the
// list) and keeps every row that leaves it.
class WholeScreen : public platform::ConsoleOutput {
 public:
  void RowLeaving(const platform::Row& row) override { left.push_back(row); }
  void Present(const platform::ScreenModel&) override {}
  void Finish(const platform::ScreenModel&) override {}
  bool ShowsScreen() const override { return true; }
  bool ShowsWholeScreen() const override { return true; }
  std::vector<platform::Row> left;
};

std::string Text(const platform::Row& row) {
  std::string t;
  for (const platform::Cell& c : row) t.push_back(static_cast<char>(c.ch));
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

TEST(BoardRefused, TheScreenKeepsItsTitle) {
  // A list that scrolls, the board's lines (the Linux line wraps) among it,
  // and the summary at the bottom.
  ManyMessages b(3, 9);
  fs::remove(b.inst.board_file(2, 'T'));
  TestPlatform run(b.inst, b.Args());
  WholeScreen terminal;
  platform::Console console(&terminal, run.keys);
  platform::Platform p{run.files, run.process, console};
  char old[4096];
  ASSERT_NE(getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(chdir(run.root.c_str()), 0);
  const int code = run::RunGleaner(p);
  ASSERT_EQ(chdir(old), 0);
  EXPECT_EQ(code, 2);

  const platform::ScreenModel& screen = console.Screen();
  const std::string title = "      V/X ADD-ON v2.62a - Gleaner 1.48b0/0.63\xE1 - scanning the message base";
  EXPECT_EQ(Text(screen.RowAt(1)), title);
  EXPECT_EQ(Text(screen.RowAt(8)), " To:                       From:                     Area:");
  // Rows left the list only, never the top of the screen.
  std::vector<std::string> seen;
  for (const platform::Row& row : terminal.left) seen.push_back(Text(row));
  EXPECT_EQ(Count(seen, "V/X ADD-ON"), 0);
  for (int r = 1; r <= platform::kRows; ++r) seen.push_back(Text(screen.RowAt(r)));
  EXPECT_EQ(Count(seen, "\xFE Board 2 cannot be opened"), 1);
  EXPECT_EQ(Count(seen, "restore it, or leave board 2 out"), 1);
  EXPECT_EQ(Count(seen, "Sender 3.9"), 1);
  // The summary stands at the list's bottom, above the prompt's row.
  int summary = 0;
  for (int r = 10; r <= platform::kRows; ++r)
    if (Text(screen.RowAt(r)).rfind("gleaner: ", 0) == 0) summary = r;
  EXPECT_GT(summary, 10);
  EXPECT_LT(screen.WhereY(), platform::kRows);
}

// A watcher meets the board in a pass: the pass exports the rest, ends with
// code 2 and is tried again once the base is steady, as after a pack; its
// log gets the board's lines and no list, and the board's message goes out
// once it is mended.
TEST(BoardRefused, AWatcherTriesThePassAgainWithoutWritingTheListAgain) {
  ManyMessages b(2, 3, 1);
  ASSERT_EQ(b.inst.Run(b.Args()).exit_code, 0);  // the old picks, registered
  std::vector<std::string> args{"--watch=1"};
  for (const std::string& a : b.Args()) args.push_back(a);
  GleanerProcess g(b.inst, args, "watch", {{"GLEANER_LOG", "short"}});
  ASSERT_TRUE(WaitUntil([&] { return g.CountLines("; exit code 0 (normal end)") >= 1; }, 30s)) << g.Output();
  // The first pass, with nothing new: its start and its summary.
  EXPECT_EQ(g.Output().find("DUPE"), std::string::npos) << g.Output();

  const std::string text = b.inst.board_file(2, 'T');
  fs::rename(text, text + ".away");
  fixture::AppendFile(b.inst.fast_index(), b.LateIndexRecords(1));
  fixture::AppendFile(b.inst.fast_index(), b.LateIndexRecords(2));
  ASSERT_TRUE(WaitUntil([&] { return g.CountLines("scanning again once") >= 1 || !g.Running(); }, 10s)) << g.Output();
  EXPECT_EQ(b.Count().exports.count("1.4"), 1u) << g.Output();
  fs::rename(text + ".away", text);
  // The pass tried again exports the board's message and ends normally.
  ASSERT_TRUE(WaitUntil([&] { return g.CountLines("; exit code 0 (normal end)") >= 2 || !g.Running(); }, 15s))
      << g.Output();
  ASSERT_TRUE(g.Running()) << g.Output();
  g.Signal(SIGTERM);
  EXPECT_EQ(g.Wait(5s), 128 + SIGTERM) << g.Output();

  const auto all = Once({b.IndexedIds(1), b.IndexedIds(2), b.LateIds(1), b.LateIds(2)});
  ExpectOnlyWholeExports(b.Count());
  EXPECT_EQ(b.Count().exports, all);
  EXPECT_EQ(b.Registered(), all);
  // Every failed pass logged the board once and none wrote its screen.
  const int failed = g.CountLines("; exit code 2 (a board could not be opened)");
  EXPECT_GE(failed, 1) << g.Output();
  EXPECT_EQ(g.CountLines("Board 2 cannot be opened"), failed) << g.Output();
  EXPECT_EQ(g.CountLines("V/X ADD-ON"), 0) << g.Output();
  EXPECT_EQ(g.CountLines("DUPE"), 0) << g.Output();
}

}  // namespace
}  // namespace gleaner::testing
