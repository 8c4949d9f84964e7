#include "export/duplicate_register.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <new>
#include <span>

#include "ezycom/shared_open.h"
#include "platform/dos_file.h"
#include "platform/host_line.h"
#include "support/cp437.h"
#include "support/crc32.h"
#include "support/exit_codes.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace {

constexpr std::uint32_t kRecordSize = 4;
// Records moved per block read or write: the result is the same as one
// record at a time, without a system call for each.
constexpr std::uint32_t kBlockRecords = 16384;

constexpr int kHeapOverflow = 203;

// Reads the whole records from record `from` to the file's size (at most
// to record `limit`), oldest first, handing each checksum to `take`.
// `records` is the file's size in records. 0 or the DOS error of the failed
// size, seek or read; a file that ends before the size it gave is 100.
template <typename Take>
int ReadRecords(platform::DosFile& file, std::uint32_t from, std::uint32_t& records, Take take,
                std::uint32_t limit = UINT32_MAX) {
  if (int rc = file.FileSize(records)) return rc;
  const std::uint32_t to = std::min(records, limit);
  if (to <= from) return platform::dos::kOk;
  if (int rc = file.Seek(from)) return rc;
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(to - from, kBlockRecords)) * kRecordSize);
  for (std::uint32_t at = from; at < to;) {
    const std::uint32_t want = std::min(to - at, kBlockRecords);
    std::uint32_t done = 0;
    if (int rc = file.BlockRead(block.data(), want, done)) return rc;
    if (done != want) return platform::dos::kReadPastEnd;
    const std::span<const std::uint8_t> got(block.data(), static_cast<std::size_t>(done) * kRecordSize);
    for (std::uint32_t i = 0; i < done; ++i) take(le::U32(got, static_cast<std::size_t>(i) * kRecordSize));
    at += done;
  }
  return platform::dos::kOk;
}

// A host path for the screen: CP437 where it is UTF-8, its ASCII otherwise.
std::string HostText(const std::string& host) {
  if (auto text = cp437::FromUtf8(host)) return *text;
  std::string ascii;
  for (char c : host) ascii += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  return ascii;
}

// The directory part of the register's name, with its separator ("" for a
// bare name).
std::string DirectoryOf(const std::string& file_name) {
  const std::size_t cut = file_name.find_last_of("\\/");
  return cut == std::string::npos ? std::string() : file_name.substr(0, cut + 1);
}

// Makes a missing register as a new empty file linked to its name, never by
// truncating: a register that the search missed (a passing error, another
// run that made it a moment ago) keeps every entry. False when no file could
// be made in its directory.
bool MakeEmptyRegister(platform::Platform& p, const std::string& file_name) {
  // Made under its own name, never replacing: an existing register stays as
  // it is, and with nothing to write no helper name is needed (a file system
  // that keeps an unlinked open file's name would show the register with
  // two). The new name is made durable: a register whose name a power cut
  // takes away forgets every entry.
  platform::Handle handle = platform::kNoHandle;
  const int rc = p.files.CreateNew(file_name, handle);
  if (rc == platform::dos::kFileExists) return true;
  if (rc != platform::dos::kOk) return false;
  p.files.Close(handle);
  p.files.SyncDirectory(DirectoryOf(file_name));
  return true;
}

}  // namespace

std::uint32_t HeaderChecksum(const ezycom::MessageHeader& header) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::uint8_t b : header) reg = Crc32Update(b, reg);
  return reg;
}

void DuplicateRegister::Append(std::vector<std::uint32_t>* list, std::uint32_t checksum) {
  try {
    if (list != nullptr) list->push_back(checksum);
    else ++loaded_count_;
    index_.Insert(checksum);
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file_name_);
  }
}

void DuplicateRegister::Forget() {
  loaded_ = false;
  loaded_count_ = 0;
  unread_ = 0;
  read_due_ = false;
  added_.clear();
  loaded_entries_.Clear();
  index_.Clear();
  file_records_ = 0;
}

