#include "export/key_match.h"

#include <algorithm>

#include "ezycom/records.h"
#include "support/le.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace gleaner::exporting {

namespace fi = ezycom::fast_index;

namespace {

// Records compared before one branch: few enough that a match is found again
// at once, enough that the test and the branch cost little per record.
constexpr std::size_t kChunk = 16;
static_assert(fi::kSize == 8 && fi::kNameKey == 0, "the block compare takes each record's first 4 bytes");

std::uint32_t KeyAt(std::span<const std::uint8_t> records, std::size_t i) {
  return le::U32(records.subspan(i * fi::kSize, fi::kSize), fi::kNameKey);
}

#if defined(__SSE2__)
// x86 is little-endian, so the 4 bytes loaded are the key as le::U32 reads
// it. The chunk's 128 bytes lie within the records, checked by the caller.
bool ChunkMatches(const std::uint8_t* chunk, const __m128i* keys, std::size_t count) {
  __m128i v[kChunk / 4];
  for (std::size_t q = 0; q < kChunk / 4; ++q) {
    // Two loads of two records each; their keys, lanes 0 and 2, side by side.
    const __m128 a = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 32 * q)));
    const __m128 b = _mm_castsi128_ps(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chunk + 32 * q + 16)));
    v[q] = _mm_castps_si128(_mm_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
  }
  __m128i hit = _mm_setzero_si128();
  for (std::size_t k = 0; k < count; ++k) {
    const __m128i e01 = _mm_or_si128(_mm_cmpeq_epi32(v[0], keys[k]), _mm_cmpeq_epi32(v[1], keys[k]));
    const __m128i e23 = _mm_or_si128(_mm_cmpeq_epi32(v[2], keys[k]), _mm_cmpeq_epi32(v[3], keys[k]));
    hit = _mm_or_si128(hit, _mm_or_si128(e01, e23));
  }
  return _mm_movemask_epi8(hit) != 0;
}
#endif

}  // namespace

KeyMatch::KeyMatch(const ezycom::NameKeys& names) {
  for (const ezycom::SlotKeys& slot : names)
    for (const std::uint32_t k : slot.keys)
      if (k != 0 && std::find(keys_.begin(), keys_.begin() + count_, k) == keys_.begin() + count_) keys_[count_++] = k;
}

bool KeyMatch::Wanted(std::uint32_t key) const {
  bool wanted = false;
  for (std::size_t k = 0; k < count_; ++k) wanted |= keys_[k] == key;
  return wanted;
}

std::size_t KeyMatch::NextPlain(std::span<const std::uint8_t> records, std::size_t from, std::size_t end) const {
  for (std::size_t i = from; i < end; ++i)
    if (Wanted(KeyAt(records, i))) return i;
  return end;
}

std::size_t KeyMatch::Next(std::span<const std::uint8_t> records, std::size_t from) const {
  const std::size_t end = records.size() / fi::kSize;
  if (count_ == 0 || from >= end) return end;
  std::size_t i = from;
#if defined(__SSE2__)
  __m128i wide[kMaxKeys];
  for (std::size_t k = 0; k < count_; ++k) wide[k] = _mm_set1_epi32(static_cast<int>(keys_[k]));
  for (; end - i >= kChunk; i += kChunk)
    if (ChunkMatches(records.data() + i * fi::kSize, wide, count_)) return NextPlain(records, i, i + kChunk);
#else
  // Branch-free within a chunk, so the compiler may compare it as a vector.
  for (; end - i >= kChunk; i += kChunk) {
    bool hit = false;
    for (std::size_t r = 0; r < kChunk; ++r) hit |= Wanted(KeyAt(records, i + r));
    if (hit) return NextPlain(records, i, i + kChunk);
  }
#endif
  return NextPlain(records, i, end);
}

}  // namespace gleaner::exporting
