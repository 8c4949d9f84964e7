/*
 * Paints the program's two full screens, the help screen and the frame around a scan, at fixed
 * places on the console. Both start with DrawHeading, which clears the screen, so nothing may be
 * drawn before it. The cursor and the colour are state held by the console: each step sets them
 * for the writes that follow, so moving a line can change the place or colour of others.
 * ShowHelpScreen finishes by ending the program, while DrawScanScreen returns with the frame in
 * place.
 */
#include "run/screens.h"

#include "support/exit_codes.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::run {

namespace {

constexpr std::uint8_t kRed = 4;
constexpr std::uint8_t kLightGrey = 7;
constexpr std::uint8_t kYellow = 14;
constexpr std::uint8_t kWhite = 15;

constexpr int kFirstYear = 1993;
constexpr char kScanNotice[] = " - scanning the message base";
constexpr char kHelpNotice[] = " - message collector, ";

// One short of the 80 columns. A character in column 80 would already wrap the cursor, and
// WriteLn's line end would then skip a row, pushing the help text down.
constexpr std::size_t kSeparatorLength = 79;

// These 18 lines fill rows 4 to 21, which puts the message on row 22. A line added or removed
// moves everything below it.
constexpr const char* kHelpLines[] = {
    "",
    "CALL me with this parameters:",
    "",
    "1. Path where to create the *.MSG-files",
    "2. Boardnumber(s) to search e.g.: 12-20;23;59;80-230;950-1536",
    "3. -- 9. = Names to search (default: V/X's names",
    "           (use underscores insteed of spaces, please!)",
    "",
    "GLEANER D:\\FD\\NetMail\\Local 1-5;1000-1536 Anke_Duerr Anke_D\x81rr",
    "",
    "You can supply this parameters by using VXSETUP.EXE (version 2.4x or higher)",
    "NOTE: SET EZY=D:\\EZY (Pfath must be set to CONFIG.EZY or CONFIG.<task>",
    "",
    "/R, -R will process already received messages, too. (USE WITH CAUTION!)",
    "",
    "I guess you use this program ONLY to scan your netmailboard and your",
    "local boards. Please do not answer ECHOMAIL automatically!",
    "",
};

// Rows 1 and 2, common to both screens: the screen is cleared first.
void DrawHeading(platform::Console& console, std::string_view ezy_version, std::string_view notice) {
  // Clear before the colour changes: the clearing fills the screen with the current colour.
  console.ClrScr();
  console.TextColor(kYellow);
  std::string title = Join("V/X ADD-ON v2.62a - Gleaner ", ezy_version);
  title = Join(title, "/0.63\xE1");
  title = Join(title, notice);
  console.GotoXY(7, 1);
  console.WriteLn(title);
  console.GotoXY(10, 2);
  console.WriteLn("Compilation date: Mon, 20.05.1996");
}

// Draws in whatever colour is set, so callers choose it first.
void Separator(platform::Console& console, int row) {
  console.GotoXY(1, row);
  console.WriteLn(std::string(kSeparatorLength, '\xC4'));
}

}  // namespace

std::string YearSpan(const platform::Process& process) {
  std::string span = IntToText12(kFirstYear);
  const std::uint16_t year = process.Today().year;
  // A clock set before 1994 gives the first year alone, not a span that runs backwards.
  if (year > kFirstYear) span = Join(Join(span, "-"), IntToText12(year));
  return Cut(span, 40);
}

void ShowHelpScreen(platform::Platform& p, std::string_view ezy_version, std::string_view message) {
  platform::Console& console = p.console;
  DrawHeading(console, ezy_version, Join(kHelpNotice, YearSpan(p.process)));
  console.TextColor(kRed);
  Separator(console, 3);
  console.TextColor(kLightGrey);
  // No GotoXY is needed: the separator's line end left the cursor on row 4.
  for (const char* line : kHelpLines) console.WriteLn(line);
  console.TextColor(kRed);
  // The reason of a refused call (not of help asked for) is a problem line.
  if (message == kHelpOrdered) console.WriteLn(Cut(message));
  else console.ProblemLn(Cut(message));
  console.TextColor(kLightGrey);
  // Linux: where the rest is told, on the row below the screen's last.
  console.WriteLn("Linux: gleaner --help and man gleaner tell more.");
  // Raises ProgramEnd, which is how this function keeps its [[noreturn]] promise.
  EndProgram(exit_code::kRefused);
}

void DrawScanScreen(platform::Console& console, std::string_view ezy_version, std::string_view msg_base_path,
                    std::string_view output_path, std::string_view board_list) {
  // The order matters: later texts cover earlier ones where long paths overlap.
  DrawHeading(console, ezy_version, kScanNotice);
  console.TextColor(kRed);
  Separator(console, 3);
  console.TextColor(kLightGrey);
  console.GotoXY(1, 4);
  console.WriteLn(Join("EzyMB:  ", msg_base_path));
  // The label covers columns 60 to 66, so a base path longer than 51 characters is partly hidden
  // by it.
  console.GotoXY(60, 4);
  console.WriteLn("MsgNo: ");
  console.GotoXY(1, 5);
  console.WriteLn("MSG:    ");
  console.GotoXY(1, 6);
  console.WriteLn("BOARDS: ");
  console.TextColor(kRed);
  Separator(console, 7);
  console.TextColor(kWhite);
  console.GotoXY(2, 8);
  console.WriteLn("To:");
  console.GotoXY(28, 8);
  console.WriteLn("From:");
  console.GotoXY(54, 8);
  console.WriteLn("Area:");
  // Still white from the headings above, unlike the red lines on rows 3 and 7.
  Separator(console, 9);
  console.TextColor(kLightGrey);
  // Values come after the frame. A path of more than 72 characters runs on over row 6, and the
  // board list then covers it from column 9.
  console.GotoXY(9, 5);
  console.WriteLn(Cut(output_path));
  console.GotoXY(9, 6);
  console.WriteLn(Cut(board_list));
  console.GotoXY(1, 10);
  console.SetListArea(10, 24);
}

}  // namespace gleaner::run
