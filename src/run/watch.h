// A run that stays (--watch): how often it looks, and which files it watches.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "ezycom/config.h"
#include "run/linux_options.h"

namespace gleaner::run {

inline constexpr int kDefaultWatchSeconds = 10;
inline constexpr int kMaxWatchSeconds = 86400;

// The polling interval --watch asks for: nullopt without --watch. A value
// that is no whole number of seconds from 1 to 86400 sets `refusal` to the
// line that says so.
std::optional<int> WatchSeconds(const LinuxOptions& options, std::string& refusal);

// The files whose change starts the next pass: the fast index first (the
// one polled), then MESSAGES.EZY.
std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config);

}  // namespace gleaner::run
