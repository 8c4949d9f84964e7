#include "support/file_name.h"

#include "support/exit_codes.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner {

std::string JoinFileName(std::string_view dir, std::string_view name) {
  std::string joined(dir);
  joined.append(name);
  if (joined.size() > kShortStringMax)
    EndProgramWithLine(exit_code::kRefused,
                       "\xFE File name longer than 255 characters: " + joined.substr(0, 40) + "..." +
                           std::string(name));
  return joined;
}

}  // namespace gleaner
