#include "run/watch.h"

#include "ezycom/joined_name.h"
#include "support/text.h"

namespace gleaner::run {

std::optional<int> WatchSeconds(const LinuxOptions& options, std::string& refusal) {
  if (!options.Has(LinuxOption::kWatch)) return std::nullopt;
  const std::optional<std::string> value = options.Value(LinuxOption::kWatch);
  if (!value) return kDefaultWatchSeconds;
  int seconds = 0;
  bool valid = !value->empty() && value->size() <= 5;
  for (char c : *value) {
    if (c < '0' || c > '9') valid = false;
    else if (valid) seconds = seconds * 10 + (c - '0');
  }
  if (!valid || seconds < 1 || seconds > kMaxWatchSeconds) {
    refusal = "\xFE Option --watch takes whole seconds from 1 to " + std::to_string(kMaxWatchSeconds) + ": --watch=" +
              *value;
    return std::nullopt;
  }
  return seconds;
}

std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config) {
  return {ezycom::JoinedNameOrEnd(config.MsgBasePath(), "MSGFAST.BBS"),
          ezycom::JoinedNameOrEnd(config.system_path, "MESSAGES.EZY")};
}

}  // namespace gleaner::run
