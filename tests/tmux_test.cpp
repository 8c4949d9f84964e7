// The scan screen on a real terminal: gleaner runs in an 80x25 tmux pane, and
// what the pane shows is compared with the plain transcript of the same run
// (the characters, row by row) and with the console model (the colours).
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <sstream>
#include <thread>

#include "external_support.h"
#include "harness.h"
#include "platform/terminal_output.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using fixture::MessageSpec;

// A tmux server of our own on a private socket; it is ended with the
// object, by its process id when kill-server does not do it.
class TmuxServer {
 public:
  TmuxServer(std::string tmux, std::string dir) : tmux_(std::move(tmux)), dir_(std::move(dir)) {}
  ~TmuxServer() {
    Run({"kill-server"});
    if (pid_ > 0 && kill(pid_, 0) == 0) kill(pid_, SIGKILL);
  }
  TmuxServer(const TmuxServer&) = delete;
  TmuxServer& operator=(const TmuxServer&) = delete;

  CommandResult Run(std::vector<std::string> args) const {
    std::vector<std::string> argv{tmux_, "-S", dir_ + "/sock"};
    argv.insert(argv.end(), args.begin(), args.end());
    return RunCommand(argv, {{"LC_ALL", "C.UTF-8"}, {"TERM", "xterm-256color"}, {"HOME", dir_}}, dir_, 10s);
  }
  // Starts the server with one detached 80x25 session running `command`.
  CommandResult Start(const std::string& command, int width = 80, int height = 25) {
    const std::string conf = dir_ + "/tmux.conf";
    const std::string text = "set -g status off\nset -g history-limit 1000\n";
    fixture::WriteFile(conf, fixture::Bytes(text.begin(), text.end()));
    CommandResult r = Run({"-f", conf, "new-session", "-d", "-s", "gleaner", "-x", std::to_string(width), "-y",
                           std::to_string(height), command});
    if (r.exit_code == 0) {
      CommandResult pid = Run({"display-message", "-p", "-t", "gleaner", "#{pid}"});
      pid_ = std::atoi(pid.out.c_str());
    }
    return r;
  }
  std::string Query(const std::string& format) const {
    std::string out = Run({"display-message", "-p", "-t", "gleaner", format}).out;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    return out;
  }
  std::string Capture(bool with_colours) const {
    std::vector<std::string> args{"capture-pane", "-p", "-t", "gleaner"};
    if (with_colours) args.push_back("-e");
    return Run(args).out;
  }

 private:
  std::string tmux_, dir_;
  pid_t pid_ = -1;
};

std::vector<std::string> SplitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// One cell of the pane as capture-pane -e describes it: the glyph and the
// SGR state it was drawn with (-1: the terminal's default colour).
struct PaneCell {
  std::string glyph;
  int fg = -1, bg = -1;
  bool blink = false;
};

// The rows of capture-pane -e output. tmux carries the SGR state from one
// row to the next, so it is kept across line ends.
std::vector<std::vector<PaneCell>> ParseColouredCapture(const std::string& text) {
  std::vector<std::vector<PaneCell>> rows(1);
  PaneCell state;
  for (std::size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    if (c == '\n') {
      rows.emplace_back();
      ++i;
    } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
      std::size_t end = i + 2;
      while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
      if (end < text.size() && text[end] == 'm') {
        std::vector<int> params;
        std::string number;
        for (std::size_t k = i + 2; k <= end; ++k) {
          if (text[k] == ';' || text[k] == 'm') {
            params.push_back(number.empty() ? 0 : std::atoi(number.c_str()));
            number.clear();
          } else {
            number += text[k];
          }
        }
        for (std::size_t k = 0; k < params.size(); ++k) {
          int p = params[k];
          if (p == 0) state = PaneCell{};
          else if (p == 5) state.blink = true;
          else if (p == 25) state.blink = false;
          else if ((p >= 30 && p <= 37) || (p >= 90 && p <= 97)) state.fg = p;
          else if (p == 39) state.fg = -1;
          else if ((p >= 40 && p <= 47) || (p >= 100 && p <= 107)) state.bg = p;
          else if (p == 49) state.bg = -1;
          else if (p == 38 || p == 48) k += (k + 1 < params.size() && params[k + 1] == 5) ? 2 : 4;
        }
      }
      i = end + 1;
    } else {
      std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
      PaneCell cell = state;
      cell.glyph = text.substr(i, len);
      rows.back().push_back(cell);
      i += len;
    }
  }
  if (rows.back().empty()) rows.pop_back();
  return rows;
}

