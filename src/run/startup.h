// What a run settles before it reads anything: the screen's colours, room
// on the disk, and Ctrl-Break; and what it checks before the scan of the
// place it writes to.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/platform.h"

namespace gleaner::run {

// Light grey on black, then the free-space check (exit code 1 with its
// line, and a Linux line naming the directory measured, when less than 256K
// is free), then Ctrl-Break off. A disk whose free space cannot be told (a
// FUSE client that reports no size at all) is no refusal: the warning to
// show is returned instead ("" when none).
std::string PrepareStartUp(platform::Platform& p, std::string_view program_path);

// Warning lines, with their Linux line, for an output directory that is
// missing, no directory, not writable or on a full disk: found at the start,
// not at the first new message weeks later. The run goes on; that message
// still fails as it always has. None when the directory can be written.
std::vector<std::string> OutputDirectoryWarnings(platform::Platform& p, const std::string& output_path);

}  // namespace gleaner::run
