/*
 * Turns a pending termination signal into a message and the program's exit code; with none
 * pending, the run simply goes on.
 */
#include "platform/termination.h"

#include <string>

#include "support/exit_codes.h"
#include "support/program_end.h"

namespace gleaner::platform {

void CheckTermination(Platform& p) {
  int signal = p.process.TerminationRequest();
  if (signal == 0) return;
  p.console.ProblemLn("\xFE Stopped by signal " + std::to_string(signal));
  EndProgram(exit_code::kSignalBase + signal);
}

}  // namespace gleaner::platform
