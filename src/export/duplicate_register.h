// GLEANER.DUP: the checksums of every message header already seen, so that
// each message is exported once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "export/checksum_set.h"
#include "ezycom/message.h"
#include "platform/platform.h"

namespace gleaner::exporting {

// CRC-32 register from 0xFFFFFFFF over all 186 header bytes, no inversion.
std::uint32_t HeaderChecksum(const ezycom::MessageHeader& header);

class DuplicateRegister {
 public:
  // Creates the file empty when absent, then reads its whole records.
  // ESC during a wait leaves the register empty. A read error is a runtime
  // stop at that read.
  void Load(platform::Platform& p, const std::string& file_name);

  // True when the header's checksum is registered; otherwise registers it.
  bool IsDuplicate(const ezycom::MessageHeader& header);
  bool Contains(std::uint32_t checksum) const { return index_.Contains(checksum); }

  // A checksum registered in this run whose message was not written out: it
  // is taken out again so that a later run tries the message once more.
  void Unregister(std::uint32_t checksum);

  // Under the exclusive lock (0x12), reads the file again and appends this
  // run's checksums that it does not hold, at its last whole record. ESC
  // during the wait saves nothing. A failed write is a runtime stop.
  void Save(platform::Platform& p);

  bool Loaded() const { return loaded_; }
  // Every entry in registration order: the loaded ones, then this run's.
  std::vector<std::uint32_t> Entries() const;
  std::size_t AddedCount() const { return added_.size(); }
  // Entries held: the loaded ones and this run's.
  std::size_t Size() const { return loaded_entries_.size() + added_.size(); }

 private:
  // Adds to `list` and the index; an exhausted heap is runtime stop 203.
  void Append(std::vector<std::uint32_t>& list, std::uint32_t checksum);

  std::string file_name_;
  bool loaded_ = false;
  // Apart, so that the first checksum of a run never moves a million loaded ones.
  std::vector<std::uint32_t> loaded_entries_;  // as the file holds them
  std::vector<std::uint32_t> added_;           // this run's, oldest first
  ChecksumSet index_;
};

}  // namespace gleaner::exporting
