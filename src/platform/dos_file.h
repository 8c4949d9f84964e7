// A DOS file variable: a name, a record size, and an open handle. Seeks,
// reads and writes count in records, as the program's typed files do.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/file_system.h"

namespace gleaner::platform {

class DosFile {
 public:
  explicit DosFile(FileSystem& fs) : fs_(fs) {}
  ~DosFile();
  DosFile(const DosFile&) = delete;
  DosFile& operator=(const DosFile&) = delete;

  // Binds the file object to `name`; a wait set for an earlier file goes.
  void Assign(std::string name) {
    name_ = std::move(name);
    lock_wait_ = nullptr;
  }
  // What a read does when another program holds bytes it asks for locked
  // (kLockViolation): `wait` calls `again`, the read once more, until it
  // gives anything else, and returns that, or kLockViolation when the wait
  // was given up. Without a wait the read's kLockViolation is its result.
  using LockWait = std::function<int(const std::function<int()>& again)>;
  void WaitOutLocks(LockWait wait) { lock_wait_ = std::move(wait); }
  const std::string& Name() const { return name_; }
  bool IsOpen() const { return handle_ != kNoHandle; }
  std::uint32_t RecordSize() const { return record_size_; }

  // Opens the existing file with a DOS open-mode byte.
  int Reset(std::uint8_t mode, std::uint32_t record_size);
  int Seek(std::uint32_t record);
  // Size in whole records (a trailing piece is not counted).
  int FileSize(std::uint32_t& records);
  // The same as the file's server has it now (FileSystem::FreshSize).
  int FreshFileSize(std::uint32_t& records);
  // Whether FileSize may be a moment old (FileSystem::SizeMayBeStale).
  bool SizeMayBeStale() const { return IsOpen() && fs_.SizeMayBeStale(handle_); }
  // Reads up to `records` whole records; `done` counts the whole records read.
  int BlockRead(void* buffer, std::uint32_t records, std::uint32_t& done);
  int BlockWrite(const void* buffer, std::uint32_t records, std::uint32_t& done);
  // Reads exactly one record; a short read is 100.
  int ReadRecord(void* buffer);
  int Sync();
  // Whether the file's name still leads to the file held open (see
  // FileSystem::IsNamedBy); 103 when the file is not open.
  int StillNamed(bool& same);
  // 103 when the file is not open.
  int Close();

 private:
  int SizeInRecords(std::uint32_t& records, bool fresh);

  FileSystem& fs_;
  std::string name_;
  Handle handle_ = kNoHandle;
  std::uint32_t record_size_ = 1;
  LockWait lock_wait_;
};

}  // namespace gleaner::platform
