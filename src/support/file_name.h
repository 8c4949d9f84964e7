// File names built from a directory and a name.
#pragma once

#include <string>
#include <string_view>

namespace gleaner {

// dir + name. A name that would pass 255 characters is never silently cut
// (that would name another file): it ends the run with exit code 1 and a
// line that says so.
std::string JoinFileName(std::string_view dir, std::string_view name);

}  // namespace gleaner
