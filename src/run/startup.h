// What a run settles before it reads anything: the screen's colours, room
// on the disk, and Ctrl-Break.
#pragma once

#include <string_view>

#include "platform/platform.h"

namespace gleaner::run {

// Light grey on black, then the free-space check (exit code 1 with its
// line when less than 256K is free), then Ctrl-Break off.
void PrepareStartUp(platform::Platform& p, std::string_view program_path);

}  // namespace gleaner::run
