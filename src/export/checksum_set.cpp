#include "export/checksum_set.h"

namespace gleaner::exporting {

std::size_t ChecksumSet::Slot(std::uint32_t c) const {
  // Fibonacci hashing spreads checksums that differ in a few bits.
  const std::uint64_t h = static_cast<std::uint64_t>(c) * 0x9E3779B97F4A7C15ull;
  return static_cast<std::size_t>(h >> 32) & (slots_.size() - 1);
}

void ChecksumSet::Clear() {
  std::vector<std::uint32_t>().swap(slots_);
  used_ = 0;
  has_zero_ = false;
}

void ChecksumSet::Grow(std::size_t slots) {
  std::vector<std::uint32_t> old;
  old.swap(slots_);
  slots_.assign(slots, 0);
  used_ = 0;
  for (std::uint32_t c : old)
    if (c != 0) Insert(c);
}

void ChecksumSet::Reserve(std::size_t count) {
  std::size_t slots = 16;
  while (slots < 2 * count) slots *= 2;
  if (slots > slots_.size()) Grow(slots);
}

bool ChecksumSet::Contains(std::uint32_t c) const {
  if (c == 0) return has_zero_;
  if (slots_.empty()) return false;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t i = Slot(c);; i = (i + 1) & mask) {
    if (slots_[i] == c) return true;
    if (slots_[i] == 0) return false;
  }
}

void ChecksumSet::Insert(std::uint32_t c) {
  if (c == 0) {
    has_zero_ = true;
    return;
  }
  if (2 * (used_ + 1) > slots_.size()) Grow(slots_.empty() ? 16 : 2 * slots_.size());
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Slot(c);
  for (; slots_[i] != 0; i = (i + 1) & mask)
    if (slots_[i] == c) return;
  slots_[i] = c;
  ++used_;
}

void ChecksumSet::Erase(std::uint32_t c) {
  if (c == 0) {
    has_zero_ = false;
    return;
  }
  if (slots_.empty()) return;
  const std::size_t mask = slots_.size() - 1;
  std::size_t i = Slot(c);
  for (; slots_[i] != c; i = (i + 1) & mask)
    if (slots_[i] == 0) return;
  // Backward-shift deletion keeps every probe chain whole.
  for (std::size_t j = (i + 1) & mask; slots_[j] != 0; j = (j + 1) & mask) {
    const std::size_t home = Slot(slots_[j]);
    if (((j - home) & mask) >= ((j - i) & mask)) {
      slots_[i] = slots_[j];
      i = j;
    }
  }
  slots_[i] = 0;
  --used_;
}

}  // namespace gleaner::exporting
