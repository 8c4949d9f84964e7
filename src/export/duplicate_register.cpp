#include "export/duplicate_register.h"

#include <algorithm>
#include <new>
#include <span>

#include "ezycom/host_line.h"
#include "ezycom/shared_open.h"
#include "platform/dos_file.h"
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

// Read and write access, deny read and write: the save reads the file again
// under the same exclusive lock it writes under, which write access alone
// (0x11) would not allow.

// Reads every whole record of the open register file, oldest first, handing
// each checksum to `take`. A read error, or a file that ends before the size
// it gave, is a runtime stop at that read.
template <typename Take>
void ReadAllRecords(platform::DosFile& file, Take take) {
  std::uint32_t records = 0;
  StopOnError(file.FileSize(records), "read", file.Name());
  StopOnError(file.Seek(0), "read", file.Name());
  std::vector<std::uint8_t> block(static_cast<std::size_t>(std::min(records, kBlockRecords)) * kRecordSize);
  for (std::uint32_t at = 0; at < records;) {
    const std::uint32_t want = std::min(records - at, kBlockRecords);
    std::uint32_t done = 0;
    StopOnError(file.BlockRead(block.data(), want, done), "read", file.Name());
    if (done != want) RuntimeStop(platform::dos::kReadPastEnd, "read " + file.Name());
    const std::span<const std::uint8_t> got(block.data(), static_cast<std::size_t>(done) * kRecordSize);
    for (std::uint32_t i = 0; i < done; ++i) take(le::U32(got, static_cast<std::size_t>(i) * kRecordSize));
    at += done;
  }
}

}  // namespace

std::uint32_t HeaderChecksum(const ezycom::MessageHeader& header) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::uint8_t b : header) reg = Crc32Update(b, reg);
  return reg;
}

std::vector<std::uint32_t> DuplicateRegister::Entries() const {
  std::vector<std::uint32_t> all(loaded_entries_);
  all.insert(all.end(), added_.begin(), added_.end());
  return all;
}

void DuplicateRegister::Append(std::vector<std::uint32_t>& list, std::uint32_t checksum) {
  try {
    list.push_back(checksum);
    index_.Insert(checksum);
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file_name_);
  }
}

void DuplicateRegister::Load(platform::Platform& p, const std::string& file_name) {
  file_name_ = file_name;
  loaded_entries_.clear();
  added_.clear();
  index_.Clear();

  // A missing register is made empty as a new file that is linked to its
  // name, never by truncating: a register that the search missed (a passing
  // error, another run that made it a moment ago) keeps every entry. Whether
  // it worked shows at the open below: a file still missing ends the run there.
  if (!ezycom::FileExists(p.files, file_name_)) {
    const std::size_t cut = file_name_.find_last_of("\\/");
    const std::string dir = cut == std::string::npos ? std::string() : file_name_.substr(0, cut + 1);
    platform::Handle handle = platform::kNoHandle;
    std::string temp;
    if (p.files.CreateTemporary(dir, handle, temp) == platform::dos::kOk) {
      p.files.Close(handle);
      p.files.LinkNew(temp, file_name_);  // an existing register stays as it is
      // The helper name must not stay behind beside EzyCom's files.
      if (p.files.Erase(temp) != platform::dos::kOk) p.files.Erase(temp);
    } else if (!ezycom::FileExists(p.files, file_name_)) {
      // Not missing but impossible to make: say which directory refused it.
      p.console.WriteLn("\xFE " + UpperAscii(file_name_) + " not found");
      ezycom::WriteHostLine(p, dir, true, "the register cannot be created there");
      EndProgram(exit_code::kRefused);
    }
  }

  platform::DosFile file(p.files);
  if (ezycom::SharedOpen(p, file, kRecordSize, platform::open_mode::kReadDenyNone, file_name_)) {
    // Room for the whole file at once: no growing while a million entries load.
    std::uint32_t records = 0;
    if (file.FileSize(records) == platform::dos::kOk) {
      try {
        loaded_entries_.reserve(records);
        index_.Reserve(records);
      } catch (const std::bad_alloc&) {
        RuntimeStop(kHeapOverflow, "register " + file_name_);
      }
    }
    ReadAllRecords(file, [this](std::uint32_t c) { Append(loaded_entries_, c); });
    file.Close();
  }
  // Entries the file holds twice are kept as the file has them; the index
  // answers for both.
  loaded_ = true;
}

bool DuplicateRegister::IsDuplicate(const ezycom::MessageHeader& header) {
  const std::uint32_t c = HeaderChecksum(header);
  if (index_.Contains(c)) return true;
  Append(added_, c);
  return false;
}

void DuplicateRegister::Unregister(std::uint32_t checksum) {
  // Only this run's entries can be taken out; the newest is the likely one.
  const auto rit = std::find(added_.rbegin(), added_.rend(), checksum);
  if (rit == added_.rend()) return;
  added_.erase(std::next(rit).base());
  // A checksum is added only when the index lacks it, so no loaded entry
  // still needs it.
  index_.Erase(checksum);
}

void DuplicateRegister::Save(platform::Platform& p) {
  if (!loaded_) return;
  platform::DosFile file(p.files);
  // The save is the end of every run: a termination request does not cut
  // its wait short (ESC still does).
  if (!ezycom::SharedOpen(p, file, kRecordSize, platform::open_mode::kReadWriteDenyAll, file_name_,
                          ezycom::OnTermination::kKeepWaiting))
    return;

  // Another run may have appended since the load, or the load was abandoned:
  // what the file holds now decides which of this run's checksums are still
  // missing from it. Only those are kept in a set while the file streams by.
  ChecksumSet missing;
  std::uint32_t records = 0;
  try {
    missing.Reserve(AddedCount());
    for (std::uint32_t c : added_) missing.Insert(c);
    ReadAllRecords(file, [&](std::uint32_t c) {
      missing.Erase(c);
      ++records;
    });
  } catch (const std::bad_alloc&) {
    RuntimeStop(kHeapOverflow, "register " + file.Name());
  }

  std::vector<std::uint8_t> block;
  block.reserve(std::min<std::size_t>(AddedCount(), kBlockRecords) * kRecordSize);
  auto flush = [&] {
    if (block.empty()) return;
    const auto want = static_cast<std::uint32_t>(block.size() / kRecordSize);
    std::uint32_t done = 0;
    StopOnError(file.BlockWrite(block.data(), want, done), "write", file.Name());
    if (done != want) RuntimeStop(platform::dos::kDiskFull, "write " + file.Name());
    block.clear();
  };

  // The new checksums go behind the last whole record, so a trailing piece of
  // a record is overwritten and the file is never shortened.
  StopOnError(file.Seek(records), "write", file.Name());
  for (const std::uint32_t c : added_) {
    if (!missing.Contains(c)) continue;
    missing.Erase(c);  // a checksum registered twice in this run goes out once
    const std::size_t at = block.size();
    block.resize(at + kRecordSize);
    le::PutU32(block, at, c);
    if (block.size() == static_cast<std::size_t>(kBlockRecords) * kRecordSize) flush();
  }
  flush();
  StopOnError(file.Sync(), "write", file.Name());
  StopOnError(file.Close(), "close", file.Name());
}

}  // namespace gleaner::exporting
