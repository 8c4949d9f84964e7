// The run from start-up to exit code.
#pragma once

#include "platform/change_watch.h"
#include "platform/platform.h"

namespace gleaner::run {

// Runs Gleaner on the platform and returns its exit code. Every end, normal
// or not, passes through the shutdown chain before this returns.
int RunGleaner(platform::Platform& p);
// The same with `changes` for --watch, which waits on it between passes.
int RunGleaner(platform::Platform& p, platform::ChangeWatch* changes);

}  // namespace gleaner::run
