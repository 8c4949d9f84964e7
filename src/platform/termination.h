// The end of a run on a termination request, checked where a run waits.
#pragma once

#include "platform/platform.h"

namespace gleaner::platform {

// Ends the run with 128 + the signal number when SIGTERM or SIGHUP came in.
void CheckTermination(Platform& p);

}  // namespace gleaner::platform
