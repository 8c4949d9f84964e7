#include "run/startup.h"

#include <cstdint>
#include <string>

#include "support/exit_codes.h"
#include "support/program_end.h"

namespace gleaner::run {

namespace {
constexpr std::int64_t kMinFreeSpace = 262144;
}  // namespace

void PrepareStartUp(platform::Platform& p, std::string_view program_path) {
  // A PC text screen in light grey on black; the terminal shows the model.
  p.console.SetAttr(0x07);

  if (p.files.FreeSpace() < kMinFreeSpace) {
    p.console.ProblemLn("\xFE Sorry, at least 256K of free disk space is needed to run " + std::string(program_path));
    EndProgram(exit_code::kRefused);
  }

  p.process.IgnoreInterrupts();
}

}  // namespace gleaner::run
