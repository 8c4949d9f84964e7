#include "export/key_match.h"

#include <algorithm>

#include "ezycom/records.h"
#include "support/le.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__SSE2__) && defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#define GLEANER_KEY_MATCH_AVX2 1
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

#if defined(GLEANER_KEY_MATCH_AVX2)
constexpr std::size_t kWideChunk = 2 * kChunk;

// The same over 32 records where the processor has 256-bit compares, each
// record's key against its bucket's key in each table: the first record
// from `i` on of the wide chunks that show a match, or the first record past
// them. Built for AVX2 alone, called only where the processor has it.
__attribute__((target("avx2"))) std::size_t WideChunks(const std::uint8_t* records, std::size_t i, std::size_t end,
                                                       const std::array<std::uint32_t, 8>* tables, std::size_t count,
                                                       unsigned shift) {
  __m256i wide[KeyMatch::kMaxKeys];
  for (std::size_t t = 0; t < count; ++t)
    wide[t] = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tables[t].data()));
  const __m128i by = _mm_cvtsi32_si128(static_cast<int>(shift));
  for (; end - i >= kWideChunk; i += kWideChunk) {
    const std::uint8_t* chunk = records + i * fi::kSize;
    __m256i hit = _mm256_setzero_si256();
    for (std::size_t q = 0; q < kWideChunk / 8; ++q) {
      // Four records a load; the shuffle keeps lanes 0 and 2 of each half.
      const __m256 a = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 64 * q)));
      const __m256 b = _mm256_castsi256_ps(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(chunk + 64 * q + 32)));
      const __m256i keys = _mm256_castps_si256(_mm256_shuffle_ps(a, b, _MM_SHUFFLE(2, 0, 2, 0)));
      // The permute takes the low 3 bits of each lane: the bucket.
      const __m256i bucket = _mm256_srl_epi32(keys, by);
      for (std::size_t t = 0; t < count; ++t)
        hit = _mm256_or_si256(hit, _mm256_cmpeq_epi32(keys, _mm256_permutevar8x32_epi32(wide[t], bucket)));
    }
    if (!_mm256_testz_si256(hit, hit)) break;
  }
  return i;
}
#endif

}  // namespace

KeyMatch::KeyMatch(const ezycom::NameKeys& names) {
  for (const ezycom::SlotKeys& slot : names)
    for (const std::uint32_t k : slot.keys)
      if (k != 0 && std::find(keys_.begin(), keys_.begin() + count_, k) == keys_.begin() + count_) keys_[count_++] = k;
#if defined(GLEANER_KEY_MATCH_AVX2)
  if (count_ == 0 || !__builtin_cpu_supports("avx2")) return;
  // The bits that spread the keys best; keys are CRCs, so any 3 bits will
  // mostly do.
  constexpr std::size_t kBuckets = Buckets::kBuckets;
  std::size_t fewest = count_ + 1;
  for (unsigned shift = 0; shift <= 29; ++shift) {
    std::array<std::size_t, kBuckets> in{};
    std::size_t most = 0;
    for (std::size_t k = 0; k < count_; ++k) most = std::max(most, ++in[keys_[k] >> shift & (kBuckets - 1)]);
    if (most < fewest) {
      fewest = most;
      buckets_.shift = shift;
    }
  }
  // An empty place holds a key of another bucket, which no key of this
  // bucket can equal.
  for (auto& table : buckets_.tables)
    for (std::size_t b = 0; b < kBuckets; ++b) table[b] = static_cast<std::uint32_t>(b ^ 1) << buckets_.shift;
  std::array<std::size_t, kBuckets> in{};
  for (std::size_t k = 0; k < count_; ++k) {
    const std::size_t b = keys_[k] >> buckets_.shift & (kBuckets - 1);
    buckets_.tables[in[b]++][b] = keys_[k];
  }
  buckets_.count = fewest;
#endif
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
#if defined(GLEANER_KEY_MATCH_AVX2)
  // The wide chunks up to the one that shows a match; the narrow ones and
  // the exact test go on from there.
  if (buckets_.count != 0)
    i = WideChunks(records.data(), i, end, buckets_.tables.data(), buckets_.count, buckets_.shift);
#endif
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
