/*
 * Checks the board-list parser from the bottom up: word splitting first, then number reading, then
 * the set of boards built from both. The first three tests and the large Build test run tables of
 * literal cases, and a failure prints the input text in brackets so that stray blanks show.
 * Build's results go through ExpectSelection, which compares the whole set and not just the boards
 * named in the list.
 */
#include "export/board_selection.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace gleaner::exporting {
namespace {

TEST(WordHelpers, WordCount) {
  struct Case {
    std::string text;
    char delimiter;
    int count;
  };
  // Empty words do not count, so "-5-9" has two words, just as "5-9" would. A blank is an ordinary
  // character unless it is the delimiter, hence one word in " " split at '-'.
  const Case cases[] = {
      {"", ';', 0},     {";;;", ';', 0},  {"5", ';', 1},  {";;5;;", ';', 1}, {"1;2;3", ';', 3}, {"1;;2", ';', 2},
      {"5--9", '-', 2}, {"-5-9", '-', 2}, {"5-", '-', 1}, {"3-4-5", '-', 3}, {" ", '-', 1},     {"a b", ' ', 2},
  };
  for (const Case& c : cases) EXPECT_EQ(WordCount(c.text, c.delimiter), c.count) << '[' << c.text << ']';
}

TEST(WordHelpers, ExtractWords) {
  struct Case {
    std::string text;
    int n, m;
    std::string out;
  };
  // The last word wanted is n + m - 1. For "1;2;;" with n 2 and m 3 that is word 4, which does not
  // exist, so the end is found by trimming delimiters from the right. Only delimiters are trimmed:
  // "1;2 " keeps its blank.
  const Case cases[] = {
      {"12-20;23;59", 1, 1, "12-20"},
      {"12-20;23;59", 3, 1, "59"},
      {";;5;;", 1, 1, "5"},
      {"1;2;3", 1, 2, "1;2"},  // delimiters between words kept
      {"1;;2;3", 2, 2, "2;3"},
      {"1;2;;", 2, 3, "2"},  // past the last word: to the last non-delimiter
      {"1;2 ;;", 1, 5, "1;2 "},
      {"1;2", 3, 1, ""},  // word n does not exist
      {"", 1, 1, ""},
      {";;;", 1, 1, ""},
      {"1;2", 0, 1, ""},
      {"1;2", 1, 0, ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ExtractWords(c.text, ';', c.n, c.m), c.out) << '[' << c.text << "] " << c.n << ',' << c.m;
}

TEST(WordHelpers, BoardNumber) {
  struct Case {
    std::string text;
    std::int16_t number;
  };
  // 40000 is above 32767, so its low 16 bits read as 40000 - 65536 = -25536. The low 16 bits of
  // 2147483648 are 0, so its -1 shows that the text was refused, not cut down.
  const Case cases[] = {
      {"7", 7},           {" 7", 7},         {"7 ", -1},    {"", -1},         {"  ", -1},
      {"$10", 16},        {"$ff", 255},      {"+12", 12},   {"-5", -5},       {"x", -1},
      {"65537", 1},       {"40000", -25536}, {"65536", 0},  {"32767", 32767}, {"32768", -32768},
      {"2147483648", -1}, {"$FFFFFFFF", -1}, {"$10001", 1}, {"D:\\OUT", -1},
  };
  for (const Case& c : cases) EXPECT_EQ(BoardNumber(c.text), c.number) << '[' << c.text << ']';
}

using Ranges = std::vector<std::pair<int, int>>;

// Every board 0..1600 against the expected ranges, so a stray board shows.
void ExpectSelection(const BoardSelection& sel, const Ranges& ranges, const std::string& list) {
  int expected_count = 0;
  for (int b = 0; b <= 1600; ++b) {
    bool expected = false;
    for (const auto& [from, to] : ranges) expected = expected || (b >= from && b <= to);
    expected_count += expected ? 1 : 0;
    ASSERT_EQ(sel.IsSelected(static_cast<std::uint32_t>(b)), expected) << "board " << b << " for [" << list << ']';
  }
  // The count also covers bit 0 of the set, which IsSelected hides by its range check.
  EXPECT_EQ(sel.SelectedCount(), expected_count) << '[' << list << ']';
}

TEST(BoardSelection, Build) {
  struct Case {
    std::string list;
    Ranges selected;
  };
  // Only an item of exactly two words is a range. "5-", "-5" and "3-4-5" are therefore read whole
  // as one number, and none gives a board in 1..1536.
  const Case cases[] = {
      {"12-20;23;59;80-230;950-1536", {{12, 20}, {23, 23}, {59, 59}, {80, 230}, {950, 1536}}},
      {"", {}},
      {";;;", {}},
      {";;5;;", {{5, 5}}},
      {"0-10", {{1, 10}}},
      {"10-5000", {{10, 1536}}},
      {"20-10", {}},
      {"5--9", {{5, 9}}},
      {"-5-9", {{5, 9}}},
      {"1-5 ", {{1, 1536}}},  // "5 " is no number: the end becomes 1536
      {"x-5", {{1, 5}}},
      {"5-x", {{5, 1536}}},
      {"5-", {}},
      {"-5", {}},
      {"3-4-5", {}},
      {" 7", {{7, 7}}},
      {"7 ", {}},
      {"$10", {{16, 16}}},
      {"0", {}},
      {"1537", {}},
      {"65536", {}},
      {"65537", {{1, 1}}},
      {"D:\\OUT", {}},
      {"1536", {{1536, 1536}}},
      {"1", {{1, 1}}},
      {"0-0", {}},  // start 1 is above end 0
      {"5-0", {}},
      {"1-65537", {{1, 1}}},           // end reads as 1
      {"65537-3", {{1, 3}}},           // start reads as 1
      {"40000-10", {{1, 10}}},         // start reads as -25536: from board 1
      {"1000-40000", {{1000, 1536}}},  // end reads as -25536: 1536
      {"1537-2000", {}},               // end 1536 is below start 1537
      {"$600-$600", {{1536, 1536}}},
      {"20-30;25-40;100", {{20, 40}, {100, 100}}},  // items add up
      {"100;20-30", {{20, 30}, {100, 100}}},
  };
  for (const Case& c : cases) {
    BoardSelection sel;
    sel.Build(c.list);
    ExpectSelection(sel, c.selected, c.list);
  }
}

TEST(BoardSelection, BuildStartsFromNothingAndNeverSelectsOutsideTheBoards) {
  BoardSelection sel;
  sel.Build("1-1536");
  EXPECT_EQ(sel.SelectedCount(), 1536);
  EXPECT_FALSE(sel.IsSelected(0));
  EXPECT_FALSE(sel.IsSelected(1537));
  EXPECT_FALSE(sel.IsSelected(65537));  // no wrapping into board 1
  EXPECT_FALSE(sel.IsSelected(0xFFFFFFFFu));
  // The same object is built again: boards left over from the first list would fail here.
  sel.Build("5");
  ExpectSelection(sel, {{5, 5}}, "5 after 1-1536");
}

TEST(BoardSelection, LongestListStaysInside) {
  // 128 one-digit items make a 255-character list.
  std::string list;
  // 128 digits and 127 semicolons make 255 characters. The digits repeat 0 to 9; 0 is no board and
  // repeats change nothing, so boards 1 to 9 remain.
  for (int i = 0; i < 128; ++i) list += (i ? ";" : "") + std::to_string(i % 10);
  ASSERT_EQ(list.size(), 255u);
  BoardSelection sel;
  sel.Build(list);
  ExpectSelection(sel, {{1, 9}}, list);
}

}  // namespace
}  // namespace gleaner::exporting
