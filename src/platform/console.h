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

class ScreenModel;

// Shows the screen. `RowLeaving` is called with a row just before it leaves
// the screen (scrolled off the top, deleted, or cleared away).
class ConsoleOutput {
 public:
  virtual ~ConsoleOutput() = default;
  virtual void RowLeaving(const Row& row) = 0;
  // The model deleted `row` (from 1): the rows below it moved up one and
  // row 25 is blank. A display that can move rows itself does so.
  virtual void LineDeleted(int /*row*/) {}
  // Brings the display up to date with the model.
  virtual void Present(const ScreenModel& screen) = 0;
  // The program ends: show the final screen and leave the cursor below it.
  virtual void Finish(const ScreenModel& screen) = 0;
  // Plain CP437 lines (each ended by '\n') outside the screen: before the
  // first screen or after the final one. `log_only` text is for a log and
  // not shown on a terminal.
  virtual void Text(std::string_view /*text*/, bool /*log_only*/) {}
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

 private:
  void ScrollUp();
  Row BlankRow() const;

  std::array<Row, kRows> cells_;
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
  // matters there); nothing otherwise, the rows carry it then.
  void NoteInLog(std::string_view line) {
    if (!rows_logged_ && output_) output_->Text(std::string(line) + "\n", true);
  }

 private:
  ScreenModel screen_;
  ConsoleOutput* output_;
  KeyInput& keys_;
  bool rows_logged_ = true;
};

}  // namespace gleaner::platform
