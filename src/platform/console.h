// The 80x25 text console. The screen is a model of a PC text screen (cells of
// a CP437 byte and an attribute); what shows it (a terminal, a plain-text
// transcript, nothing in tests) is a ConsoleOutput, and keys come from a
// KeyInput, so tests read the model and queue keys.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace gleaner::platform {

inline constexpr int kColumns = 80;
inline constexpr int kRows = 25;

struct Cell {
  std::uint8_t ch = ' ';
  std::uint8_t attr = 0x07;
  bool operator==(const Cell&) const = default;
};

using Row = std::array<Cell, kColumns>;

// A row showing nothing but blanks (0x00 shows as a blank, as ' ' does).
bool IsBlankRow(const Row& row);

// What a log needs to know of a row beyond its cells.
struct RowInfo {
  // A warning, or a line that says why the run ends: a log sends it to
  // standard error, so that cron mails the problems alone.
  bool problem = false;
  // The row goes on from the one above (a long line wrapped there): a log
  // writes the two as one line.
  bool continued = false;
  // Text for a log only (lines ended by '\n') that comes before the row:
  // a wait line, blanked on the screen, stays in the log where it happened.
  std::string note;
};

class ScreenModel;

// Shows the screen. `RowLeaving` is called with a row just before it leaves
// the screen (scrolled off the top, deleted, or cleared away).
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual void RowLeaving(const Row& row) = 0;
  // The same with what a log needs to know of the row.
  virtual void RowLeavingAs(const Row& row, const RowInfo& /*info*/) { RowLeaving(row); }
  // The model deleted `row` (from 1): the rows below it moved up one and
  // row 25 is blank. A display that can move rows itself does so.
  virtual void LineDeleted(int /*row*/) {}
  // Brings the display up to date with the model.
  virtual void Present(const ScreenModel& screen) = 0;
  // The program ends: show the final screen and leave the cursor below it.
  virtual void Finish(const ScreenModel& screen) = 0;
  // One pass of a run that stays ends: as Finish, less what only the end
  // of the program says.
  virtual void PassEnded(const ScreenModel& screen) { Finish(screen); }
  // Plain CP437 lines (each ended by '\n') outside the screen: before the
  // first screen or after the final one. `log_only` text is for a log and
  // not shown on a terminal.
  virtual void Text(std::string_view /*text*/, bool /*log_only*/) {}
  // A problem line outside the screen (see RowInfo::problem).
  virtual void ProblemText(std::string_view text) { Text(text, false); }
  // True when what is shown is the screen itself (a terminal), not a log of
  // its rows.
  virtual bool ShowsScreen() const { return false; }
  // True when it shows the screen's first 80 columns and 24 rows.
  virtual bool ShowsWholeScreen() const { return false; }
  // Whether a log gets the screen's rows (as they leave it, and the final
  // screen); a terminal shows them whatever this says.
  virtual void SetRowsLogged(bool /*logged*/) {}
};

// Keys as a PC keyboard gives them: an extended key is a 0 followed by its
// second code; ESC is 27.
class KeyInput {
 public:
  virtual ~KeyInput() = default;
  virtual bool KeyPressed() = 0;
  // The next code; only called after KeyPressed() said true or inside an
  // extended key.
  virtual std::uint8_t ReadKey() = 0;
  // A wait for keys begins or ends: a terminal keeps keys from being echoed
  // onto the screen for the whole wait, not only while it is polled.
  virtual void BeginWait() {}
  virtual void EndWait() {}
};

// PC text-screen behaviour: writing past column 80 wraps, a line end on row
// 25 scrolls the screen up, clearing fills with the current attribute.
class ScreenModel {
 public:
  ScreenModel();

  void SetListener(ConsoleOutput* output) { output_ = output; }

  std::uint8_t Attr() const { return attr_; }
  void SetAttr(std::uint8_t attr) { attr_ = attr; }
  // Foreground and blink bit; the background stays (colours above 15 blink).
  void TextColor(std::uint8_t color) { attr_ = static_cast<std::uint8_t>((attr_ & 0x70) | (color & 0x8F)); }

  // Columns and rows from 1; positions outside the screen are ignored.
  void GotoXY(int column, int row);
  int WhereX() const { return column_; }
  int WhereY() const { return row_; }

  void ClrScr();
  // Deletes the cursor's row: the rows below move up, row 25 is blanked.
  void DelLine();
  // Writes CP437 bytes at the cursor. Every byte is a glyph: control codes
  // are drawn, not obeyed.
  void Write(std::string_view text);
  // Line end: column 1 of the next row, scrolling at row 25.
  void LineEnd();

  const Cell& At(int column, int row) const { return cells_[row - 1][column - 1]; }
  const Row& RowAt(int row) const { return cells_[row - 1]; }
  // A row's characters, trailing blanks kept.
  std::string RowText(int row) const;
  // Grows with every change of a cell or the cursor (to repaint only on change).
  std::uint64_t Version() const { return version_; }
  // The last row that is not blank, 0 when the whole screen is blank.
  int LastUsedRow() const;

