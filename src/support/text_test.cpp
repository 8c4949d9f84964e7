/*
 * Checks the short-string helpers mostly through tables of input and expected output, each with
 * its own local Case type. The rows gather around the limits: the 255-character cut, the bytes
 * next to a letter range, widths of 0 or beyond the padding, and the ends of the 32-bit range. The
 * two CP437 upper-casing functions are also swept over all 256 bytes, so a mapping added by
 * mistake shows up.
 */
#include "support/text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "support/cp437.h"

namespace gleaner {
namespace {

// Bytes are held as unsigned char and converted for the call, so values above 0x7F compare as 0x84
// and not as a negative char.
TEST(UpCaseGerman, MapsOnlyLettersAndTheThreeUmlauts) {
  struct Case {
    unsigned char in, out;
  };
  const std::vector<Case> cases = {
      {'a', 'A'},   {'z', 'Z'},   {'m', 'M'},    // a..z
      {0x60, 0x60}, {0x7B, 0x7B},                // neighbours of a..z
      {'A', 'A'},   {'Z', 'Z'},   {'0', '0'},    // already upper case, digits
      {0x84, 0x8E}, {0x94, 0x99}, {0x81, 0x9A},  // ä ö ü
      {0x8E, 0x8E}, {0x99, 0x99}, {0x9A, 0x9A},  // Ä Ö Ü stay
      {0xE1, 0xE1}, {0x82, 0x82}, {0x86, 0x86},  // ß é å stay
      {0x00, 0x00}, {0xFF, 0xFF}, {0xE0, 0xE0}, {0xA0, 0xA0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(static_cast<unsigned char>(UpCaseGerman(static_cast<char>(c.in))), c.out) << "byte " << int(c.in);
}

// Complements the table above: it skips the 29 bytes that do change and demands that the other 227
// stay as they are.
TEST(UpCaseGerman, EveryOtherByteComesBackUnchanged) {
  for (int b = 0; b < 256; ++b) {
    const bool letter = b >= 0x61 && b <= 0x7A;
    if (letter || b == 0x84 || b == 0x94 || b == 0x81) continue;
    EXPECT_EQ(static_cast<unsigned char>(UpCaseGerman(static_cast<char>(b))), b) << "byte " << b;
  }
}

// Derives the expected capital from Unicode instead of repeating the switch in UpCaseCp437, so the
// two can disagree if an entry there is wrong or absent.
TEST(UpCaseCp437, MapsEverySmallLetterWhoseCapitalTheCodePageHolds) {
  // Unicode's rule for the small letters the code page can show (Latin and
  // Greek: the capital is 0x20 below), kept where CP437 holds the capital.
  for (int b = 0; b < 256; ++b) {
    const char32_t g = cp437::Glyph(static_cast<unsigned char>(b));
    // Two code points inside the ranges are left out: 0xF7 is the division sign, and 0x3C2, the
    // final sigma, has no capital 0x20 below it. ÿ (0xFF) lies outside because its capital is
    // elsewhere.
    const bool small =
        (g >= U'a' && g <= U'z') || (g >= 0xE0 && g <= 0xFE && g != 0xF7) || (g >= 0x3B1 && g <= 0x3C9 && g != 0x3C2);
    // σ is 0x3C3, less 0x20 gives 0x3A3, Σ, which CP437 holds. á would need Á, which it lacks, so
    // value_or expects the byte back unchanged.
    const int expected = small ? cp437::FromUnicode(g - 0x20).value_or(static_cast<unsigned char>(b)) : b;
    EXPECT_EQ(static_cast<unsigned char>(UpCaseCp437(static_cast<char>(b))), expected) << "byte " << b;
  }
  EXPECT_EQ(static_cast<unsigned char>(UpCaseCp437('\x82')), 0x90);  // é -> É
  EXPECT_EQ(static_cast<unsigned char>(UpCaseCp437('\xE1')), 0xE1);  // ß stays
}

TEST(UpperAscii, UpperCasesAToZOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"", ""},         {"d:\\mail\\in", "D:\\MAIL\\IN"}, {"M\x81ller", "M\x81LLER"},  // the umlaut stays lower case
      {"`az{", "`AZ{"}, {"\x84\x94\xE1", "\x84\x94\xE1"}, {"-noVercheck", "-NOVERCHECK"},
  };
  for (const Case& c : cases) EXPECT_EQ(UpperAscii(c.in), c.out) << c.in;
  EXPECT_EQ(UpperAscii(std::string(300, 'x')), std::string(255, 'X'));
}

// Keeps the two rules apart: 0x81 becomes 0x9A under the German rule and stays 0x81 under the
// ASCII one, so swapping one function for the other changes names with umlauts.
TEST(UpperAscii, GermanRuleDiffersOnUmlauts) {
  std::string german = "M\x81ller";
  for (char& c : german) c = UpCaseGerman(c);
  EXPECT_EQ(german, "M\x9ALLER");
  EXPECT_EQ(UpperAscii("M\x81ller"), "M\x81LLER");
}

// The last two rows mark the limit: a text of 255 stays without the backslash, one of 254 still
// takes it. The row with a trailing blank shows the difference from WithTrailingBackslash.
TEST(AppendCharIfMissing, BackslashCases) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"C:\\OUT", "C:\\OUT\\"},
      {"C:\\OUT\\", "C:\\OUT\\"},
      {"", "\\"},
      {"C:\\OUT ", "C:\\OUT \\"},  // no trimming here
      {std::string(255, 'A'), std::string(255, 'A')},
      {std::string(254, 'A'), std::string(254, 'A') + "\\"},
  };
  for (const Case& c : cases) {
    std::string s = c.in;
    AppendCharIfMissing(s, '\\');
    EXPECT_EQ(s, c.out) << c.in;
  }
}

