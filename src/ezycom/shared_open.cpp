#include "ezycom/shared_open.h"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/host_line.h"
#include "platform/termination.h"
#include "support/exit_codes.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::ezycom {

using platform::dos::Code;
namespace dos = platform::dos;

namespace {
constexpr int kRetryMs = 500;
constexpr std::uint8_t kEsc = 27;

// Keys typed during a wait are read by the wait, never echoed onto the screen.
class KeyWait {
 public:
  explicit KeyWait(platform::Console& console) : console_(console) {}
  ~KeyWait() {
    if (begun_) console_.EndKeyWait();
  }
  KeyWait(const KeyWait&) = delete;
  KeyWait& operator=(const KeyWait&) = delete;
  void Begin() {
    if (!begun_) console_.BeginKeyWait();
    begun_ = true;
  }

 private:
  platform::Console& console_;
  bool begun_ = false;
};
// One line for the whole wait, where the cursor stands (during the scan,
// where the next list line goes), never scrolling the screen; when the wait
// is over it is blanked again and the cursor put back, so the list goes on
// as if there had been no wait.
class WaitLine {
 public:
  explicit WaitLine(platform::Platform& p) : p_(p), console_(p.console) {}
  ~WaitLine() { Clear(); }
  // Blanks the line again; the cursor stands where it began.
  void Clear() {
    if (width_ == 0) return;
    console_.GotoXY(column_, row_);
    console_.Write(std::string(width_, ' '));
    console_.GotoXY(column_, row_);
    width_ = 0;
  }
  WaitLine(const WaitLine&) = delete;
  WaitLine& operator=(const WaitLine&) = delete;

  // `more` (who holds the file) follows `tail` in a log, and on the screen
  // where the row has room for it.
  void Say(std::string_view name, std::string_view tail, std::string_view more = {}) {
    if (width_ != 0) return;
    constexpr std::string_view kHead = "\xFE Waiting for ";
    column_ = console_.WhereX();
    row_ = console_.WhereY();
    // Up to the last column but one: a full row would wrap, and on the last row scroll.
    const std::size_t width = static_cast<std::size_t>(std::max(1, platform::kColumns - column_));
    std::string shown(name);
    const std::string_view shown_more =
        kHead.size() + name.size() + tail.size() + more.size() <= width ? more : std::string_view();
    const std::size_t fixed = kHead.size() + tail.size() + 3;
    if (kHead.size() + shown.size() + tail.size() > width && width > fixed)
      shown = "..." + shown.substr(shown.size() - (width - fixed));
    std::string line = std::string(kHead) + shown + std::string(tail) + std::string(shown_more);
    if (line.size() > width) line.resize(width);
    console_.TextColor(7);
    console_.Write(line);
    console_.GotoXY(column_, row_);
    // The screen's line is blanked when the wait ends; a log keeps it whole,
    // stamped, where it happened among the screen's rows.
    console_.LogNote("gleaner: " + platform::StampText(p_.process.Today(), p_.process.Now()) + " " +
                     std::string(kHead) + std::string(name) + std::string(tail) + std::string(more) + "\n");
    width_ = line.size();
  }

 private:
  platform::Platform& p_;
  platform::Console& console_;
  int column_ = 1, row_ = 1;
  std::size_t width_ = 0;
};

std::string InUse(int bound_seconds) {
  if (bound_seconds == 0) return ": in use by another program (ESC gives up)";
  return ": in use by another program (ESC gives up; " + std::to_string(bound_seconds) + " s at most)";
}

// ", held by pid 4711 (dosemu.bin)": whom a sysop with no key to press waits
// for, where the system tells.
std::string HeldBy(platform::Platform& p, std::string_view name) {
  const std::vector<platform::Process::FileHolder> holders =
      p.process.FileHolders(p.files.HostPathOf(name, false).path);
  if (holders.empty()) return {};
  auto one = [](const platform::Process::FileHolder& h) {
    return "pid " + std::to_string(h.pid) + (h.name.empty() ? std::string() : " (" + h.name + ")");
  };
  std::string text = ", held by " + one(holders[0]);
  if (holders.size() == 2) text += " and " + one(holders[1]);
  if (holders.size() > 2) text += " and " + std::to_string(holders.size() - 1) + " more";
  return text;
}

}  // namespace

bool ParseWaitSeconds(std::string_view value, int& seconds) {
  seconds = 0;
  if (value.empty()) return true;
  if (value.size() > 5) return false;
  for (char c : value) {
    if (c < '0' || c > '9') return false;
    seconds = seconds * 10 + (c - '0');
  }
  return seconds >= 1 && seconds <= kMaxWaitSeconds;
}

WaitBound::WaitBound(platform::Platform& p) : began_ms_(p.process.MonotonicMs()) {
  if (!ParseWaitSeconds(p.process.Environment(kWaitSetting), seconds_)) seconds_ = 0;
}

