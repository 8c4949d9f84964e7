#include "export/checksum_set.h"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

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

namespace {

// At most this many values are sorted through a buffer of their own size:
// 1 MiB, whatever the register's size.
constexpr std::size_t kBufferedSort = std::size_t{1} << 18;

// Sorts a group small enough for the buffer by its bytes up to `shift`, the
// lowest first (a least-significant-digit radix sort): a pass reads the
// group in order and writes it into 256 runs, all of it in the cache.
void BufferedRadixSort(std::uint32_t* first, std::size_t n, int shift, std::vector<std::uint32_t>& buffer) {
  buffer.resize(std::max(buffer.size(), n));
  std::uint32_t* from = first;
  std::uint32_t* to = buffer.data();
  for (int at = 0; at <= shift; at += 8) {
    std::array<std::size_t, 256> count{};
    for (std::size_t i = 0; i < n; ++i) ++count[(from[i] >> at) & 0xFF];
    std::size_t sum = 0;
    for (std::size_t& c : count) {
      const std::size_t here = c;
      c = sum;
      sum += here;
    }
    for (std::size_t i = 0; i < n; ++i) to[count[(from[i] >> at) & 0xFF]++] = from[i];
    std::swap(from, to);
  }
  if (from != first) std::copy(from, from + n, first);
}

// Sorts by the byte at `shift` and, within each of its 256 groups, by the
// lower bytes: in place, each pass moving every value at most once to its
// group (a most-significant-digit radix sort), until a group is small enough
// to be sorted through the buffer. Millions of random checksums sort several
// times faster than by comparisons, with no second copy of them.
void RadixSort(std::uint32_t* first, std::size_t n, int shift, std::vector<std::uint32_t>& buffer) {
  constexpr std::size_t kSmall = 64;
  if (n <= kSmall) {
    std::sort(first, first + n);
    return;
  }
  if (n <= kBufferedSort) {
    BufferedRadixSort(first, n, shift, buffer);
    return;
  }
  std::array<std::size_t, 256> count{};
  for (std::size_t i = 0; i < n; ++i) ++count[(first[i] >> shift) & 0xFF];
  std::array<std::size_t, 256> head{};
  std::array<std::size_t, 256> end{};
  std::size_t at = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    head[b] = at;
    at += count[b];
    end[b] = at;
  }
  for (std::size_t b = 0; b < 256; ++b) {
    while (head[b] < end[b]) {
      // The value in the way goes to its own group, and that group's value
      // in the way goes on, until one belongs here.
      std::uint32_t v = first[head[b]];
      for (std::size_t d = (v >> shift) & 0xFF; d != b; d = (v >> shift) & 0xFF) std::swap(v, first[head[d]++]);
      first[head[b]++] = v;
    }
  }
  if (shift == 0) return;
  std::size_t start = 0;
  for (std::size_t b = 0; b < 256; ++b) {
    RadixSort(first + start, count[b], shift - 8, buffer);
    start += count[b];
  }
}

}  // namespace

void SortedChecksums::Assign(std::vector<std::uint32_t> values) {
  values_ = std::move(values);
  values_.shrink_to_fit();
  std::vector<std::uint32_t> buffer;
  RadixSort(values_.data(), values_.size(), 24, buffer);
  // One index slot per 16 entries or so, at most 65,536 of them.
  constexpr std::size_t kPerSlot = 16;
  constexpr int kMaxBits = 16;
  bits_ = 0;
  while (bits_ < kMaxBits && (kPerSlot << (bits_ + 1)) <= values_.size()) ++bits_;
  const std::size_t slots = std::size_t{1} << bits_;
  starts_.assign(slots + 1, static_cast<std::uint32_t>(values_.size()));
  std::size_t i = 0;
  for (std::size_t b = 0; b < slots; ++b) {
    while (i < values_.size() && (bits_ == 0 ? 0 : values_[i] >> (32 - bits_)) < b) ++i;
    starts_[b] = static_cast<std::uint32_t>(i);
  }
}

void SortedChecksums::Clear() {
  std::vector<std::uint32_t>().swap(values_);
  std::vector<std::uint32_t>().swap(starts_);
  bits_ = 0;
}

bool SortedChecksums::Contains(std::uint32_t c) const {
  if (values_.empty()) return false;
  const std::size_t b = bits_ == 0 ? 0 : c >> (32 - bits_);
  const auto first = values_.begin() + starts_[b];
  const auto last = values_.begin() + starts_[b + 1];
  return std::binary_search(first, last, c);
}

}  // namespace gleaner::exporting