// A tab ends the trimming, so "AB \t " loses its last blank but keeps the one before the tab.
TEST(TrimRight, RemovesTrailingBlanksOnly) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"AB  ", "AB"}, {"   ", ""}, {"", ""}, {"A B", "A B"}, {"AB\t", "AB\t"}, {"AB \t ", "AB \t"}, {"  AB", "  AB"},
  };
  for (const Case& c : cases) EXPECT_EQ(TrimRight(c.in), c.out) << '[' << c.in << ']';
}

// In the last row the text has 255 characters on entry; trimming its blank makes the room that the
// backslash then takes. Blank input stays empty, so it does not turn into the root directory.
TEST(WithTrailingBackslash, TrimsThenCompletes) {
  struct Case {
    std::string in, out;
  };
  const std::vector<Case> cases = {
      {"C:\\EZY   ", "C:\\EZY\\"},
      {"C:\\EZY\\ ", "C:\\EZY\\"},
      {"C:\\EZY", "C:\\EZY\\"},
      {"", ""},
      {"    ", ""},
      {"\\", "\\"},
      {std::string(255, 'A'), std::string(255, 'A')},
      {std::string(254, 'A') + " ", std::string(254, 'A') + "\\"},
  };
  for (const Case& c : cases) EXPECT_EQ(WithTrailingBackslash(c.in), c.out) << '[' << c.in << ']';
}

// The smallest value is written as -2147483647 - 1 because 2147483648 by itself does not fit an
// int. Width 255 with one digit gives 254 blanks and fills the short string exactly.
TEST(IntToText, RightAlignsAndNeverCuts) {
  struct Case {
    std::int32_t value;
    std::uint8_t width;
    std::string out;
  };
  const std::vector<Case> cases = {
      {42, 0, "42"},
      {42, 5, "   42"},
      {-7, 3, " -7"},
      {123456, 3, "123456"},
      {0, 0, "0"},
      {0, 1, "0"},
      {-2147483647 - 1, 0, "-2147483648"},
      {2147483647, 12, "  2147483647"},
      {5, 255, std::string(254, ' ') + "5"},
  };
  for (const Case& c : cases) EXPECT_EQ(IntToText(c.value, c.width), c.out) << c.value << " w" << int(c.width);
}

