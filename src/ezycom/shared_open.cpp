#include "ezycom/shared_open.h"

#include <string>
#include <vector>

#include "ezycom/host_line.h"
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
}  // namespace

void CheckTermination(platform::Platform& p) {
  int signal = p.process.TerminationRequest();
  if (signal == 0) return;
  p.console.WriteLn("\xFE Stopped by signal " + std::to_string(signal));
  EndProgram(exit_code::kSignalBase + signal);
}

bool SharedOpen(platform::Platform& p, platform::DosFile& file, std::uint32_t record_size,
                std::uint8_t open_mode, std::string_view name, OnTermination on_termination) {
  const std::string upper = UpperAscii(name);
  file.Assign(upper);
  std::uint8_t key = 0;
  KeyWait wait(p.console);
  for (;;) {
    int rc = file.Reset(open_mode, record_size);
    if (rc == dos::kOk) return true;
    if (rc == dos::kAccessDenied) {
      wait.Begin();
      p.console.Present();
      p.process.Sleep(kRetryMs);
      if (p.console.KeyPressed()) {
        std::uint8_t first = p.console.ReadKey();
        // An extended key's second code is remembered, so F1 never reads as ESC.
        key = first == 0 ? p.console.ReadKey() : first;
      }
      if (key == kEsc) return false;
      if (on_termination == OnTermination::kEndRun) CheckTermination(p);
      continue;
    }
    if (rc == dos::kFileNotFound || rc == dos::kPathNotFound) {
      p.console.WriteLn("\xFE " + upper + " not found");
      WriteHostLine(p, upper, false);
      EndProgram(exit_code::kRefused);
    }
    // A permission refusal is code 5 too, but waiting cannot cure it.
    RuntimeStop(Code(rc), "open " + upper);
  }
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
