#include "run/run_summary.h"

#include <cstdio>

#include "support/exit_codes.h"

namespace gleaner::run {

std::string ExitCodeMeaning(int code) {
  switch (code) {
    case exit_code::kNormal: return "normal end";
    case exit_code::kRefused: return "refused";
    case exit_code::kBoardRefused: return "a board could not be opened";
    case exit_code::kWriteFailed: return "a stored message could not be written";
    default: break;
  }
  if (code > exit_code::kSignalBase && code < exit_code::kSignalBase + 65)
    return "ended by signal " + std::to_string(code - exit_code::kSignalBase);
  return "runtime error " + std::to_string(code);
}

std::string StampText(const platform::Date& date, const platform::TimeOfDay& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{date.year}, unsigned{date.month},
                unsigned{date.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
  return text;
}

std::string SummaryLine(const platform::Date& date, const platform::TimeOfDay& time, const RunCounts& counts,
                        int exit_code) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::string line = "gleaner: " + StampText(date, time) + " records " + n(counts.records) + ", picks " +
                     n(counts.picks) + ", exported " + n(counts.exported) + ", duplicates " + n(counts.duplicates) +
                     ", received " + n(counts.received) + ", failed " + n(counts.failed) + "; ";
  line += counts.register_size ? "register " + n(*counts.register_size) + " entries" : "register not loaded";
  line += "; exit code " + n(static_cast<std::uint64_t>(exit_code)) + " (" + ExitCodeMeaning(exit_code) + ")";
  if (counts.dry_run) line += "; dry run, nothing written";
  return line;
}

std::string StartLine(const platform::Date& date, const platform::TimeOfDay& time) {
  return "gleaner: " + StampText(date, time) + " run begins";
}

}  // namespace gleaner::run
