// What a run settles before it reads anything: the screen's colours, room
// on the disk, and Ctrl-Break.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace gleaner::run {

// Light grey on black, then the free-space check (exit code 1 with its
// line when less than 256K is free), then Ctrl-Break off. A disk whose free
// space cannot be told (a FUSE client that reports no size at all) is no
// refusal: the warning to show is returned instead ("" when none).
std::string PrepareStartUp(platform::Platform& p, std::string_view program_path);

}  // namespace gleaner::run
