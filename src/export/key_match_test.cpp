#include "export/key_match.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "support/le.h"

namespace gleaner::exporting {
namespace {

using Bytes = std::vector<std::uint8_t>;

// `records` records for nobody searched, then the given keys put in, and
// `piece` bytes of a record begun; the vector holds exactly these bytes, so
// a read past them is a fault the address sanitizer sees.
Bytes Records(std::size_t records, const std::vector<std::pair<std::size_t, std::uint32_t>>& keys,
              std::size_t piece = 0) {
  Bytes b(records * 8 + piece);
  for (std::size_t n = 0; n < records; ++n) {
    le::PutU32(b, n * 8, 0xA5A50000u + static_cast<std::uint32_t>(n));
    le::PutU16(b, n * 8 + 4, static_cast<std::uint16_t>(1 + n % 1536));
    le::PutU16(b, n * 8 + 6, static_cast<std::uint16_t>(n + 1));
  }
  for (const auto& [n, key] : keys) le::PutU32(b, n * 8, key);
  return b;
}

ezycom::NameKeys Names(const std::vector<std::vector<std::uint32_t>>& names) {
  ezycom::NameKeys slots{};
  for (std::size_t s = 0; s < names.size(); ++s)
    for (std::size_t k = 0; k < names[s].size(); ++k) slots[s].keys[k] = names[s][k];
  return slots;
}

// Ten names of three keys that differ in bits 24 to 28 alone.
std::vector<std::vector<std::uint32_t>> Alike() {
  std::vector<std::vector<std::uint32_t>> names(10);
  for (std::uint32_t i = 0; i < 30; ++i) names[i / 3].push_back(0x0055AA33u | i << 24);
  return names;
}

constexpr std::uint32_t kA = 0x1234ABCDu, kA2 = 0x1234ABCEu, kA3 = 0x9234ABCDu, kB = 0x00000001u, kB2 = 0xFFFFFFFFu;

TEST(KeyMatch, FindsTheFirstRecordFromWhereItIsAskedWhoseKeyIsWanted) {
  struct Case {
    const char* name;
    std::vector<std::vector<std::uint32_t>> names;
    std::size_t records;
    std::vector<std::pair<std::size_t, std::uint32_t>> keys;
    std::size_t from;
    std::size_t expected;
    std::size_t piece = 0;  // bytes of a record begun after the last
  };
  const Case cases[] = {
      {"no key wanted", {}, 40, {{3, kA}}, 0, 40},
      {"an empty index", {{kA}}, 0, {}, 0, 0},
      {"one key, none there", {{kA}}, 40, {}, 0, 40},
      {"one key, first record", {{kA}}, 40, {{0, kA}}, 0, 0},
      {"one key, last record of the first block", {{kA}}, 40, {{15, kA}}, 0, 15},
      {"one key, first record of the second block", {{kA}}, 40, {{16, kA}}, 0, 16},
      {"one key, last record of the last whole block", {{kA}}, 40, {{31, kA}}, 0, 31},
      {"one key, in the partial last block", {{kA}}, 40, {{35, kA}}, 0, 35},
      {"one key, last record", {{kA}}, 40, {{39, kA}}, 0, 39},
      {"one key, last record of a file of whole blocks", {{kA}}, 64, {{63, kA}}, 0, 63},
      // Where the processor compares 32 records at once, 90 records are two
      // such stretches, one of 16 and 10 compared one by one.
      {"one key, last record of the second long stretch", {{kA}}, 90, {{63, kA}}, 0, 63},
      {"one key, in the stretch of 16", {{kA}}, 90, {{70, kA}}, 0, 70},
      {"one key, in the last 10", {{kA}}, 90, {{85, kA}}, 0, 85},
      {"one key, in the last 10, from inside a long stretch", {{kA}}, 90, {{85, kA}}, 40, 85},
      {"one key, a file of less than a block", {{kA}}, 5, {{4, kA}}, 0, 4},
      // One record short of a whole block, of 16 or of 32 records.
      {"one key, last of 15 records", {{kA}}, 15, {{14, kA}}, 0, 14},
      {"one key, last of 31 records", {{kA}}, 31, {{30, kA}}, 0, 30},
      {"one key, last of 47 records", {{kA}}, 47, {{46, kA}}, 0, 46},
      {"one key, last of 63 records", {{kA}}, 63, {{62, kA}}, 0, 62},
      {"one key, none in 63 records", {{kA}}, 63, {}, 0, 63},
      {"one key, last record, a piece after it", {{kA}}, 40, {{39, kA}}, 0, 39, 7},
      {"from inside a block, past a match", {{kA}}, 40, {{2, kA}, {9, kA}}, 3, 9},
      {"from the match itself", {{kA}}, 40, {{2, kA}, {9, kA}}, 9, 9},
      {"from the last record, no match", {{kA}}, 40, {{2, kA}}, 39, 40},
      {"from the end", {{kA}}, 40, {{2, kA}}, 40, 40},
      {"from past the end", {{kA}}, 40, {{2, kA}}, 41, 40},
      {"the first of two in one block", {{kA}, {kB}}, 40, {{20, kB}, {18, kA}}, 0, 18},
      {"two keys of one name, the second", {{kA, kA2}}, 40, {{30, kA2}}, 0, 30},
      {"three keys of one name, the third", {{kA, kA2, kA3}}, 40, {{17, kA3}}, 0, 17},
      {"keys that differ in one bit are not it", {{kA}}, 40, {{5, kA2}, {6, kA3}}, 0, 40},
      {"two names of three and two keys", {{kA, kA2, kA3}, {kB, kB2}}, 40, {{33, kB2}, {38, kA}}, 0, 33},
      // Keys that differ in five bits alone: many share each set of bits the
      // compare may sort them by.
      {"thirty keys alike but for five bits, the last one's", Alike(), 90, {{40, 0x0055AA33u | 29u << 24}}, 0, 40},
      {"thirty keys alike but for five bits, another alike", Alike(), 90, {{50, 0x0055AA33u | 31u << 24}}, 0, 90},
      {"the tenth name's third key",
       {{1}, {2}, {3}, {4}, {5}, {6}, {7}, {8}, {9}, {kA, kA2, kA3}},
       100,
       {{77, kA3}},
       0,
       77},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes bytes = Records(c.records, c.keys, c.piece);
    const KeyMatch match(Names(c.names));
    EXPECT_EQ(match.Next(bytes, c.from), c.expected);
  }
}

// Only a whole record's key is compared: not its board and message, not the
// piece of a record begun.
TEST(KeyMatch, OnlyTheKeysOfWholeRecordsAreCompared) {
  const std::uint32_t board_and_message = 3u | 7u << 16;
  Bytes bytes = Records(40, {});
  for (std::size_t n = 0; n < 40; ++n) {
    le::PutU16(bytes, n * 8 + 4, 3);
    le::PutU16(bytes, n * 8 + 6, 7);
  }
  EXPECT_EQ(KeyMatch(Names({{board_and_message}})).Next(bytes, 0), 40u);
  for (std::size_t piece : {4u, 7u}) {
    Bytes pieced = Records(32, {}, piece);
    le::PutU32(pieced, 32 * 8, kA);
    EXPECT_EQ(KeyMatch(Names({{kA}})).Next(pieced, 0), 32u) << piece;
  }
}

TEST(KeyMatch, AKeyOfZeroIsNoKeyAndAKeyTwoNamesShareIsOne) {
  EXPECT_EQ(KeyMatch(Names({{kA, 0, kA2}, {kA2}, {0}})).KeyCount(), 2u);
  // Records keyed 0 (a zero-filled stretch of the file) are for nobody.
  const Bytes zeros(40 * 8);
  EXPECT_EQ(KeyMatch(Names({{kA}, {}})).Next(zeros, 0), 40u);
}

// Every record of a longer stretch found, one after another, as the scan
// walks a block: each match from just past the one before.
TEST(KeyMatch, EveryMatchOfABlockIsFoundInTurn) {
  for (const auto& names : {std::vector<std::vector<std::uint32_t>>{{kA, kA2, kA3}, {kB}}, Alike()}) {
    std::vector<std::uint32_t> all;
    for (const auto& name : names) all.insert(all.end(), name.begin(), name.end());
    std::vector<std::pair<std::size_t, std::uint32_t>> keys;
    std::vector<std::size_t> where;
    for (std::size_t n = 0; n < 1000; n += 1 + n % 23) {
      keys.push_back({n, all[n % all.size()]});
      where.push_back(n);
    }
    const Bytes bytes = Records(1000, keys, 3);
    const KeyMatch match(Names(names));
    std::vector<std::size_t> found;
    for (std::size_t i = match.Next(bytes, 0); i < 1000; i = match.Next(bytes, i + 1)) found.push_back(i);
    EXPECT_EQ(found, where) << all.size() << " keys";
  }
}

}  // namespace
}  // namespace gleaner::exporting
