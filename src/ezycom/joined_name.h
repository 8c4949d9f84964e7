// File names of the run's files, which must never be cut.
#pragma once

#include <string>
#include <string_view>

namespace gleaner::ezycom {

// dir + name. A name that would pass 255 characters ends the run with exit
// code 1 and a line that says so.
std::string JoinedNameOrEnd(std::string_view dir, std::string_view name);

}  // namespace gleaner::ezycom
