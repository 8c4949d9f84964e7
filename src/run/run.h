// The run from start-up to exit code.
#pragma once

#include "platform/platform.h"

namespace gleaner::run {

// Runs Gleaner on the platform and returns its exit code. Every end, normal
// or not, passes through the shutdown chain before this returns. --watch
// waits on the platform's change watch between passes.
int RunGleaner(platform::Platform& p);

}  // namespace gleaner::run
