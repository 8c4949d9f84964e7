#include "run/startup.h"

#include <cstdint>
#include <string>

#include "support/exit_codes.h"
#include "support/program_end.h"

namespace gleaner::run {

namespace {
constexpr std::int64_t kMinFreeSpace = 262144;
}  // namespace

std::string PrepareStartUp(platform::Platform& p, std::string_view program_path) {
  // A PC text screen in light grey on black; the terminal shows the model.
  p.console.SetAttr(0x07);

  std::string warning;
  const std::int64_t free = p.files.FreeSpace();
  if (free < 0) {
    warning = "! The current directory's disk tells no free space: the 256K check is skipped";
  } else if (free < kMinFreeSpace) {
    p.console.ProblemLn("\xFE Sorry, at least 256K of free disk space is needed to run " + std::string(program_path));
    EndProgram(exit_code::kRefused);
  }

  p.process.IgnoreInterrupts();
  return warning;
}

}  // namespace gleaner::run
