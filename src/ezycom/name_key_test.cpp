#include "ezycom/name_key.h"

#include <gtest/gtest.h>

#include <string>

#include "fixture/ezy_fixture.h"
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
      {"\x84", "\x8E", true},            // ä and Ä
      {"\x94", "\x99", true},            // ö and Ö
      {"M\x81ller", "M\x9ALLER", true},  // Müller and MÜLLER
      {"\x82", "\x90", false},           // é and É: only a..z and ä ö ü are upper-cased
      {"\xE1", "SS", false},             // ß stays
      {"M\x81ller", "MUELLER", false},
      {first35 + "X", first35 + "Y", true},  // only 35 characters count
      {first35 + "XYZ", first35, true},
      {first35.substr(1) + "X", first35.substr(1) + "Y", false},  // 34 + the 35th differs
      {"ab", "ba", false},
      {"A", "A ", false},  // blanks are not trimmed
  };
  for (const Case& c : cases) EXPECT_EQ(NameKey(c.a) == NameKey(c.b), c.same) << c.a << " / " << c.b;
}

// Each writer's key of the addressee, as the fixture makes it from the
// writer's rule.
TEST(NameKeysOf, FindsAMessageKeyedByAnyWriter) {
  struct Case {
    std::string search, addressee;
    std::array<bool, 3> found;  // keyed the German way, ASCII only, by the code page
  };
  const Case cases[] = {
      {"Anke D\x81rr", "Anke D\x81rr", {true, true, true}},
      {"anke_d\x81rr", "ANKE D\x81RR", {true, true, true}},  // ASCII letters in any case
      {"ANKE D\x9ARR", "ANKE D\x9ARR", {true, true, true}},
      // A capital the name was not written with cannot be undone: an
      // ASCII-only writer kept the small ü.
      {"ANKE D\x9ARR", "Anke D\x81rr", {true, false, true}},
      {"Ren\x82 Roth", "Ren\x82 Roth", {true, true, true}},              // é
      {"ren\x82 roth", "REN\x90 ROTH", {true, true, true}},              // the small é's capital is one of its keys
      {"REN\x90 ROTH", "Ren\x82 Roth", {false, false, true}},            // only the code page makes É of é
      {"Fran\x87ois \x86se", "Fran\x87ois \x86se", {true, true, true}},  // ç å
      {"M\x81ller Ren\x82", "M\x81ller Ren\x82", {true, true, true}},    // three keys, each needed
      {"Gro\xE1", "GRO\xE1", {true, true, true}},                        // ß has no capital
      {"Gro\xE1", "Gross", {false, false, false}},
      {"M\x81ller", "Mueller", {false, false, false}},
      {"Sysop", "SYSOP", {true, true, true}},
      {"Sysop", "Sysops", {false, false, false}},
  };
  for (const Case& c : cases) {
    const SlotKeys slot = NameKeysOf(c.search);
    EXPECT_EQ(slot.keys[0], NameKey(c.search));
    EXPECT_EQ(fixture::WriterNameKey(c.search, fixture::KeyedBy::kGerman), NameKey(c.search)) << c.search;
    using fixture::KeyedBy;
    const KeyedBy writers[] = {KeyedBy::kGerman, KeyedBy::kAsciiOnly, KeyedBy::kCodePage};
    for (std::size_t w = 0; w < 3; ++w)
      EXPECT_EQ(slot.Matches(fixture::WriterNameKey(c.addressee, writers[w])), c.found[w])
          << c.search << " / " << c.addressee << " by writer " << w;
  }
}

TEST(NameKeysOf, OneKeyForAnAsciiNameAndEachDifferentKeyOnce) {
  struct Case {
    std::string name;
    std::size_t keys;
  };
  const Case cases[] = {
      {"Sysop", 1},
      {"_", 1},
      {"Anke D\x81rr", 2},  // the German key is the code page's
      {"Ren\x82", 2},       // the German key is the ASCII-only one
      {"M\x81ller Ren\x82", 3},
      {"Gro\xE1", 1},                      // ß: every writer keys it alike
      {std::string(35, 'N') + "\x81", 1},  // past the 35th character nothing counts
  };
  for (const Case& c : cases) {
    const SlotKeys slot = NameKeysOf(c.name);
    std::size_t used = 0;
    for (std::uint32_t k : slot.keys) used += k != 0;
    EXPECT_EQ(used, c.keys) << c.name;
    for (std::size_t i = used; i < slot.keys.size(); ++i) EXPECT_EQ(slot.keys[i], 0u) << c.name;
    EXPECT_FALSE(slot.Matches(0));
  }
}

}  // namespace
}  // namespace gleaner::ezycom
