#include "support/crc32.h"

#include <gtest/gtest.h>

#include <string_view>

namespace gleaner {
namespace {

std::uint32_t Feed(std::string_view bytes, std::uint32_t reg = 0xFFFFFFFFu) {
  for (char c : bytes) reg = Crc32Update(static_cast<std::uint8_t>(c), reg);
  return reg;
}

TEST(Crc32Table, Checkpoints) {
  EXPECT_EQ(Crc32Table[0], 0x00000000u);
  EXPECT_EQ(Crc32Table[1], 0x77073096u);
  EXPECT_EQ(Crc32Table[2], 0xEE0E612Cu);
  EXPECT_EQ(Crc32Table[128], 0xEDB88320u);
  EXPECT_EQ(Crc32Table[255], 0x2D02EF8Du);
}

TEST(Crc32Update, SingleSteps) {
  struct Case {
    std::uint8_t byte;
    std::uint32_t reg, out;
  };
  const Case cases[] = {
      {0x00, 0x80000000u, 0x00800000u},                                    // logical shift: no sign bits come in
      {0x00, 0x00000001u, 0x77073096u},                                    // index from the register's low byte
      {0x80, 0x00000000u, 0xEDB88320u},                                    // index from the byte
      {0x61, 0xFFFFFFFFu, 0x174841BCu}, {0xFF, 0xFFFFFFFFu, 0x00FFFFFFu},  // index 0, only the shift remains
  };
  for (const Case& c : cases) EXPECT_EQ(Crc32Update(c.byte, c.reg), c.out) << std::hex << int(c.byte) << ' ' << c.reg;
}

TEST(Crc32Update, WorkedSequences) {
  EXPECT_EQ(Feed(""), 0xFFFFFFFFu);
  EXPECT_EQ(Feed("a"), 0x174841BCu);
  EXPECT_EQ(Feed("ab"), 0x617CB792u);
  EXPECT_EQ(Feed("abc"), 0xCADBBE3Du);
  EXPECT_EQ(~Feed("abc"), 0x352441C2u);  // the common checksum is its complement
  EXPECT_EQ(Feed("ABC"), 0x5C7CFCB7u);
  // The common check value of "123456789", complemented.
  EXPECT_EQ(~Feed("123456789"), 0xCBF43926u);
}

}  // namespace
}  // namespace gleaner
