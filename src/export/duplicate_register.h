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
  const std::vector<std::uint32_t>& Entries() const { return entries_; }
  std::size_t AddedCount() const { return entries_.size() - loaded_count_; }

 private:
  // Adds to the list and the index; an exhausted heap is runtime stop 203.
  void Append(std::uint32_t checksum);

  std::string file_name_;
  bool loaded_ = false;
  std::vector<std::uint32_t> entries_;  // in registration order, oldest first
  std::size_t loaded_count_ = 0;
  ChecksumSet index_;
};

}  // namespace gleaner::exporting
