/*
 * Turns a failed join into the end of the program, so callers get a whole name and need no check.
 */
#include "ezycom/joined_name.h"

#include "support/exit_codes.h"
#include "support/file_name.h"
#include "support/program_end.h"

namespace gleaner::ezycom {

std::string JoinedNameOrEnd(std::string_view dir, std::string_view name) {
  std::optional<std::string> joined = JoinFileName(dir, name);
  if (!joined) EndProgramWithLine(exit_code::kRefused, FileNameTooLongLine(dir, name));
  return std::move(*joined);
}

}  // namespace gleaner::ezycom
