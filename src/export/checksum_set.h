// A set of 32-bit checksums in open addressing: 4 bytes a slot, at most half
// full, so a register of a million entries costs 8 MiB and a lookup the same
// at a million entries as at ten.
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

}  // namespace gleaner::exporting
