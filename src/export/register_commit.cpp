#include "export/register_commit.h"

#include <string>

#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace dos = platform::dos;

std::string StoredMessageName(std::string_view output_path, std::int32_t number) {
  std::string name(output_path);
  if (!name.empty() && name.back() != '\\' && name.back() != '/') name.push_back('\\');
  return name + IntToText(number, 0) + ".MSG";
}

void RegisterCommits::Linked(std::optional<std::uint32_t> checksum, std::string file_name) {
  if (checksum) checksums_.push_back(*checksum);
  names_.push_back(std::move(file_name));
}

void RegisterCommits::CommitIfDue(platform::Platform& p, DuplicateRegister& dup, const std::string& output_path) {
  const std::int64_t now = p.process.MonotonicMs();
  if (last_commit_ms_ && now - *last_commit_ms_ < kCommitWindowMs) return;
  Commit(p, dup, output_path);
  last_commit_ms_ = now;
}

void RegisterCommits::Commit(platform::Platform& p, DuplicateRegister& dup, const std::string& output_path) {
  if (names_.empty()) return;
  const std::vector<std::uint32_t> checksums = std::move(checksums_);
  const std::vector<std::string> names = std::move(names_);
  checksums_.clear();
  names_.clear();

  std::string operation = "flush";
  std::string place = output_path;
  int rc = p.files.SyncDirectory(output_path);
  if (rc == dos::kOk && !checksums.empty()) {
    place = dup.FileName();
    rc = dup.Commit(checksums, operation);
  }
  if (rc == dos::kOk) return;

  // The register cannot say that these went out: they are taken back, so
  // that the next run exports each of them once, not a second time.
  for (const std::string& name : names) p.files.Erase(name);
  p.files.SyncDirectory(output_path);
  for (const std::uint32_t c : checksums) dup.Unregister(c);
  p.console.WriteLn("\xFE " + std::to_string(names.size()) + " stored message(s) taken back: not recorded in " +
                    dup.FileName());
  StopOnError(rc, operation, place);
}

}  // namespace gleaner::exporting