bool WaitBound::Over(platform::Platform& p) const {
  return seconds_ > 0 && p.process.MonotonicMs() - began_ms_ >= std::int64_t{seconds_} * 1000;
}

void WaitBound::SayGivenUp(platform::Platform& p, std::string_view name) const {
  const std::string line = "\xFE Gave up waiting for " + std::string(name) + " after " + std::to_string(seconds_) +
                           " s, as " + std::string(kWaitSetting) + " says";
  p.console.ProblemLn(line);
  p.console.NoteInLog(line, true);
}

int WaitOut(platform::Platform& p, std::string_view name, int busy, OnTermination on_termination,
            const std::function<int()>& attempt, bool& given_up, std::string_view why) {
  given_up = false;
  std::uint8_t key = 0;
  const WaitBound bound(p);
  const std::string tail = why.empty() ? InUse(bound.Seconds()) : std::string(why);
  const std::string held_by = why.empty() ? HeldBy(p, name) : std::string();
  WaitLine line(p);
  KeyWait wait(p.console);
  for (;;) {
    line.Say(name, tail, held_by);
    wait.Begin();
    p.console.Present();
    p.process.Sleep(kRetryMs);
    if (p.console.KeyPressed()) {
      std::uint8_t first = p.console.ReadKey();
      // An extended key's second code is remembered, so F1 never reads as ESC.
      key = first == 0 ? p.console.ReadKey() : first;
    }
    if (key == kEsc) {
      given_up = true;
      return busy;
    }
    // Under cron or a unit no key ends a wait: the setting does, as ESC would.
    if (bound.Over(p)) {
      line.Clear();
      bound.SayGivenUp(p, name);
      given_up = true;
      return busy;
    }
    if (on_termination == OnTermination::kEndRun && p.process.TerminationRequest() != 0) {
      line.Clear();  // the line that says why the run ends takes its place
      platform::CheckTermination(p);
    }
    const int rc = attempt();
    if (rc != busy) return rc;
  }
}

namespace {

// Reads of the open file wait, as its open did, while another program (a
// node writing a record) holds the bytes they ask for; ESC gives the read
// up, and the read's caller handles its lock violation as any failed read.
void WaitOutLockedReads(platform::Platform& p, platform::DosFile& file) {
  file.WaitOutLocks([&p, name = file.Name()](const std::function<int()>& again) {
    bool given_up = false;
    const int rc = WaitOut(p, name, dos::kLockViolation, OnTermination::kEndRun, again, given_up);
    return given_up ? dos::kLockViolation : rc;
  });
}

}  // namespace

bool SharedOpen(platform::Platform& p, platform::DosFile& file, std::uint32_t record_size, std::uint8_t open_mode,
                std::string_view name, OnTermination on_termination) {
  const std::string upper = UpperAscii(name);
  file.Assign(upper);
  auto open = [&] { return file.Reset(open_mode, record_size); };
  int rc = open();
  if (rc == dos::kAccessDenied) {
    bool given_up = false;
    rc = WaitOut(p, upper, dos::kAccessDenied, on_termination, open, given_up);
    if (given_up) return false;
  }
  if (rc == dos::kOk) {
    WaitOutLockedReads(p, file);
    return true;
  }
  if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) {
    p.console.ProblemLn("\xFE " + upper + " not found");
    platform::WriteHostLine(p, upper, false);
    EndProgram(exit_code::kRefused);
  }
  // A permission refusal is code 5 too, but waiting cannot cure it; the
  // Linux line says why (permission, a refused link).
  if (rc == dos::kAccessRefused) platform::WriteHostLine(p, upper, platform::open_mode::Decode(open_mode).can_write);
  RuntimeStop(Code(rc), "open " + upper);
}

OpenOutcome SharedOpenIfExists(platform::Platform& p, platform::DosFile& file, std::uint32_t record_size,
                               std::uint8_t open_mode, std::string_view name) {
  file.Assign(UpperAscii(name));
  const int rc = file.Reset(open_mode, record_size);
  if (rc == dos::kOk) {
    WaitOutLockedReads(p, file);
    return OpenOutcome::kOpened;
  }
  if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) return OpenOutcome::kMissing;
  return SharedOpen(p, file, record_size, open_mode, name) ? OpenOutcome::kOpened : OpenOutcome::kGivenUp;
}

bool FileExists(platform::FileSystem& fs, std::string_view name, int& dos_error) {
  std::vector<platform::FindEntry> found;
  dos_error = Code(fs.Find(name, platform::attr::kAnyFile, found));
  return dos_error == dos::kOk;
}

bool FileExists(platform::FileSystem& fs, std::string_view name) {
  int ignored = 0;
  return FileExists(fs, name, ignored);
}

}  // namespace gleaner::ezycom
