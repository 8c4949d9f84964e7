// Opening the files the BBS uses at the same time: a denied access, and a
// read of bytes another program holds locked, are waited out every 500 ms;
// ESC gives up; a missing file ends the run.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/dos_file.h"
#include "platform/platform.h"

namespace gleaner::ezycom {

// Binds `file` to the upper-cased `name` and opens it with `open_mode` and
// `record_size`. True when open; false when the user pressed ESC during a
// wait. A missing file or path writes "■ <NAME> not found" and ends with
// exit code 1; a permission refusal or any other error is a runtime stop.
// A termination request during a wait ends the run, unless `on_termination`
// says to keep waiting. Reads of the open file wait in the same way while
// another program holds bytes they ask for locked; ESC gives such a read up
// with its lock violation (33), and a termination request ends the run.
enum class OnTermination { kEndRun, kKeepWaiting };
bool SharedOpen(platform::Platform& p, platform::DosFile& file, std::uint32_t record_size, std::uint8_t open_mode,
                std::string_view name, OnTermination on_termination = OnTermination::kEndRun);

// The setting that bounds every wait of WaitOut: whole seconds from 1 to
// kMaxWaitSeconds; unset (or empty), a wait lasts until ESC or the holder
// lets go.
inline constexpr std::string_view kWaitSetting = "GLEANER_WAIT";
inline constexpr int kMaxWaitSeconds = 86400;
// The value of kWaitSetting as seconds (0 for "" : no bound); false for a
// value that is none.
bool ParseWaitSeconds(std::string_view value, int& seconds);

// The bound kWaitSetting sets on a wait that begins now (none where it is
// unset: a value that is none was refused before the run began).
class WaitBound {
 public:
  explicit WaitBound(platform::Platform& p);
  int Seconds() const { return seconds_; }
  // Whether the bound has run out.
  bool Over(platform::Platform& p) const;
  // The line that says the wait for `name` was given up for the bound.
  void SayGivenUp(platform::Platform& p, std::string_view name) const;

 private:
  int seconds_ = 0;
  std::int64_t began_ms_ = 0;
};

// Tries `attempt` again every 500 ms for as long as it gives `busy` (another
// program holds what it needs), with one wait line ("■ Waiting for <name>"
// and `why`, or ": in use by another program (ESC gives up)" and, where the
// system tells, which processes hold the file) and the keys read. The first
// result that is not `busy`; `given_up` when ESC ended the wait, or the
// bound kWaitSetting sets ran out (with a line that says so). A termination
// request ends the run unless `on_termination` says to keep waiting.
int WaitOut(platform::Platform& p, std::string_view name, int busy, OnTermination on_termination,
            const std::function<int()>& attempt, bool& given_up, std::string_view why = {});

// What SharedOpenIfExists came to.
enum class OpenOutcome { kOpened, kMissing, kGivenUp };

// SharedOpen of a file whose absence is no error: kMissing when the file or
// its directory does not exist, as the open itself finds (no search before
// it); kGivenUp when ESC gave up a wait. Every other failure is SharedOpen's.
OpenOutcome SharedOpenIfExists(platform::Platform& p, platform::DosFile& file, std::uint32_t record_size,
                               std::uint8_t open_mode, std::string_view name);

// Directory search with attribute 0x3F for `name` as given. `dos_error`
// receives the search's DOS error (0 when found).
bool FileExists(platform::FileSystem& fs, std::string_view name, int& dos_error);
bool FileExists(platform::FileSystem& fs, std::string_view name);

}  // namespace gleaner::ezycom
