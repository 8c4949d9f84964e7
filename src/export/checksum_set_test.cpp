#include "export/checksum_set.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <unordered_set>
#include <vector>

namespace gleaner::exporting {
namespace {

// Against the standard set over a long random mix of inserts, erases and
// lookups, with values crowded into few slots and the special value 0.
TEST(ChecksumSet, AgreesWithAStandardSet) {
  std::mt19937 random(7);
  ChecksumSet set;
  std::unordered_set<std::uint32_t> model;
  for (int i = 0; i < 200000; ++i) {
    const std::uint32_t c = (random() % 4 == 0) ? random() % 64 : random();
    switch (random() % 3) {
      case 0:
        set.Insert(c);
        model.insert(c);
        break;
      case 1:
        set.Erase(c);
        model.erase(c);
        break;
      default: ASSERT_EQ(set.Contains(c), model.count(c) != 0) << c; break;
    }
  }
  ASSERT_EQ(set.Size(), model.size());
  for (std::uint32_t c : model) ASSERT_TRUE(set.Contains(c));
  set.Clear();
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_FALSE(set.Contains(0));
}

// Sizes around the small-group and index thresholds, random and crowded
// values (one value many times, values that share their top bytes, the
// ends of the range), each entry found and its neighbours not.
TEST(SortedChecksums, FindsExactlyTheAssignedValues) {
  std::mt19937 random(11);
  struct Case {
    const char* what;
    std::size_t size;
    std::uint32_t mask;  // the bits random values keep
    std::uint32_t base;
  };
  const Case cases[] = {
      {"empty", 0, 0xFFFFFFFFu, 0},
      {"one", 1, 0xFFFFFFFFu, 0},
      {"one small group", 64, 0xFFFFFFFFu, 0},
      {"past the small group", 65, 0xFFFFFFFFu, 0},
      {"random", 200000, 0xFFFFFFFFu, 0},
      {"few distinct", 5000, 0x7u, 0},
      {"same top bytes", 100000, 0xFFFFu, 0xABCD0000u},
      {"all the same", 3000, 0, 0xFFFFFFFFu},
      {"one group past the sort buffer", 300000, 0xFFFFFu, 0x5A000000u},
  };
  for (const Case& c : cases) {
    std::vector<std::uint32_t> values;
    for (std::size_t i = 0; i < c.size; ++i) values.push_back(c.base | (static_cast<std::uint32_t>(random()) & c.mask));
    if (c.size > 100) values.insert(values.end(), {0u, 0xFFFFFFFFu, 0u});
    const std::set<std::uint32_t> model(values.begin(), values.end());
    SortedChecksums sorted;
    sorted.Assign(values);
    EXPECT_EQ(sorted.Size(), values.size()) << c.what;
    for (std::uint32_t v : model) {
      ASSERT_TRUE(sorted.Contains(v)) << c.what << " " << v;
      for (std::uint32_t near : {v - 1, v + 1})
        ASSERT_EQ(sorted.Contains(near), model.count(near) != 0) << c.what << " " << near;
    }
    for (int i = 0; i < 1000; ++i) {
      const auto probe = static_cast<std::uint32_t>(random());
      ASSERT_EQ(sorted.Contains(probe), model.count(probe) != 0) << c.what << " " << probe;
    }
  }
  SortedChecksums cleared;
  cleared.Assign({1, 2, 3});
  cleared.Clear();
  EXPECT_FALSE(cleared.Contains(2));
}

}  // namespace
}  // namespace gleaner::exporting