bool DuplicateRegister::Load(platform::Platform& p, const std::string& file_name) {
  Close();
  file_name_ = file_name;
  Forget();

  const std::string dir = DirectoryOf(file_name_);
  // A helper name a killed run left is a second name of the register: it
  // goes (only when no run holds it), so that the register has one name.
  p.files.RemoveStaleTemporaries(dir);
  if (!run_lock_.Take(p, file_name_)) return false;

  // The register is opened at once: only a missing one is made first. A
  // register that cannot take an entry is found out now, before anything is
  // exported, not at the end after everything was.
  const std::string upper = UpperAscii(file_name_);
  auto file = std::make_unique<platform::DosFile>(p.files);
  file->Assign(upper);
  int opened = file->Reset(platform::open_mode::kReadWriteDenyAll, kRecordSize);
  // A missing register is made empty as a new file that is linked to its
  // name, never by truncating: a register that the search missed (a passing
  // error, another run that made it a moment ago) keeps every entry. Whether
  // it worked shows at the open after it: a file still missing ends the run
  // there.
  if (opened == platform::dos::kFileNotFound || opened == platform::dos::kPathNotFound) {
    if (!MakeEmptyRegister(p, file_name_) && !ezycom::FileExists(p.files, file_name_)) {
      // Not missing but impossible to make: say which directory refused it.
      p.console.ProblemLn("\xFE " + UpperAscii(file_name_) + " not found");
      platform::WriteHostLine(p, dir, true, "the register cannot be created there");
      EndProgram(exit_code::kRefused);
    }
    opened = file->Reset(platform::open_mode::kReadWriteDenyAll, kRecordSize);
  }
  if (opened == platform::dos::kAccessRefused) {
    p.console.ProblemLn("\xFE Cannot write " + upper + " (read-only file or file system, or no permission)");
    platform::WriteHostLine(p, upper, true);
    RuntimeStop(platform::dos::kAccessDenied, "open " + upper);
  }
  // Held by another run (waited for), or gone again: SharedOpen's way.
  if (opened != platform::dos::kOk &&
      !ezycom::SharedOpen(p, *file, kRecordSize, platform::open_mode::kReadWriteDenyAll, file_name_)) {
    run_lock_.Release();
    return false;
  }
  ReadAll(std::move(file));
  return true;
}

bool DuplicateRegister::LoadForReading(platform::Platform& p, const std::string& file_name) {
  Close();
  file_name_ = file_name;
  Forget();
  if (!ezycom::FileExists(p.files, file_name_)) {
    loaded_ = true;
    return true;
  }
  auto file = std::make_unique<platform::DosFile>(p.files);
  if (!ezycom::SharedOpen(p, *file, kRecordSize, platform::open_mode::kReadDenyNone, file_name_)) return false;
  ReadAll(std::move(file));
  // Read under the lock and released at once: a run that writes nothing
  // must never hold up one that does. So its records are read now, not at
  // the first pick.
  ReadIfDue();
  Close();
  return true;
}

bool DuplicateRegister::Reacquire(platform::Platform& p, const std::function<bool()>& unchanged) {
  if (!loaded_ || file_ || !ezycom::FileExists(p.files, file_name_)) return Load(p, file_name_);
  if (!run_lock_.Take(p, file_name_)) return false;
  auto file = std::make_unique<platform::DosFile>(p.files);
  if (!ezycom::SharedOpen(p, *file, kRecordSize, platform::open_mode::kReadWriteDenyAll, file_name_)) {
    run_lock_.Release();
    return false;
  }
  std::uint32_t records = 0;
  if (unchanged() && file->FreshFileSize(records) == platform::dos::kOk && records == file_records_) {
    // The last pass committed its entries: they are the file's now, and no
    // later Unregister may take them out.
    loaded_count_ += added_.size();
    added_.clear();
    file_ = std::move(file);
    return true;
  }
  // Edited, packed or written by a run in between: read as it is now.
  Forget();
  ReadAll(std::move(file));
  return true;
}

