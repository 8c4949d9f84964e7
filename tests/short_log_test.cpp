// A log grows with what happened, not with the history: when the output is
// not a terminal, the list lines of picks that are not exported (DUPE,
// RCVD) are left to the summary's counts; exports, failures, warnings and
// stops are written as on the screen. GLEANER_LOG=full writes every row.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Message;

int Count(const std::string& text, const std::string& what) {
  int n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  for (std::size_t end; (end = text.find('\n', from)) != std::string::npos; from = end + 1)
    lines.push_back(text.substr(from, end - from));
  if (from < text.size()) lines.push_back(text.substr(from));
  return lines;
}

// 300 messages for Sysop on a netmail board, one in ten marked received,
// exported by a first run; then `late` new ones, not yet in the index.
struct OldPicks {
  static constexpr int kMessages = 300;
  static constexpr int kReceived = kMessages / 10;
  TempDir dir;
  Installation inst{dir};
  explicit OldPicks(int late = 0) {
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    for (int i = 1; i <= kMessages + late; ++i) {
      net.messages.push_back(Message("Sysop", "Writer " + std::to_string(i), "Subject", "text\r"));
      if (i % 10 == 0 && i <= kMessages) net.messages.back().attr = 0x10;
      net.messages.back().in_index = i <= kMessages;
    }
    inst.layout.boards = {net};
    inst.Write();
    const RunResult first = inst.Run({inst.out_dir(), "1-1536", "Sysop"});
    EXPECT_EQ(first.exit_code, 0) << first.output;
  }
  // A run as cron makes it: standard error apart, the log setting as given
  // ("" leaves it unset).
  RunResult Run(const std::string& log, std::vector<std::string> args = {}) const {
    RunOptions o;
    o.args = args.empty() ? std::vector<std::string>{inst.out_dir(), "1-1536", "Sysop"} : std::move(args);
    o.env = inst.Env();
    if (log.empty()) o.env.erase("GLEANER_LOG");
    else o.env["GLEANER_LOG"] = log;
    o.cwd = inst.root;
    o.errors_apart = true;
    return RunGleanerBinary(o);
  }
};

TEST(ShortLog, ARunWithNothingNewWritesItsStartAndItsSummary) {
  OldPicks b;
  const RunResult quiet = b.Run("");
  ASSERT_EQ(quiet.exit_code, 0) << quiet.output << quiet.errors;
  const std::vector<std::string> lines = LinesOf(quiet.output);
  EXPECT_LE(lines.size(), 3u) << quiet.output;
  EXPECT_EQ(lines.size(), 2u) << quiet.output;
  EXPECT_FALSE(quiet.StartLine().empty()) << quiet.output;
  EXPECT_NE(quiet.SummaryLine().find("picks 300, exported 0, duplicates 270, received 30, failed 0;"),
            std::string::npos)
      << quiet.SummaryLine();
  EXPECT_EQ(quiet.errors, "");

  // The same run with the whole list, and the setting's other spelling.
  for (const char* full : {"full", "FULL"}) {
    SCOPED_TRACE(full);
    const RunResult whole = b.Run(full);
    ASSERT_EQ(whole.exit_code, 0) << whole.output << whole.errors;
    EXPECT_EQ(Count(whole.output, "DUPE "), OldPicks::kMessages - OldPicks::kReceived);
    EXPECT_EQ(Count(whole.output, "RCVD "), OldPicks::kReceived);
    EXPECT_EQ(Count(whole.output, "V/X ADD-ON"), 1);
    EXPECT_GT(LinesOf(whole.output).size(), static_cast<std::size_t>(OldPicks::kMessages));
    EXPECT_EQ(whole.errors, "");
  }
  EXPECT_EQ(LinesOf(b.Run("short").output).size(), 2u);
}

TEST(ShortLog, ExportsWarningsAndStopsAreWrittenAsOnTheScreen) {
  OldPicks b(2);
  // The two new messages come into the index; a board list item is a typo.
  fixture::BoardSpec& net = b.inst.layout.boards[0];
  for (auto& m : net.messages) m.in_index = true;
  b.inst.Write();
  const std::vector<std::string> args{b.inst.out_dir(), "1-1536;x", "Sysop"};
  const RunResult r = b.Run("", args);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{
                           " Sysop                     Writer 301                N[0001]-Netmail",
                           " Sysop                     Writer 302                N[0001]-Netmail",
                       }))
      << r.output;
  EXPECT_EQ(r.errors, "! Board list item \"x\" is read as no board\n");
  EXPECT_NE(r.SummaryLine().find("exported 2, duplicates 270, received 30"), std::string::npos) << r.SummaryLine();

  // A run that ends on a stop writes what it met, as on the screen.
  fs::remove_all(b.inst.out_dir());
  b.inst.layout.boards[0].messages.push_back(Message("Sysop", "Writer 303", "Subject", "text\r"));
  b.inst.Write();
  const RunResult stop = b.Run("");
  EXPECT_EQ(stop.exit_code, 255) << stop.output << stop.errors;
  EXPECT_NE(stop.errors.find("Fehler beim Oeffnen (Schreiben)!"), std::string::npos) << stop.errors;
  EXPECT_NE(stop.errors.find("  Linux: " + b.inst.out_dir() + ": No such file or directory; check the output path"),
            std::string::npos)
      << stop.errors;
}

// The warning of an EzyCom version not known to work stands once: where the
// run goes on with -NOVERCHECK, and among the lines of its refusal.
TEST(ShortLog, TheVersionWarningStandsOnceEitherWay) {
  OldPicks b;
  b.inst.layout.ezy_version = "1.60";
  b.inst.Write();
  const std::string warning = "! This version does not work with EzyCom v1.60 ONLY for up to EzyCom v1.48b0";
  const RunResult on = b.Run("", {b.inst.out_dir(), "1-1536", "Sysop", "-NOVERCHECK"});
  EXPECT_EQ(on.exit_code, 0) << on.output << on.errors;
  EXPECT_EQ(on.errors, warning + "\n");
  EXPECT_EQ(LinesOf(on.output).size(), 2u) << on.output;
  const RunResult refused = b.Run("");
  EXPECT_EQ(refused.exit_code, 1) << refused.output << refused.errors;
  EXPECT_EQ(Count(refused.errors, warning), 1) << refused.errors;
  EXPECT_EQ(Count(refused.errors, "give -NOVERCHECK"), 1) << refused.errors;
}

TEST(ShortLog, AnotherValueOfTheSettingIsRefusedBeforeAnythingIsRead) {
  OldPicks b;
  const RunResult r = b.Run("fulll");
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.errors, "\xE2\x96\xA0 GLEANER_LOG must be short or full, not \"fulll\"\n");
  EXPECT_EQ(r.output, "");
}

}  // namespace
}  // namespace gleaner::testing