// PC colours count blue, green, red; ANSI counts red, green, blue.
int AnsiForeground(std::uint8_t attr) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return ((attr & 0x08) ? 90 : 30) + kAnsi[attr & 7];
}
int AnsiBackground(std::uint8_t attr) {
  static constexpr int kAnsi[8] = {0, 4, 2, 6, 1, 5, 3, 7};
  return 40 + kAnsi[(attr >> 4) & 7];
}

MessageSpec Msg(std::string to, std::string from) {
  MessageSpec m;
  m.to = std::move(to);
  m.from = std::move(from);
  m.subject = "S";
  m.text = "t\r";
  return m;
}

// What an 80x25 pane showed when a gleaner run in it had ended.
struct PaneView {
  std::string rc, pane, coloured, cursor_x, cursor_y, history, size;
};

// Runs gleaner with `args` on `inst` in a pane of a tmux server of its own
// and reads the pane once the program has ended.
PaneView RunInPane(const std::string& tmux, const TempDir& dir, const Installation& inst,
                   const std::vector<std::string>& args, int width = 80, int height = 25) {
  // The exit code goes to a file (renamed into place, so it is never read
  // half written) and the pane stays open to be read.
  std::string command = "cd " + ShellQuote(inst.root) + " || exit 126\nenv -i TERM=screen";
  for (const auto& [k, v] : GleanerEnvironment(inst.Env())) command += " " + ShellQuote(k + "=" + v);
  command += " " + ShellQuote(GLEANER_BINARY);
  for (const std::string& a : args) command += " " + ShellQuote(a);
  const std::string rc_file = dir / "rc";
  fs::remove(rc_file);
  command += "\necho $? > " + ShellQuote(rc_file + ".new") + " && mv " + ShellQuote(rc_file + ".new") + " " +
             ShellQuote(rc_file) + "\nexec sleep 300\n";
  const std::string script = dir / "run.sh";
  fixture::WriteFile(script, fixture::Bytes(command.begin(), command.end()));

  PaneView view;
  TmuxServer server(tmux, dir.path());
  CommandResult started = server.Start("/bin/sh " + script, width, height);
  EXPECT_EQ(started.exit_code, 0) << started.err;
  if (started.exit_code != 0) return view;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (!fs::exists(rc_file) && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(20ms);
  if (!fs::exists(rc_file)) {
    ADD_FAILURE() << "gleaner did not end in the pane:\n" << server.Capture(false);
    return view;
  }
  // The server may still be drawing what the program wrote last.
  view.pane = server.Capture(false);
  for (int i = 0; i < 50; ++i) {
    std::this_thread::sleep_for(50ms);
    std::string again = server.Capture(false);
    if (again == view.pane) break;
    view.pane = again;
  }
  view.coloured = server.Capture(true);
  view.cursor_x = server.Query("#{cursor_x}");
  view.cursor_y = server.Query("#{cursor_y}");
  view.history = server.Query("#{history_size}");
  view.size = server.Query("#{pane_width}x#{pane_height}");
  fixture::Bytes rc = fixture::ReadFile(rc_file);
  view.rc.assign(rc.begin(), rc.end());
  return view;
}

// The pane row (from 1) where the run's summary line begins, 0 when none.
int SummaryRow(const std::vector<std::string>& rows) {
  for (std::size_t r = rows.size(); r > 0; --r)
    if (rows[r - 1].rfind("gleaner: ", 0) == 0) return static_cast<int>(r);
  return 0;
}

// The pane's cells against the model's: characters row by row, colours and
// blink cell by cell (the first few differences are reported).
struct PaneColours {
  std::set<int> foregrounds;
  int blinking = 0, compared = 0, wrong = 0;
};

// `shift`: the rows the pane scrolled up after the run (its final line end
// below a full screen), so that pane row r shows model row r + shift.
// Pane rows from `below` on (the summary line) are not the model's.
PaneColours CompareColours(const std::string& coloured, const std::vector<std::string>& rows,
                           const platform::ScreenModel& model, int shift = 0, int below = 26, int first = 1) {
  PaneColours out;
  std::vector<std::vector<PaneCell>> cells = ParseColouredCapture(coloured);
  for (int r = first; r <= std::min<int>({25 - shift, below - 1, static_cast<int>(cells.size())}); ++r) {
    EXPECT_EQ(platform::TranscriptLine(model.RowAt(r + shift)), rows[r - 1])
        << "the model differs on row " << r + shift;
    for (int c = 1; c <= std::min<int>(80, static_cast<int>(cells[r - 1].size())); ++c) {
      const PaneCell& cell = cells[r - 1][c - 1];
      const std::uint8_t attr = model.At(c, r + shift).attr;
      ++out.compared;
      out.foregrounds.insert(cell.fg);
      out.blinking += cell.blink;
      if (cell.fg != AnsiForeground(attr) || cell.bg != AnsiBackground(attr) || cell.blink != ((attr & 0x80) != 0)) {
        if (++out.wrong <= 5)
          ADD_FAILURE() << "row " << r << " column " << c << " '" << cell.glyph << "': SGR " << cell.fg << ";"
                        << cell.bg << (cell.blink ? ";5" : "") << ", the model has attribute " << int(attr);
      }
    }
  }
  return out;
}

TEST(Tmux, ThePaneShowsTheTranscriptsScreenInTheModelsColours) {
  const std::string tmux = FindProgram("tmux");
  GLEANER_NEEDS_TOOL(!tmux.empty(), "tmux is not installed");

  // Five list lines of four area kinds, one received (a blinking mark), and
  // names holding control bytes: ESC [2J would clear a terminal if it got
  // through as a byte rather than as its glyph.
  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {Msg("Sysop", "Anke D\x81rr"), Msg("John Doe", "M\x94ller \x01\x02")};
  fixture::BoardSpec local{7, 0, "Local chat", "", {}};
  local.messages = {Msg("SYSOP", "Carl")};
  local.messages[0].attr = 0x10;  // received
  fixture::BoardSpec echo{120, 2, "German Fido", "FIDO.GER", {}};
  echo.messages = {Msg("sysop", "\x1B[2J\x1B[31mEvil")};
  fixture::BoardSpec archive{205, 5, "Archive\x07", "ARCH", {}};
  archive.messages = {Msg("John Doe", "Eve")};
  inst.layout.boards = {net, local, echo, archive};
  inst.Write();
  const std::vector<std::string> args{inst.out_dir(), "1-1536", "Sysop", "John_Doe"};
  auto reset = [&inst] {
    fs::remove_all(inst.out_dir());
    fs::create_directories(inst.out_dir());
    fs::remove(inst.register_file());
  };

  const PaneView view = RunInPane(tmux, dir, inst, args);
  const std::string& pane = view.pane;
  EXPECT_EQ(view.rc, "0\n") << pane;
  ASSERT_EQ(view.size, "80x25");
  const std::string &coloured = view.coloured, &cursor_x = view.cursor_x, &cursor_y = view.cursor_y,
                    &history = view.history;

  reset();
  RunResult transcript = inst.Run(args);
  ASSERT_EQ(transcript.exit_code, 0) << transcript.output;
  reset();
  TestPlatform model(inst, args);
  ASSERT_EQ(model.Run(), 0);

  // Characters: the pane's rows in use are the transcript's final screen,
  // and nothing scrolled away, in the pane or in the transcript.
  std::vector<std::string> rows = SplitLines(pane);
  rows.resize(25);
  int used = 25;
  while (used > 0 && rows[used - 1].empty()) --used;
  // Below the list, the run's summary in rows that fit the pane.
  const int summary = SummaryRow(rows);
  ASSERT_GT(summary, 0) << pane;
  const int summary_rows = used - summary + 1;
  std::string summary_text;
  for (int r = summary; r <= used; ++r) {
    EXPECT_LE(rows[r - 1].size(), 79u) << rows[r - 1];
    summary_text += rows[r - 1];
  }
  EXPECT_NE(summary_text.find("exit code 0 (normal end)"), std::string::npos) << pane;
  for (int r = summary; r <= used; ++r) rows[r - 1].clear();
  used = summary - 1;
  while (used > 0 && rows[used - 1].empty()) --used;
  std::vector<std::string> lines = transcript.Lines();
  ASSERT_GE(lines.size(), static_cast<std::size_t>(used)) << pane;
  for (int r = 1; r <= used; ++r) EXPECT_EQ(rows[r - 1], lines[lines.size() - used + r - 1]) << "row " << r;
  EXPECT_EQ(lines.size(), static_cast<std::size_t>(used)) << transcript.output;
  EXPECT_EQ(history, "0");
  EXPECT_EQ(used, model.Screen().LastUsedRow());
  EXPECT_NE(pane.find("\xE2\x86\x90[2J\xE2\x86\x90[31mEvil"), std::string::npos) << pane;     // ESC as ←
  EXPECT_NE(pane.find("M\xC3\xB6ller \xE2\x98\xBA\xE2\x98\xBB"), std::string::npos) << pane;  // Möller ☺☻

  // The cursor stands on the row below the summary, which stands below the
  // rows in use.
  EXPECT_EQ(cursor_x, "0");
  EXPECT_EQ(summary, model.Screen().LastUsedRow() + 1);
  EXPECT_EQ(cursor_y, std::to_string(summary - 1 + summary_rows));

  // Colours: every cell the pane reports has the model's colours.
  const PaneColours colours = CompareColours(coloured, rows, model.Screen(), 0, summary);
  const std::set<int>& foregrounds = colours.foregrounds;
  const int wrong = colours.wrong, compared = colours.compared, blinking = colours.blinking;
  EXPECT_EQ(wrong, 0);
  EXPECT_GT(compared, 400);
  // Yellow netmail, light red echomail, light green local, light cyan kind A.
  for (int fg : {93, 91, 92, 96}) EXPECT_TRUE(foregrounds.count(fg)) << "no cell in SGR " << fg;
  EXPECT_GT(blinking, 0) << "the RCVD mark blinks";
}

// A list longer than the screen scrolls by deleting a row: the terminal
// moves the rows itself, and what it shows is still the model's screen.
TEST(Tmux, AScrollingListLeavesThePaneAsTheModelsScreen) {
  const std::string tmux = FindProgram("tmux");
  GLEANER_NEEDS_TOOL(!tmux.empty(), "tmux is not installed");

  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  fixture::BoardSpec echo{120, 2, "German Fido", "FIDO.GER", {}};
  for (int i = 1; i <= 30; ++i) {
    fixture::BoardSpec& board = i % 3 == 0 ? echo : net;
    board.messages.push_back(Msg("Sysop", "Writer " + std::to_string(i)));
    if (i % 7 == 0) board.messages.back().attr = 0x10;  // received: a blinking mark
  }
  inst.layout.boards = {net, echo};
  inst.Write();
  const std::vector<std::string> args{inst.out_dir(), "1-1536", "Sysop"};

  const PaneView view = RunInPane(tmux, dir, inst, args);
  EXPECT_EQ(view.rc, "0\n") << view.pane;
  ASSERT_EQ(view.size, "80x25");
  fs::remove_all(inst.out_dir());
  fs::create_directories(inst.out_dir());
  fs::remove(inst.register_file());
  TestPlatform model(inst, args);
  ASSERT_EQ(model.Run(), 0);

  std::vector<std::string> rows = SplitLines(view.pane);
  rows.resize(25);
  EXPECT_NE(view.pane.find("Writer 30"), std::string::npos) << view.pane;
  EXPECT_EQ(view.pane.find("Writer 1 "), std::string::npos) << "the first lines scrolled away:\n" << view.pane;
  // The list reaches the bottom row; the summary's rows and the row for
  // the shell's prompt are made as the list makes room, so the title and
  // the frame stay where they are and the terminal never scrolls.
  ASSERT_EQ(std::max(model.Screen().LastUsedRow(), model.Screen().WhereY()), 25);
  const int summary = SummaryRow(rows);
  ASSERT_GT(summary, 10) << view.pane;
  EXPECT_EQ(view.history, "0") << view.pane;
  EXPECT_EQ(rows[0].find("V/X ADD-ON"), 6u) << view.pane;
  int summary_rows = 0;
  while (summary + summary_rows <= 25 && !rows[static_cast<std::size_t>(summary + summary_rows - 1)].empty()) {
    EXPECT_LE(rows[static_cast<std::size_t>(summary + summary_rows - 1)].size(), 79u);
    ++summary_rows;
  }
  EXPECT_EQ(summary + summary_rows, 24) << "the prompt's row is the pane's last but one:\n" << view.pane;
  EXPECT_EQ(view.cursor_y, "23");
  // The frame as the model has it; the list moved up by the rows it made.
  const PaneColours frame = CompareColours(view.coloured, rows, model.Screen(), 0, 10);
  const PaneColours list = CompareColours(view.coloured, rows, model.Screen(), 25 - summary, summary, 10);
  EXPECT_EQ(frame.wrong + list.wrong, 0);
  EXPECT_GT(frame.compared + list.compared, 1000);
  EXPECT_GT(list.blinking, 0);
}

// Other terminal sizes: the pane shows the model's screen as far as it
// fits, never a row or column of it lost to a scroll; at 80x24 the whole
// list, since row 25 stays empty.
TEST(Tmux, ThePaneShowsWhatFitsAtEverySize) {
  const std::string tmux = FindProgram("tmux");
  GLEANER_NEEDS_TOOL(!tmux.empty(), "tmux is not installed");

  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  for (int i = 1; i <= 20; ++i) net.messages.push_back(Msg("Sysop", "Writer " + std::to_string(i)));
  inst.layout.boards = {net};
  inst.Write();
  const std::vector<std::string> args{inst.out_dir(), "1", "Sysop"};
  auto reset = [&inst] {
    fs::remove_all(inst.out_dir());
    fs::create_directories(inst.out_dir());
    fs::remove(inst.register_file());
  };
  TestPlatform model(inst, args);
  ASSERT_EQ(model.Run(), 0);

  struct Case {
    int width, height;
    bool warned;
  };
  for (const Case& c : {Case{80, 24, false}, Case{80, 25, false}, Case{60, 20, true}, Case{120, 40, false}}) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    reset();
    const PaneView view = RunInPane(tmux, dir, inst, args, c.width, c.height);
    EXPECT_EQ(view.rc, "0\n") << view.pane;
    ASSERT_EQ(view.size, std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<std::string> rows = SplitLines(view.pane);
    rows.resize(static_cast<std::size_t>(c.height));
    const int shift = std::atoi(view.history.c_str());
    const int summary = SummaryRow(rows);
    ASSERT_GT(summary, 0) << view.pane;
    int summary_rows = 0;
    while (summary + summary_rows <= c.height && !rows[static_cast<std::size_t>(summary + summary_rows - 1)].empty())
      ++summary_rows;
    if (!c.warned) {
      // The whole screen shows: nothing scrolled, the summary's rows fit, and
      // the list moved up for them and the prompt's row.
      EXPECT_EQ(shift, 0) << view.pane;
      for (int r = summary; r < summary + summary_rows; ++r)
        EXPECT_LE(rows[static_cast<std::size_t>(r - 1)].size(), 79u) << rows[static_cast<std::size_t>(r - 1)];
      const int moved = 25 - summary;
      for (int r = 1; r < summary; ++r) {
        const int model_row = r < 10 ? r : r + moved;
        EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], platform::TranscriptLine(model.Screen().RowAt(model_row)))
            << "pane row " << r;
      }
      EXPECT_EQ(view.cursor_y, std::to_string(summary - 1 + summary_rows));
    } else {
      // A cut screen: the summary goes below it, and what scrolled is at
      // most the end's line feeds, the warning and the summary's rows.
      EXPECT_LE(shift, 2 + summary_rows) << view.pane;
      for (int r = 1; r + shift <= c.height - 1 - summary_rows; ++r) {
        platform::Row row = model.Screen().RowAt(r + shift);
        for (int col = c.width; col < 80; ++col) row[static_cast<std::size_t>(col)].ch = ' ';
        EXPECT_EQ(rows[static_cast<std::size_t>(r - 1)], platform::TranscriptLine(row)) << "pane row " << r;
      }
    }
    EXPECT_EQ(view.pane.find("Gleaner: 60x20 terminal, screen cut; use 80x24") != std::string::npos, c.warned)
        << view.pane;
    if (c.height >= 24) {
      // The lines the list holds at the end, less those that made room for the summary.
      for (int i = 6 + (25 - summary); i <= 20; ++i)
        EXPECT_NE(view.pane.find("Writer " + std::to_string(i) + " "), std::string::npos) << i << view.pane;
    }
  }
}

