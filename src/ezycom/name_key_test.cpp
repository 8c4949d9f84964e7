#include "ezycom/name_key.h"

#include <gtest/gtest.h>

#include <string>

#include "support/crc32.h"

namespace gleaner::ezycom {
namespace {

TEST(NameKey, KnownValues) {
  EXPECT_EQ(NameKey("abc"), 0x5C7CFCB7u);
  EXPECT_EQ(NameKey("ABC"), 0x5C7CFCB7u);
  // One underscore is a name of one blank, not an empty name.
  EXPECT_EQ(NameKey("_"), Crc32Update(' ', 0xFFFFFFFFu));
  EXPECT_NE(NameKey("_"), 0u);
}

TEST(NameKey, SameOrDifferentKeys) {
  const std::string first35(35, 'N');
  struct Case {
    std::string a, b;
    bool same;
  };
  const Case cases[] = {
      {"a_b", "A B", true},
      {"John_Doe", "JOHN DOE", true},
      {"\x84", "\x8E", true},                // ä and Ä
      {"\x94", "\x99", true},                // ö and Ö
      {"M\x81ller", "M\x9ALLER", true},      // Müller and MÜLLER
      {"\x82", "\x90", false},               // é and É: only a..z and ä ö ü are upper-cased
      {"\xE1", "SS", false},                 // ß stays
      {"M\x81ller", "MUELLER", false},
      {first35 + "X", first35 + "Y", true},  // only 35 characters count
      {first35 + "XYZ", first35, true},
      {first35.substr(1) + "X", first35.substr(1) + "Y", false},  // 34 + the 35th differs
      {"ab", "ba", false},
      {"A", "A ", false},                    // blanks are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(NameKey(c.a) == NameKey(c.b), c.same) << c.a << " / " << c.b;
}

}  // namespace
}  // namespace gleaner::ezycom
