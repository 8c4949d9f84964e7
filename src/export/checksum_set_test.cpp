#include "export/checksum_set.h"

#include <gtest/gtest.h>

#include <random>
#include <unordered_set>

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
      case 0: set.Insert(c); model.insert(c); break;
      case 1: set.Erase(c); model.erase(c); break;
      default: ASSERT_EQ(set.Contains(c), model.count(c) != 0) << c; break;
    }
  }
  ASSERT_EQ(set.Size(), model.size());
  for (std::uint32_t c : model) ASSERT_TRUE(set.Contains(c));
  set.Clear();
  EXPECT_EQ(set.Size(), 0u);
  EXPECT_FALSE(set.Contains(0));
}

}  // namespace
}  // namespace gleaner::exporting