void DuplicateRegister::ReadAll(std::unique_ptr<platform::DosFile> file) {
  // Only the size now: the records are read when the first pick asks, so a
  // run with nothing to do costs no more with ten million entries than with
  // none. The file is held locked meanwhile, so they are the same records.
  std::uint32_t records = 0;
  // Fresh from the file's server: a client's size a moment old would miss
  // what another machine's run appended just before this lock was had.
  StopOnError(file->FreshFileSize(records), "read", file->Name());
  file_records_ = records;
  loaded_count_ = records;
  unread_ = records;
  read_due_ = records > 0;
  file_ = std::move(file);
  loaded_ = true;
}

void DuplicateRegister::ReadIfDue() {
  if (!read_due_ || !file_) return;
  read_due_ = false;
  std::vector<std::uint32_t> entries;
  try {
    entries.reserve(unread_);  // room for the whole file at once: no growing while millions load
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file_name_);
  }
  std::uint32_t records = 0;
  StopOnError(ReadRecords(
                  *file_, 0, records, [&entries](std::uint32_t c) { entries.push_back(c); }, unread_),
              "read", file_->Name());
  // Entries the file holds twice are kept as the file has them; a lookup
  // answers for both.
  try {
    loaded_entries_.Assign(std::move(entries));
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file_name_);
  }
  unread_ = 0;
}

bool DuplicateRegister::Contains(std::uint32_t checksum) {
  ReadIfDue();
  return index_.Contains(checksum) || loaded_entries_.Contains(checksum);
}

bool DuplicateRegister::IsDuplicate(const ezycom::MessageHeader& header) {
  const std::uint32_t c = HeaderChecksum(header);
  if (Contains(c)) return true;
  Append(&added_, c);
  return false;
}

void DuplicateRegister::Unregister(std::uint32_t checksum) {
  // Only this run's entries can be taken out; the newest is the likely one.
  const auto rit = std::find(added_.rbegin(), added_.rend(), checksum);
  if (rit == added_.rend()) return;
  added_.erase(std::next(rit).base());
  rewrite_.erase(std::remove(rewrite_.begin(), rewrite_.end(), checksum), rewrite_.end());
  // A checksum is added only when the index lacks it, so no loaded entry
  // still needs it.
  index_.Erase(checksum);
}

DuplicateRegister::Followed DuplicateRegister::FollowName(platform::Platform& p) {
  if (!file_) return Followed::kSameFile;
  bool same = true;
  if (file_->StillNamed(same) != platform::dos::kOk || same) return Followed::kSameFile;

  // A backup restored over it, a tool that rewrites files by renaming, a
  // removal: what is committed from now on must go where the next run looks.
  // A missing file shows at the open, which then ends the run.
  // What the held file has not yet given is read before it is let go.
  ReadIfDue();
  if (!ezycom::FileExists(p.files, file_name_)) MakeEmptyRegister(p, file_name_);
  auto file = std::make_unique<platform::DosFile>(p.files);
  // A run that holds the new file ends: the wait is not given up for a signal,
  // since what waits here could then be registered nowhere.
  if (!ezycom::SharedOpen(p, *file, kRecordSize, platform::open_mode::kReadWriteDenyAll, file_name_,
                          ezycom::OnTermination::kKeepWaiting))
    return Followed::kAbandoned;

  // Its entries join what the run knows; this run's own that it lacks are
  // written into it with the next commit, whatever the old file held.
  ChecksumSet own;
  for (std::uint32_t c : added_) own.Insert(c);
  std::uint32_t records = 0;
  try {
    StopOnError(ReadRecords(*file, 0, records,
                            [&](std::uint32_t c) {
                              if (own.Contains(c)) own.Erase(c);
                              else if (!Contains(c)) Append(nullptr, c);
                            }),
                "read", file->Name());
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file_name_);
  }
  rewrite_.clear();
  for (std::uint32_t c : added_)
    if (own.Contains(c)) rewrite_.push_back(c);
  file_->Close();
  file_ = std::move(file);
  file_records_ = records;
  return Followed::kNewFile;
}

