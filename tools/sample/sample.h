// Sample EzyCom installations for the demo, the tests and the benchmark:
// a whole system directory, message base and output directory, made from a
// seed so that the same options always give the same bytes.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace gleaner::sample {

struct SampleOptions {
  std::uint64_t seed = 1;
  int boards = 12;               // 1..1536
  int messages = 200;            // messages in the board files, all with an index record
  double share_for_names = 0.3;  // of the messages, addressed to the search names
  double received_share = 0.15;  // of every kind of message, already received
  // Search names (CP437), at most ten, no two with the same name key.
  std::vector<std::string> names = {"Sysop", "Anke D\x81rr"};
  int register_entries = 0;      // GLEANER.DUP entries of messages that no longer exist
  int registered_picks = 0;      // of the new messages for the names, already registered
  int index_only_noise = 0;      // index records of other names with no message behind them
  bool control_file = false;     // write SETUP.VX into `control_file_dir`
  std::string control_file_dir;  // host directory; empty: the sample's root
  char drive_letter = 'E';       // the DOS drive the installation lives on
  // Big bases: messages for other names get a greeting and one line, so a
  // million of them stay quick to make and small on disk.
  bool fast_large = false;
};

// What the sample holds, counted while it was made.
struct SampleStats {
  int boards = 0;
  int messages = 0;
  int index_records = 0;  // messages + noise
  int picks = 0;          // messages for the search names
  int received_picks = 0;
  int registered_picks = 0;
  int register_entries = 0;  // records of GLEANER.DUP (0: no file written)
  int expected_exports = 0;  // what a first run over boards 1-1536 writes out
};

struct SampleLayout {
  std::string root;                        // host directory, the DOS drive's root
  std::string system_dir;                  // root/EZY: CONFIG.EZY, CONSTANT.EZY, MESSAGES.EZY, GLEANER.DUP
  std::string msgbase_dir;                 // root/EZY/MSGBASE: MSGFAST.BBS and AREA<g>/
  std::string out_dir;                     // root/OUT, created empty
  std::string cwd;                         // where gleaner runs (SETUP.VX lies there, if written)
  std::map<std::string, std::string> env;  // EZY and GLEANER_DRIVE_<letter>
  // gleaner's parameters as a UTF-8 shell passes them: the output directory,
  // 1-1536 and the names with '_' for blanks. With SETUP.VX none are needed.
  std::vector<std::string> args;
  std::vector<std::string> names;  // the search names, CP437
  SampleStats stats;
};

// Writes the sample below `root` (created as needed; files of an earlier
// sample are not removed, so give it an empty directory). Throws
// std::invalid_argument for options out of range, std::runtime_error when
// a file cannot be written.
SampleLayout GenerateSample(const std::string& root, const SampleOptions& options);

// The command that runs gleaner on the sample, for a POSIX shell (UTF-8).
std::string SuggestedCommand(const SampleLayout& layout, const std::string& gleaner = "gleaner");

}  // namespace gleaner::sample