  const RowInfo& InfoAt(int row) const { return info_[row - 1]; }
  // The last row with a note, 0 when none has one.
  int LastNotedRow() const;
  // While on, every row written to is a problem row, and a row a line
  // wraps onto goes on from the one above.
  void MarkProblems(bool on) { marking_ = on; }
  // Log-only text before the cursor's row; on a blank screen it goes out at once.
  void Note(std::string_view text);

  // The rows the scan's list scrolls in (0, 0: none; cleared with the screen).
  void SetListArea(int top, int bottom) {
    list_top_ = top;
    list_bottom_ = bottom;
  }
  // Makes room for `rows` rows from the cursor's row without scrolling the
  // screen: in the list area (or just below it) the list moves up as a long
  // list does. False when the rows do not fit (outside the list area).
  bool MakeRoom(int rows);

 private:
  void ScrollUp();
  Row BlankRow() const;
  void Leaving(int row);

  std::array<Row, kRows> cells_;
  std::array<RowInfo, kRows> info_;
  bool marking_ = false;
  int list_top_ = 0, list_bottom_ = 0;
  int column_ = 1;
  int row_ = 1;
  std::uint8_t attr_ = 0x07;
  std::uint64_t version_ = 0;
  ConsoleOutput* output_ = nullptr;
};

// The console the program writes to: the screen model, where it is shown,
// and the keyboard.
class Console {
 public:
  Console(ConsoleOutput* output, KeyInput& keys);

  ScreenModel& Screen() { return screen_; }
  const ScreenModel& Screen() const { return screen_; }

  void SetAttr(std::uint8_t attr) { screen_.SetAttr(attr); }
  void TextColor(std::uint8_t color) { screen_.TextColor(color); }
  void GotoXY(int column, int row) { screen_.GotoXY(column, row); }
  int WhereX() const { return screen_.WhereX(); }
  int WhereY() const { return screen_.WhereY(); }
  void ClrScr() { screen_.ClrScr(); }
  void DelLine() { screen_.DelLine(); }
  void Write(std::string_view text) { screen_.Write(text); }
  void WriteLn(std::string_view text = {}) {
    screen_.Write(text);
    screen_.LineEnd();
  }
  // A warning, or a line that says why the run ends, at the cursor: written
  // as WriteLn does, but never scrolling the screen in the list area (the
  // list moves up), and marked for a log (see RowInfo::problem).
  void ProblemLn(std::string_view text);
  // A problem line outside the screen.
  void ProblemText(std::string_view text) {
    if (output_) output_->ProblemText(text);
  }
  // Log-only text that stays in order with the screen's rows (see RowInfo::note).
  void LogNote(std::string_view text) { screen_.Note(text); }
  void SetListArea(int top, int bottom) { screen_.SetListArea(top, bottom); }
  bool MakeRoom(int rows) { return screen_.MakeRoom(rows); }
  bool ShowsScreen() const { return output_ && output_->ShowsScreen(); }
  bool ShowsWholeScreen() const { return output_ && output_->ShowsWholeScreen(); }

  bool KeyPressed() { return keys_.KeyPressed(); }
  std::uint8_t ReadKey() { return keys_.ReadKey(); }
  void BeginKeyWait() { keys_.BeginWait(); }
  void EndKeyWait() { keys_.EndWait(); }

  // Shows what changed so far (called before waits and after list lines).
  void Present();
  // The end of the program: the final screen, the cursor below it.
  void Finish();
  // The end of one pass of a run that stays: the screen goes out as at the
  // end, and the next pass begins on a blank screen (in a log, what was
  // shown is not written a second time).
  void EndPass();
  // Lines outside the screen (see ConsoleOutput::Text).
  void Text(std::string_view text) {
    if (output_) output_->Text(text, false);
  }
  void LogText(std::string_view text) {
    if (output_) output_->Text(text, true);
  }
  // For the passes of a run that stays after its first: a log gets none of
  // the screen's rows, only the lines handed to NoteInLog. A terminal shows
  // the whole screen all the same.
  void LogRows(bool logged) {
    rows_logged_ = logged;
    if (output_) output_->SetRowsLogged(logged);
  }
  // A line for a log that gets no rows (one of the screen's lines that
  // matters there); nothing otherwise, the rows carry it then. A `problem`
  // line goes where problem rows go.
  void NoteInLog(std::string_view line, bool problem = false) {
    if (rows_logged_ || !output_) return;
    if (problem) output_->ProblemText(std::string(line) + "\n");
    else output_->Text(std::string(line) + "\n", true);
  }

 private:
  ScreenModel screen_;
  ConsoleOutput* output_;
  KeyInput& keys_;
  bool rows_logged_ = true;
};

}  // namespace gleaner::platform
