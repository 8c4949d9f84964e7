// The one line that closes every run in the log and on the terminal, and the
// line that opens a run in a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/process.h"

namespace gleaner::run {

struct RunCounts {
  std::uint32_t records = 0;     // fast-index records read
  std::uint32_t picks = 0;       // records for a search name on a selected board
  std::uint32_t exported = 0;    // stored messages written
  std::uint32_t duplicates = 0;  // picks already in the register
  std::uint32_t received = 0;    // picks marked received
  std::uint32_t failed = 0;      // exports whose text could not be read
  std::optional<std::size_t> register_size;  // none when the register was never loaded
  bool dry_run = false;                      // nothing was written; "exported" counts what would have been
};

// "normal end", "refused", ... for an exit code.
std::string ExitCodeMeaning(int code);

// "YYYY-MM-DD HH:MM:SS"
std::string StampText(const platform::Date& date, const platform::TimeOfDay& time);

// "gleaner: 2026-05-01 10:00:03 records 12, picks 3, exported 2, duplicates 1,
// received 0, failed 0; register 40 entries; exit code 0 (normal end)"
std::string SummaryLine(const platform::Date& date, const platform::TimeOfDay& time, const RunCounts& counts,
                        int exit_code);

// "gleaner: 2026-05-01 10:00:00 run begins"
std::string StartLine(const platform::Date& date, const platform::TimeOfDay& time);

}  // namespace gleaner::run
