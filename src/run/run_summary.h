// The one line that closes every run in the log and on the terminal, and the
// line that opens a run in a log.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/run_counts.h"
#include "export/stored_message.h"
#include "platform/process.h"

namespace gleaner::run {

// The counts the summary line gives, as exporting defines them.
using RunCounts = exporting::RunCounts;

// "normal end", "refused", ... for an exit code.
std::string ExitCodeMeaning(int code);

// "gleaner: 2026-05-01 10:00:03 records 12, picks 3, exported 2, duplicates 1,
// received 0, failed 0; stored 2.MSG to 3.MSG; register 40 entries; exit
// code 0 (normal end)", one line however long. The stored messages' names
// are spelled as `names` spells them ("2.msg" for kLower).
std::string SummaryLine(const platform::Date& date, const platform::TimeOfDay& time, const RunCounts& counts,
                        int exit_code, exporting::MsgNameCase names = exporting::MsgNameCase::kUpper);

// `line` broken after a comma or semicolon into rows of at most `width`
// columns, for a terminal; rows after the first begin with two blanks.
std::vector<std::string> FittedRows(std::string_view line, std::size_t width);

// "gleaner: 2026-05-01 10:00:00 run begins"
std::string StartLine(const platform::Date& date, const platform::TimeOfDay& time);

}  // namespace gleaner::run