TEST(IntToText12, KeepsEveryDigit) {
  EXPECT_EQ(IntToText12(-2147483647 - 1), "-2147483648");
  EXPECT_EQ(IntToText12(1993), "1993");
  EXPECT_EQ(IntToText12(0), "0");
}

// Widths 11 and 15 give the same text for 5, since ten zeros and one digit are all there is to
// take from.
TEST(ZeroPadCut, FillsWithAtMostTenZerosAndCutsFromTheLeft) {
  struct Case {
    std::int32_t value;
    std::uint8_t width;
    std::string out;
  };
  const std::vector<Case> cases = {
      {7, 2, "07"},           {0, 2, "00"},    {123, 2, "23"}, {5, 0, ""},      {5, 15, "00000000005"},
      {5, 11, "00000000005"}, {-5, 4, "00-5"}, {59, 2, "59"},  {1996, 2, "96"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZeroPadCut(c.value, c.width), c.out) << c.value << " w" << int(c.width);
}

// Unlike ZeroPadCut, 12345 at width 4 keeps its five digits. Width 20 is taken as 12, and the
// smallest value, 11 characters long, gets a single zero in front of its sign.
TEST(ZeroPadKeep, FillsToAtMostTwelveAndKeepsDigits) {
  struct Case {
    std::int32_t value;
    std::uint8_t width;
    std::string out;
  };
  const std::vector<Case> cases = {
      {12, 5, "00012"}, {1536, 4, "1536"}, {12345, 4, "12345"}, {7, 20, "000000000007"},
      {7, 0, "7"},      {-5, 4, "00-5"},   {1, 5, "00001"},     {-2147483647 - 1, 12, "0-2147483648"},
  };
  for (const Case& c : cases) EXPECT_EQ(ZeroPadKeep(c.value, c.width), c.out) << c.value << " w" << int(c.width);
}

// Blanks are accepted only in front: "7 " and "- 5" are refused, and so is a leading tab. Hex may
// use all 32 bits, so "$FFFFFFFF" is -1, while decimal stops at the signed limits. The row of
// twenty nines is refused at its tenth digit, before the accumulator can overflow.
TEST(ParseNumberText, DecimalHexSignsAndRefusals) {
  struct Case {
    std::string in;
    std::optional<std::int32_t> out;
  };
  const std::vector<Case> cases = {
      {"7", 7},
      {"  7", 7},
      {"7 ", std::nullopt},
      {"+5", 5},
      {"-5", -5},
      {"007", 7},
      {"$10", 16},
      {"$aB", 0xAB},
      {"-$10", -16},
      {"$FFFFFFFF", -1},
      {"$100000000", std::nullopt},
      {"2147483647", 2147483647},
      {"-2147483648", -2147483647 - 1},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"-", std::nullopt},
      {"$", std::nullopt},
      {"$G", std::nullopt},
      {"- 5", std::nullopt},
      {"1e3", std::nullopt},
      {"5x", std::nullopt},
      {"\t5", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseNumberText(c.in), c.out) << '[' << c.in << ']';
}

TEST(ShortStringJoin, CutsToCapacity) {
  EXPECT_EQ(Cut("abcdef", 3), "abc");
  EXPECT_EQ(Cut("ab", 3), "ab");
  EXPECT_EQ(Cut(std::string(256, 'x')), std::string(255, 'x'));
  EXPECT_EQ(Join("ab", "cd"), "abcd");
  // 200 characters of the first text leave room for 55 of the second.
  EXPECT_EQ(Join(std::string(200, 'a'), std::string(100, 'b')), std::string(200, 'a') + std::string(55, 'b'));
  EXPECT_TRUE(StartsWith("-NOVERCHECK", "-N"));
  EXPECT_TRUE(StartsWith("-N", "-N"));
  EXPECT_FALSE(StartsWith("-", "-N"));
  EXPECT_FALSE(StartsWith("X-N", "-N"));
}

}  // namespace
}  // namespace gleaner
