// A run that stays (--watch): which files it watches.
#pragma once

#include <string>
#include <vector>

#include "ezycom/config.h"

namespace gleaner::run {

// The files whose change starts the next pass: the fast index first (the
// one polled), then MESSAGES.EZY.
std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config);

}  // namespace gleaner::run
