/*
 * Joins a directory and a name exactly as given, adding no backslash, and reports a result over
 * 255 characters either as nullopt or by ending the program.
 */
#include "support/file_name.h"

#include "support/exit_codes.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner {

std::optional<std::string> JoinFileName(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined.append(name);
  if (joined.size() > kShortStringMax) return std::nullopt;
  return joined;
}

std::string FileNameTooLongLine(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined.append(name);
  // The 40 characters come from the joined text, so after a short directory they already include
  // part of the name.
  return "\xFE File name longer than 255 characters: " + joined.substr(0, 40) + "..." + std::string(name);
}

std::string JoinedNameOrEnd(std::string_view dir, std::string_view name) {
  std::optional<std::string> joined = JoinFileName(dir, name);
  if (!joined) EndProgramWithLine(exit_code::kRefused, FileNameTooLongLine(dir, name));
  // Reached only with a value, since EndProgramWithLine throws.
  return std::move(*joined);
}

}  // namespace gleaner
