/*
 * Turns record counts into byte counts for the FileSystem and its byte results back into whole
 * records. Reset has to succeed first: it sets the handle and record size the other calls work
 * with, and without a handle they return kFileNotOpen. Results are DOS codes, passed on mostly as
 * the FileSystem gives them.
 */
#include "platform/dos_file.h"

namespace gleaner::platform {

DosFile::~DosFile() {
  if (IsOpen()) fs_.Close(handle_);
}

int DosFile::Reset(std::uint8_t mode, std::uint32_t record_size) {
  if (IsOpen()) Close();
  // A size of 0 becomes 1, since the size and transfer counts divide by it.
  record_size_ = record_size == 0 ? 1 : record_size;
  Handle h = kNoHandle;
  int rc = fs_.Open(name_, mode, h);
  if (rc == dos::kOk) handle_ = h;
  return rc;
}

int DosFile::Seek(std::uint32_t record) {
  if (!IsOpen()) return dos::kFileNotOpen;
  // Widened before multiplying: record 40,000,000 of 128 bytes starts at 5,120,000,000, past 32
  // bits.
  return fs_.Seek(handle_, static_cast<std::uint64_t>(record) * record_size_);
}

int DosFile::FileSize(std::uint32_t& records) { return SizeInRecords(records, false); }
int DosFile::FreshFileSize(std::uint32_t& records) { return SizeInRecords(records, true); }

int DosFile::SizeInRecords(std::uint32_t& records, bool fresh) {
  records = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  std::uint64_t bytes = 0;
  int rc = fresh ? fs_.FreshSize(handle_, bytes) : fs_.Size(handle_, bytes);
  if (rc != dos::kOk) return rc;
  std::uint64_t n = bytes / record_size_;
  records = n > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(n);
  return dos::kOk;
}

int DosFile::BlockRead(void* buffer, std::uint32_t records, std::uint32_t& done) {
  done = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  std::size_t want = static_cast<std::size_t>(records) * record_size_;
  std::size_t got = 0;
  int rc = fs_.Read(handle_, buffer, want, got);
  // The retry refills `got`, so `done` below counts the last attempt: 300 bytes in 128-byte
  // records give 2.
  if (rc == dos::kLockViolation && lock_wait_) rc = lock_wait_([&] { return fs_.Read(handle_, buffer, want, got); });
  done = static_cast<std::uint32_t>(got / record_size_);
  return rc;
}

int DosFile::BlockWrite(const void* buffer, std::uint32_t records, std::uint32_t& done) {
  done = 0;
  if (!IsOpen()) return dos::kFileNotOpen;
  std::size_t want = static_cast<std::size_t>(records) * record_size_;
  std::size_t put = 0;
  int rc = fs_.Write(handle_, buffer, want, put);
  done = static_cast<std::uint32_t>(put / record_size_);
  return rc;
}

int DosFile::ReadRecord(void* buffer) {
  std::uint32_t done = 0;
  int rc = BlockRead(buffer, 1, done);
  if (rc != dos::kOk) return rc;
  return done == 1 ? dos::kOk : dos::kReadPastEnd;
}

int DosFile::Sync() {
  if (!IsOpen()) return dos::kFileNotOpen;
  return fs_.Sync(handle_);
}

int DosFile::StillNamed(bool& same) {
  same = false;
  if (!IsOpen()) return dos::kFileNotOpen;
  return fs_.IsNamedBy(handle_, name_, same);
}

int DosFile::Close() {
  if (!IsOpen()) return dos::kFileNotOpen;
  int rc = fs_.Close(handle_);
  // Forgotten even when closing fails, so the destructor won't close the handle again.
  handle_ = kNoHandle;
  return rc;
}

}  // namespace gleaner::platform
