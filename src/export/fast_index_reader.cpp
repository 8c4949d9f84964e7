#include "export/fast_index_reader.h"

#include <algorithm>

#include "support/le.h"
#include "support/program_end.h"

namespace gleaner::exporting {

namespace fi = ezycom::fast_index;

// EzyCom nodes append to the index and may rewrite or cut it while the scan
// runs. Each block is read from the record in hand on, with a size taken just
// before it, so what the scan works on is the file as it stood a moment ago,
// never older than the last pick: between picks the scan takes microseconds
// per block, a pick takes long enough for other nodes to act, and the scan
// drops the block after each one. A block read short (the file cut after its
// size was taken) holds what the file still had; the next fresh size decides
// whether the scan ends there.
std::span<const std::uint8_t> FastIndexReader::ReadBlock(std::uint32_t n) {
  std::uint32_t size = 0;
  StopOnError(file_.FileSize(size), "size", file_.Name());
  // The end only where the file's server says so: a client's size may be a
  // moment old, and the records a node on another machine appended meanwhile
  // belong to this scan.
  if (size <= n && file_.SizeMayBeStale()) StopOnError(file_.FreshFileSize(size), "size", file_.Name());
  if (size <= n) return {};
  StopOnError(file_.Seek(n), "seek", file_.Name());
  std::uint32_t done = 0;
  StopOnError(file_.BlockRead(block_.data(), std::min(size - n, kBlockRecords), done), "read", file_.Name());
  // The size said record n is there; a read that finds it no more stops the
  // run as a read of that one record would.
  if (done == 0) RuntimeStop(platform::dos::kReadPastEnd, "read " + file_.Name());
  first_ = n;
  count_ = done;
  return std::span<const std::uint8_t>(block_).subspan(0, fi::kSize);
}

std::uint32_t FastIndexReader::SkipTo(std::uint32_t n, const KeyMatch& keys) const {
  if (!InHand(n)) return n;
  const std::span<const std::uint8_t> held(block_.data(), static_cast<std::size_t>(count_) * fi::kSize);
  return first_ + static_cast<std::uint32_t>(keys.Next(held, n - first_));
}

}  // namespace gleaner::exporting