// A watcher whose pass the message base ends (a board's text file gone for
// a moment) says that it scans again: at 80x24, below a list that fills the
// screen, that line stands in the list, and the title stays on the pane's
// first row.
TEST(Tmux, AWatchersFailedPassKeepsTheTitleAt80x24) {
  const std::string tmux = FindProgram("tmux");
  GLEANER_NEEDS_TOOL(!tmux.empty(), "tmux is not installed");

  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  for (int i = 1; i <= 30; ++i) net.messages.push_back(Msg("Sysop", "Writer " + std::to_string(i)));
  fixture::BoardSpec echo{2, 2, "Echo", "ECHO", {Msg("Sysop", "Last Writer")}};
  inst.layout.boards = {net, echo};
  inst.Write();
  std::string command = "cd " + ShellQuote(inst.root) + " || exit 126\nexec env -i TERM=screen";
  for (const auto& [k, v] : GleanerEnvironment(inst.Env())) command += " " + ShellQuote(k + "=" + v);
  command += " " + ShellQuote(GLEANER_BINARY) + " --watch=1 " + ShellQuote(inst.out_dir()) + " 1-2 Sysop\n";
  const std::string script = dir / "watch.sh";
  fixture::WriteFile(script, fixture::Bytes(command.begin(), command.end()));
  TmuxServer server(tmux, dir.path());
  ASSERT_EQ(server.Start("/bin/sh " + script, 80, 24).exit_code, 0);
  auto shows = [&server](const std::string& text) {
    for (int i = 0; i < 300; ++i) {
      if (server.Capture(false).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  };
  ASSERT_TRUE(shows("Watching: Ctrl-C")) << server.Capture(false);

  // A full pass, the list of 30 old picks first, then the board that cannot be opened.
  fs::remove(inst.board_file(2, 'T'));
  const fixture::Bytes areas = fixture::ReadFile(inst.system_file("MESSAGES.EZY"));
  fixture::WriteFile(inst.system_file("MESSAGES.EZY"), areas);
  ASSERT_TRUE(shows("The pass ended with exit code 2: scanning again")) << server.Capture(false);
  const std::vector<std::string> rows = SplitLines(server.Capture(false));
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0].find("V/X ADD-ON"), 6u) << server.Capture(false);
  // Below the retry line, the summary's rows down to the last row but one;
  // the last stays free for the prompt.
  ASSERT_EQ(rows.size(), 24u) << server.Capture(false);
  EXPECT_GT(SummaryRow(rows), 10) << server.Capture(false);
  EXPECT_FALSE(rows[22].empty()) << server.Capture(false);
  EXPECT_TRUE(rows[23].empty()) << server.Capture(false);
}

}  // namespace
}  // namespace gleaner::testing
