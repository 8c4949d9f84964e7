#include "export/fast_index_reader.h"

#include <algorithm>

#include "support/le.h"
#include "support/program_end.h"

namespace gleaner::exporting {

namespace fi = ezycom::fast_index;

// EzyCom nodes append to the index and may rewrite or cut it while the scan
// runs. Each block is read from the record in hand on, as the file stands at
// that read: between picks the scan takes microseconds per block, a pick
// takes long enough for other nodes to act, and the scan drops the block
// after each one. A read asks for no more than the size last taken says is
// there, so that it never meets a node's lock on the bytes it is appending;
// the size is taken again where that size runs out, and where a read comes up
// short of it (the file cut since). A block read short holds what the file
// still had; the next size decides whether the scan ends there.
std::span<const std::uint8_t> FastIndexReader::ReadBlock(std::uint32_t n) {
  // Straight after the block before it: read further ahead.
  if (!dropped_) next_block_ = std::min(2 * next_block_, kLargestBlockRecords);
  dropped_ = false;
  bool fresh = false;  // the size was taken just before this read
  if (known_size_ <= n) {
    TakeSize(n);
    fresh = true;
  }
  for (;;) {
    if (known_size_ <= n) return {};
    StopOnError(file_.Seek(n), "seek", file_.Name());
    const std::uint32_t wanted = std::min(known_size_ - n, next_block_);
    if (room_ < wanted) {
      block_ =
          std::make_unique_for_overwrite<std::uint8_t[]>(static_cast<std::size_t>(kLargestBlockRecords) * fi::kSize);
      room_ = kLargestBlockRecords;
    }
    std::uint32_t done = 0;
    StopOnError(file_.BlockRead(block_.get(), wanted, done), "read", file_.Name());
    if (done == wanted || (done > 0 && fresh)) {
      first_ = n;
      count_ = done;
      if (done < wanted) known_size_ = n + done;  // the rest is gone: asked again at the next block
      return Held().subspan(0, fi::kSize);
    }
    // The size said record n is there; a read that finds it no more stops the
    // run as a read of that one record would.
    if (fresh) RuntimeStop(platform::dos::kReadPastEnd, "read " + file_.Name());
    // Short of what an older size said: the file was cut meanwhile, and only
    // a size taken now tells where it ends.
    TakeSize(n);
    fresh = true;
  }
}

void FastIndexReader::TakeSize(std::uint32_t n) {
  std::uint32_t size = 0;
  StopOnError(file_.FileSize(size), "size", file_.Name());
  // The end only where the file's server says so: a client's size may be a
  // moment old, and the records a node on another machine appended meanwhile
  // belong to this scan.
  if (size <= n && file_.SizeMayBeStale()) StopOnError(file_.FreshFileSize(size), "size", file_.Name());
  known_size_ = size;
}

std::uint32_t FastIndexReader::SkipTo(std::uint32_t n, const KeyMatch& keys) const {
  if (!InHand(n)) return n;
  const std::span<const std::uint8_t> held = Held();
  return first_ + static_cast<std::uint32_t>(keys.Next(held, n - first_));
}

}  // namespace gleaner::exporting
