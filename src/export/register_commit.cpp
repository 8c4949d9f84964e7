#include "export/register_commit.h"

#include <string>

#include "support/program_end.h"

namespace gleaner::exporting {

namespace dos = platform::dos;

void RegisterCommits::Linked(std::optional<std::uint32_t> checksum, std::string file_name, std::int32_t number) {
  waiting_.push_back({checksum, std::move(file_name), number});
}

void RegisterCommits::Keep(const Waiter& w) {
  if (kept_.count++ == 0) kept_.first = w.number;
  kept_.last = w.number;
}

void RegisterCommits::CommitIfDue(platform::Platform& p, DuplicateRegister& dup, const std::string& output_path,
                                  ScanReport& report) {
  const std::int64_t now = p.process.MonotonicMs();
  if (last_commit_ms_ && now - *last_commit_ms_ < kCommitWindowMs) return;
  Commit(p, dup, output_path, report);
  last_commit_ms_ = now;
}

void RegisterCommits::Commit(platform::Platform& p, DuplicateRegister& dup, const std::string& output_path,
                             ScanReport& report) {
  if (waiting_.empty()) return;
  std::vector<Waiter> waiting;
  waiting.swap(waiting_);
  std::vector<std::uint32_t> checksums;
  for (const Waiter& l : waiting)
    if (l.checksum) checksums.push_back(*l.checksum);

  std::string operation = "flush";
  std::string place = output_path;
  std::vector<bool> recorded(checksums.size(), false);
  int rc = p.files.SyncDirectory(output_path);
  if (rc == dos::kOk && !checksums.empty()) {
    place = dup.FileName();
    switch (dup.FollowName(p)) {
      case DuplicateRegister::Followed::kSameFile: break;
      case DuplicateRegister::Followed::kNewFile: {
        const std::string line =
            "! " + dup.FileName() + " was replaced or removed during the run: its entries taken in";
        report.RegisterNote(line);
        break;
      }
      case DuplicateRegister::Followed::kAbandoned:
        // ESC gave up the wait for the file now at the name: nothing waiting can be recorded there.
        rc = dos::kAccessDenied;
        operation = "open";
        break;
    }
    if (rc == dos::kOk) rc = dup.Commit(checksums, operation, recorded);
  }
  if (rc == dos::kOk) {
    for (const Waiter& l : waiting) Keep(l);
    return;
  }

  // What the register cannot say went out is taken back, so that the next
  // run exports each of those once, not a second time.
  std::size_t taken_back = 0;
  std::size_t k = 0;
  for (const Waiter& l : waiting) {
    // One exported again on request has no entry to miss.
    if (!l.checksum || recorded[k++]) {
      Keep(l);
      continue;
    }
    p.files.Erase(l.file_name);
    dup.Unregister(*l.checksum);
    ++taken_back;
  }
  if (taken_back > 0) {
    p.files.SyncDirectory(output_path);
    p.console.ProblemLn("\xFE " + std::to_string(taken_back) + " stored message(s) taken back: not recorded in " +
                        dup.FileName());
  }
  if (place == dup.FileName()) dup.WriteCommitFailureLine(p, rc);
  StopOnError(rc, operation, place);
}

}  // namespace gleaner::exporting