int DuplicateRegister::Commit(std::span<const std::uint32_t> checksums, std::string& operation,
                              std::vector<bool>& recorded) {
  recorded.assign(checksums.size(), false);
  if (!file_) return platform::dos::kFileNotOpen;
  // Records beyond those we know were appended by a program that does not
  // take our lock: they are taken in, and what they hold is not written twice.
  ChecksumSet theirs;
  std::uint32_t records = 0;
  operation = "read";
  try {
    if (int rc = ReadRecords(*file_, file_records_, records, [&](std::uint32_t c) {
          theirs.Insert(c);
          if (!Contains(c)) Append(nullptr, c);
        }))
      return rc;
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file_->Name());
  }
  file_records_ = records;

  std::vector<std::uint8_t> block;
  std::vector<std::uint32_t> record_of;  // where in the block each checksum goes; kInFile: there already
  constexpr std::uint32_t kInFile = 0xFFFFFFFFu;
  block.reserve((rewrite_.size() + checksums.size()) * kRecordSize);
  auto put = [&](std::uint32_t c) -> std::uint32_t {
    const std::size_t at = block.size();
    block.resize(at + kRecordSize);
    le::PutU32(block, at, c);
    return static_cast<std::uint32_t>(at / kRecordSize);
  };
  // This run's entries that a file put in place of the old one lacks come
  // first; one of them handed over again goes out once.
  std::map<std::uint32_t, std::uint32_t> rewritten;
  for (std::uint32_t c : rewrite_)
    if (!theirs.Contains(c) && !rewritten.count(c)) rewritten[c] = put(c);
  for (std::size_t i = 0; i < checksums.size(); ++i) {
    const std::uint32_t c = checksums[i];
    const auto again = rewritten.find(c);
    if (again != rewritten.end()) {
      record_of.push_back(again->second);
    } else if (theirs.Contains(c)) {
      record_of.push_back(kInFile);
    } else {
      theirs.Insert(c);  // a checksum handed over twice goes out once
      record_of.push_back(put(c));
    }
  }
  auto mark = [&](std::uint32_t done) {
    for (std::size_t i = 0; i < checksums.size(); ++i) recorded[i] = record_of[i] == kInFile || record_of[i] < done;
  };
  if (block.empty()) {
    mark(0);
    rewrite_.clear();
    return platform::dos::kOk;
  }

  operation = "write";
  // Behind the last whole record: a trailing piece of a record is
  // overwritten and the file is never shortened.
  if (int rc = file_->Seek(file_records_)) return rc;
  const auto want = static_cast<std::uint32_t>(block.size() / kRecordSize);
  std::uint32_t done = 0;
  const int rc = file_->BlockWrite(block.data(), want, done);
  mark(std::min(done, want));
  file_records_ += done;
  if (rc != platform::dos::kOk) return rc;
  if (done != want) return platform::dos::kDiskFull;
  rewrite_.clear();
  operation = "flush";
  return file_->Sync();
}

void DuplicateRegister::WriteCommitFailureLine(platform::Platform& p, int rc) const {
  if (platform::dos::Code(rc) != platform::dos::kDiskFull) {
    platform::WriteHostLine(p, file_name_, true);
    return;
  }
  // A full disk shows in no look at the name once the write has failed: the
  // reason is the DOS code's, for the file's Linux path.
  const platform::HostPath where = p.files.HostPathOf(file_name_, true);
  if (where.path.empty()) return;
  p.console.ProblemLn("  Linux: " + HostText(where.path) +
                      ": no space left on its disk (or the user's quota is used up); make room there: the messages "
                      "taken back go out at the next run");
}

void DuplicateRegister::Close() {
  if (file_) file_->Close();
  file_.reset();
  run_lock_.Release();  // after the register's own lock, so a run waiting for it finds the register free
}

}  // namespace gleaner::exporting
