// Sets of 32-bit checksums. ChecksumSet grows one entry at a time, in open
// addressing: 4 bytes a slot, at most half full. SortedChecksums holds a
// register file's entries as they were loaded: 4 bytes an entry and a small
// index, built once, for the millions that never change during a run.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace gleaner::exporting {

class ChecksumSet {
 public:
  void Clear();
  // Room for `count` checksums without growing.
  void Reserve(std::size_t count);
  bool Contains(std::uint32_t c) const;
  void Insert(std::uint32_t c);
  void Erase(std::uint32_t c);
  std::size_t Size() const { return used_ + (has_zero_ ? 1 : 0); }

 private:
  std::size_t Slot(std::uint32_t c) const;
  void Grow(std::size_t slots);

  std::vector<std::uint32_t> slots_;  // 0 marks a free slot
  std::size_t used_ = 0;
  bool has_zero_ = false;  // the checksum 0 is kept aside
};

// The entries of a register file, sorted once: about 4.25 bytes an entry
// (the entries, and one index slot per 16 of them for the first bits), and
// a lookup is one index slot and a search among some 16 entries.
class SortedChecksums {
 public:
  // Takes `values` (in any order, duplicates allowed) and sorts them in
  // place: no second copy of millions of entries is ever held.
  void Assign(std::vector<std::uint32_t> values);
  void Clear();
  bool Contains(std::uint32_t c) const;
  std::size_t Size() const { return values_.size(); }

 private:
  std::vector<std::uint32_t> values_;
  // starts_[b]: the first entry whose top `bits_` bits are b or more.
  std::vector<std::uint32_t> starts_;
  int bits_ = 0;
};

}  // namespace gleaner::exporting
