// The stored messages of a run on their way into the register: a message's
// checksum reaches GLEANER.DUP only after its N.MSG name is durable, so no
// crash makes a message look exported when it is not, and a crash costs at
// most the messages of the last commit window, which go out again.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "export/duplicate_register.h"
#include "export/scan_report.h"
#include "platform/platform.h"

namespace gleaner::exporting {

// A commit happens at most this often during the scan, and always at the end.
inline constexpr std::int64_t kCommitWindowMs = 100;

class RegisterCommits {
 public:
  // The stored messages that stayed: committed, or exported again with /R.
  struct Kept {
    std::uint32_t count = 0;
    std::int32_t first = 0, last = 0;  // the numbers of the first and last that stayed
  };

  // A stored message linked under its final name `file_name` with file
  // number `number`; `checksum` is its new register entry (none for a
  // message exported again with /R).
  void Linked(std::optional<std::uint32_t> checksum, std::string file_name, std::int32_t number);
  // Commits when the last commit is at least kCommitWindowMs ago (the
  // first one at once).
  void CommitIfDue(platform::Platform& p, DuplicateRegister& dup, const std::string& output_path, ScanReport& report);
  // Flushes the output directory, then appends the waiting checksums to the
  // register and flushes it. A failure takes the waiting stored messages
  // that the register cannot hold out of the output directory again (a
  // later run exports them once more) and is a runtime stop with the
  // failure's code. One whose entry may have reached the file stays: a
  // message exported twice is better than one never exported. A register
  // found replaced is told to `report`.
  void Commit(platform::Platform& p, DuplicateRegister& dup, const std::string& output_path, ScanReport& report);
  const Kept& KeptFiles() const { return kept_; }

 private:
  struct Waiter {
    std::optional<std::uint32_t> checksum;
    std::string file_name;
    std::int32_t number = 0;
  };
  void Keep(const Waiter& w);

  std::vector<Waiter> waiting_;
  Kept kept_;
  std::optional<std::int64_t> last_commit_ms_;
};

}  // namespace gleaner::exporting
