#include "support/file_name.h"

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
  return "\xFE File name longer than 255 characters: " + joined.substr(0, 40) + "..." + std::string(name);
}

}  // namespace gleaner
