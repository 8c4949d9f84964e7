#include "export/fast_index_reader.h"

#include <algorithm>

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
std::span<const std::uint8_t> FastIndexReader::Record(std::uint32_t n) {
  if (n < first_ || n - first_ >= count_) {
    std::uint32_t size = 0;
    StopOnError(file_.FileSize(size), "size", file_.Name());
    if (size <= n) return {};
    StopOnError(file_.Seek(n), "seek", file_.Name());
    std::uint32_t done = 0;
    StopOnError(file_.BlockRead(block_.data(), std::min(size - n, kBlockRecords), done), "read", file_.Name());
    // The size said record n is there; a read that finds it no more stops
    // the run as a read of that one record would.
    if (done == 0) RuntimeStop(platform::dos::kReadPastEnd, "read " + file_.Name());
    first_ = n;
    count_ = done;
  }
  return std::span<const std::uint8_t>(block_).subspan(static_cast<std::size_t>(n - first_) * fi::kSize, fi::kSize);
}

}  // namespace gleaner::exporting
