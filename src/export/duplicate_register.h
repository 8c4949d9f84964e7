// GLEANER.DUP: the checksums of every message header already seen, so that
// each message is exported once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "export/checksum_set.h"
#include "export/run_lock_file.h"
#include "ezycom/message.h"
#include "platform/dos_file.h"
#include "platform/platform.h"

namespace gleaner::exporting {

// CRC-32 register from 0xFFFFFFFF over all 186 header bytes, no inversion.
std::uint32_t HeaderChecksum(const ezycom::MessageHeader& header);

class DuplicateRegister {
 public:
  DuplicateRegister() = default;
  DuplicateRegister(const DuplicateRegister&) = delete;
  DuplicateRegister& operator=(const DuplicateRegister&) = delete;

  // Creates the file empty when absent (and flushes its directory), then
  // opens it for reading and writing with the exclusive lock (0x12) and
  // takes its size. Its whole records are read at the first lookup (a run
  // with no pick reads none). The file stays open, and so locked, until
  // Close: one run at a time per register; another run waits here. Where
  // the register lies on a share whose locks may stay on one machine, its
  // run lock file (RunLockFile) is taken first and held as long. False
  // when ESC gave up a wait: nothing is loaded or held. A register that
  // cannot be opened for writing (a read-only file or file system) gets a
  // line naming it and the cause, then runtime stop 5. A read error is a
  // runtime stop at that read.
  bool Load(platform::Platform& p, const std::string& file_name);
  // For a run that writes nothing: opens the register for reading only,
  // with the shared lock (a run holding it is waited for), and reads it. A
  // missing register counts as empty and is not created. The file is
  // released again once read: Commit has no file to write to. False when
  // ESC gave up the wait.
  bool LoadForReading(platform::Platform& p, const std::string& file_name);
  // For a run that stays: takes the exclusive lock on the register of the
  // last Load again, after Close. Once the lock is held, `unchanged` is
  // asked whether the file is as it was at that Close; if it is (and holds
  // the records it held then), the entries in memory stand, else the file
  // is read afresh. Without an earlier Load, or with the file gone, this is
  // Load. False when ESC gave up the wait.
  bool Reacquire(platform::Platform& p, const std::function<bool()>& unchanged);

  // True when the header's checksum is registered; otherwise registers it.
  bool IsDuplicate(const ezycom::MessageHeader& header);
  // Reads the file's records first when no lookup has yet.
  bool Contains(std::uint32_t checksum);

  // A checksum registered in this run whose message was not written out: it
  // is taken out again so that a later run tries the message once more.
  void Unregister(std::uint32_t checksum);

  // Before a commit: whether the register's name still leads to the file
  // held. When it does not (another program renamed a file over it or
  // removed it), the file now at the name is opened, or created when there
  // is none, with the exclusive lock (another run holding it is waited for),
  // its entries are taken in, and it is held from now on in place of the
  // old one; the next Commit writes into it this run's entries it lacks
  // besides those handed over. A name that cannot be asked about counts as
  // unchanged.
  enum class Followed { kSameFile, kNewFile, kAbandoned };
  Followed FollowName(platform::Platform& p);

  // Appends `checksums` at the file's last whole record and flushes the
  // file. Records that someone else appended without our lock (a DOS copy of
  // the program) are taken in first, and a checksum they already hold is not
  // written again. 0, or the DOS error of the failed size, read, write or
  // flush (101 for a short write); `operation` then says which, and
  // `recorded` (one flag per checksum) which of them the file may hold
  // nonetheless: those written before the failure, and all of them when
  // only the flush failed.
  int Commit(std::span<const std::uint32_t> checksums, std::string& operation, std::vector<bool>& recorded);
  // After a Commit that failed with `rc`, before its runtime stop: the Linux
  // line with the register's path and the reason (a full disk: what to do).
  void WriteCommitFailureLine(platform::Platform& p, int rc) const;

  // Releases the file and its lock.
  void Close();

  bool Loaded() const { return loaded_; }
  const std::string& FileName() const { return file_name_; }
  // Entries held: the loaded ones and this run's.
  std::size_t Size() const { return loaded_count_ + added_.size(); }

 private:
  // Holds the open `file` until Close; its whole records, as many as it has
  // now, are the loaded entries, read at the first lookup.
  void ReadAll(std::unique_ptr<platform::DosFile> file);
  // Reads the loaded entries if they are still unread.
  void ReadIfDue();
  void Forget();
  // Adds a loaded entry to the index, or with `list` one of this run's; an
  // exhausted heap is runtime stop 203.
  void Append(std::vector<std::uint32_t>* list, std::uint32_t checksum);

  std::string file_name_;
  bool loaded_ = false;
  // Taken before the register's own lock and let go after it: the run lock
  // on a share whose byte-range locks may stay on one machine.
  RunLockFile run_lock_;
  std::unique_ptr<platform::DosFile> file_;  // open from Load to Close
  std::uint32_t file_records_ = 0;           // whole records the file holds, as far as we know
  // Loaded entries live in `loaded_entries_` alone, sorted: a million of
  // them cost no list and some 4 MiB.
  std::size_t loaded_count_ = 0;      // records taken in from the file
  std::uint32_t unread_ = 0;          // records of the file still to be read into `loaded_entries_`
  bool read_due_ = false;             // whether they are
  std::vector<std::uint32_t> added_;  // this run's, oldest first
  // This run's entries that the file now held lacks: the file at the
  // register's name changed under the run. Written by the next Commit.
  std::vector<std::uint32_t> rewrite_;
  SortedChecksums loaded_entries_;
  ChecksumSet index_;  // this run's, and those another program appended meanwhile
};

}  // namespace gleaner::exporting
