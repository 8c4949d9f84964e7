/*
 * Builds the sentences that open and close a run. SummaryLine assembles one long line from the
 * counts and the exit code, taking the words for the code from ExitCodeMeaning. FittedRows is a
 * separate step that breaks such a line for a narrow display, relying on the ", " and "; " that
 * SummaryLine puts between its parts. The functions share no state, so they can be called in any
 * order.
 */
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
  // Both ends are exclusive: kSignalBase + 1 to kSignalBase + 64 name a signal, and kSignalBase
  // itself falls through to "runtime error".
  if (code > exit_code::kSignalBase && code < exit_code::kSignalBase + 65)
    return "ended by signal " + std::to_string(code - exit_code::kSignalBase);
  return "runtime error " + std::to_string(code);
}

std::string SummaryLine(const platform::Date& date, const platform::TimeOfDay& time, const RunCounts& counts,
                        int exit_code, exporting::MsgNameCase names) {
  auto n = [](std::uint64_t v) { return std::to_string(v); };
  std::string line = "gleaner: " + platform::StampText(date, time) + " records " + n(counts.records) + ", picks " +
                     n(counts.picks) + ", exported " + n(counts.exported);
  if (counts.again > 0) line += " (" + n(counts.again) + " again with /R)";
  line += ", duplicates " + n(counts.duplicates) + ", received " + n(counts.received) + ", failed " + n(counts.failed) +
          "; ";
  // With nothing exported the first and last numbers are left out altogether; with one export only
  // the first is named.
  if (counts.exported > 0) {
    const std::string suffix = names == exporting::MsgNameCase::kLower ? ".msg" : ".MSG";
    auto number = [](std::int32_t v) { return std::to_string(v); };
    line += counts.dry_run ? "would store " : "stored ";
    line += number(counts.first_number) + suffix;
    if (counts.exported > 1) line += " to " + number(counts.last_number) + suffix;
    line += "; ";
  }
  // A register that was loaded but is empty reads "register 0 entries", which differs from one
  // never loaded.
  line += counts.register_size ? "register " + n(*counts.register_size) + " entries" : "register not loaded";
  line += "; exit code " + n(static_cast<std::uint64_t>(exit_code)) + " (" + ExitCodeMeaning(exit_code) + ")";
  if (counts.dry_run) line += "; dry run, nothing written";
  return line;
}

std::vector<std::string> FittedRows(std::string_view line, std::size_t width) {
  std::vector<std::string> rows;
  std::string row;
  while (!line.empty()) {
    // The next piece: up to and with the next ", " or "; " (the blank stays behind).
    std::size_t end = line.size();
    // Only a mark followed by a blank ends a piece, so "1,000" stays whole.
    for (std::size_t i = 0; i + 1 < line.size(); ++i)
      if ((line[i] == ',' || line[i] == ';') && line[i + 1] == ' ') {
        end = i + 1;
        break;
      }
    std::string_view piece = line.substr(0, end);
    line.remove_prefix(end);
    if (!line.empty() && line.front() == ' ') line.remove_prefix(1);
    const std::string sep = row.empty() ? (rows.empty() ? "" : "  ") : " ";
    // A row may fill the width exactly: at width 20, "records 12," (11) plus a blank and "picks
    // 3," (8) still fits.
    if (!row.empty() && row.size() + sep.size() + piece.size() > width) {
      rows.push_back(row);
      row = "  ";
    } else {
      row += sep;
    }
    row += piece;
    // A piece longer than a row is cut at the row's end, never run past it.
    while (row.size() > width) {
      rows.push_back(row.substr(0, width));
      // The two blanks count towards the next row, so each cut shortens the rest by width - 2 and
      // the width must be above 2. At width 10, 15 characters become rows of 10 and 7.
      row = "  " + row.substr(width);
    }
  }
  if (!row.empty()) rows.push_back(row);
  return rows;
}

std::string StartLine(const platform::Date& date, const platform::TimeOfDay& time) {
  return "gleaner: " + platform::StampText(date, time) + " run begins";
}

}  // namespace gleaner::run
