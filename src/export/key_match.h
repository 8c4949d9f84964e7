// The fast index's records compared with the search names' keys a block at
// a time: most records are for nobody searched, so the scan passes over them
// at about the speed it reads them.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "ezycom/name_key.h"

namespace gleaner::exporting {

class KeyMatch {
 public:
  // Every key of every search name.
  static constexpr std::size_t kMaxKeys = static_cast<std::size_t>(ezycom::kNameSlots) * ezycom::kKeysPerName;

  // The keys of `names`, each once; 0 (an unused entry) is no key.
  explicit KeyMatch(const ezycom::NameKeys& names);

  // The index of the first whole record at or after record `from` in
  // `records` (8-byte fast-index records; a trailing piece is no record)
  // whose name key is one of the keys; the number of whole records when none
  // is. Reads nothing outside `records`.
  std::size_t Next(std::span<const std::uint8_t> records, std::size_t from) const;

  std::size_t KeyCount() const { return count_; }

 private:
  // The record's key is one of the keys: the exact test behind a block that
  // showed a match.
  bool Wanted(std::uint32_t key) const;
  std::size_t NextPlain(std::span<const std::uint8_t> records, std::size_t from, std::size_t end) const;

  std::array<std::uint32_t, kMaxKeys> keys_{};
  std::size_t count_ = 0;

  // For the 256-bit compare, where the processor has it (x86 alone asks):
  // the keys by bucket, a key's bucket being 3 of its bits from bit `shift`
  // on. Each record's key is compared with its bucket's key in each table, so
  // the cost grows with the most keys that share a bucket, not with the keys.
  struct Buckets {
    static constexpr std::size_t kBuckets = 8;
    std::array<std::array<std::uint32_t, kBuckets>, kMaxKeys> tables{};
    std::size_t count = 0;  // tables in use; 0: no 256-bit compare
    unsigned shift = 0;
  };
  [[maybe_unused]] Buckets buckets_;
};

}  // namespace gleaner::exporting
