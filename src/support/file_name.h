// File names built from a directory and a name.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gleaner {

// dir + name; nullopt when that would pass 255 characters, since a cut name
// would name another file.
std::optional<std::string> JoinFileName(std::string_view dir, std::string_view name);

// The line that says why dir + name cannot be used: its start, then the name.
std::string FileNameTooLongLine(std::string_view dir, std::string_view name);

// dir + name for the run's files, which must never be cut. A name that would
// pass 255 characters ends the run with exit code 1 and FileNameTooLongLine.
std::string JoinedNameOrEnd(std::string_view dir, std::string_view name);

}  // namespace gleaner
