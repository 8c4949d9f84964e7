// The board list ("12-20;23;59;80-230;950-1536") as a set of boards 1..1536.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <string_view>

namespace gleaner::exporting {

// Words are maximal runs of characters other than `delimiter`.
int WordCount(std::string_view text, char delimiter);
// From the first character of word n through the last of word n + m - 1 (or
// the last non-delimiter character); empty when word n does not exist.
std::string ExtractWords(std::string_view text, char delimiter, int n, int m);
// A number text read as the low 16 bits, signed; -1 when it does not convert.
std::int16_t BoardNumber(std::string_view text);

class BoardSelection {
 public:
  void Build(std::string_view board_list);
  // Boards outside 1..1536 are never selected.
  bool IsSelected(std::uint32_t board) const;
  int SelectedCount() const { return static_cast<int>(flags_.count()); }

 private:
  std::bitset<1537> flags_;  // index 1..1536
};

}  // namespace gleaner::exporting
