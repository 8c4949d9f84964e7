// The fast index as the scan reads it: ahead in blocks between picks, always
// from the file as it stands.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "export/key_match.h"
#include "ezycom/records.h"
#include "platform/dos_file.h"

namespace gleaner::exporting {

class FastIndexReader {
 public:
  // Records in the first block after the start or a pick: 64 KiB. Each block
  // read straight after another is twice as large, up to 1 MiB: a long run
  // of records without a pick is read in a few large reads, while a pick
  // (which drops the block) costs one small read after it.
  static constexpr std::uint32_t kBlockRecords = 8192;
  static constexpr std::uint32_t kLargestBlockRecords = 16 * kBlockRecords;

  // `file` is the open fast index, record size 8.
  explicit FastIndexReader(platform::DosFile& file) : file_(file) {}

  // Record `n` (0-based, counted up by one from 0), its 8 bytes valid until
  // the next call; empty at the end of the index. The size is taken afresh
  // where the size last taken holds no record `n`, or a read comes up short of
  // it, and the end comes only when a fresh size shows none. A trailing piece
  // of fewer than 8 bytes is never a record. A failed size query, seek or
  // read, or a read that finds no record where a fresh size said one was, is
  // a runtime stop with its code.
  std::span<const std::uint8_t> Record(std::uint32_t n) {
    if (!InHand(n)) return ReadBlock(n);
    return Held().subspan(static_cast<std::size_t>(n - first_) * ezycom::fast_index::kSize, ezycom::fast_index::kSize);
  }
  // Whether record `n` is in the block in hand (Record then asks the file
  // nothing).
  bool InHand(std::uint32_t n) const { return n - first_ < count_; }

  // The first record from `n` on whose name key is one of `keys`, among the
  // records in hand, compared where they lie; the first record past the block
  // when none is. Asks the file nothing: `n` itself when it is not in hand.
  std::uint32_t SkipTo(std::uint32_t n, const KeyMatch& keys) const;

  // Forgets the block in hand: the next record is read afresh, in a first
  // block's size.
  void Drop() {
    count_ = 0;
    next_block_ = kBlockRecords;
    dropped_ = true;
  }

 private:
  // Reads the block that starts at record `n`, taking the size where needed.
  std::span<const std::uint8_t> ReadBlock(std::uint32_t n);
  // Takes the file's size in records (fresh from its server where the one
  // shown ends at or before `n`).
  void TakeSize(std::uint32_t n);

  platform::DosFile& file_;
  // The records in hand, as bytes.
  std::span<const std::uint8_t> Held() const {
    return {block_.get(), static_cast<std::size_t>(count_) * ezycom::fast_index::kSize};
  }
  // A first block's room until a larger block is read, then the largest's
  // at once: made without filling it and never copied, since a read fills
  // what it uses (a small index touches no more than its first block).
  std::unique_ptr<std::uint8_t[]> block_ =
      std::make_unique_for_overwrite<std::uint8_t[]>(kBlockRecords * ezycom::fast_index::kSize);
  std::uint32_t room_ = kBlockRecords;        // records block_ holds
  std::uint32_t first_ = 0;                   // record number of the block's first record
  std::uint32_t count_ = 0;                   // whole records the block holds
  std::uint32_t known_size_ = 0;              // records, as the size last taken said
  std::uint32_t next_block_ = kBlockRecords;  // records the next read asks for at most
  bool dropped_ = true;                       // no block read since the start or the last Drop
};

}  // namespace gleaner::exporting
