// The board list: whatever it holds, only boards 1..1536 are selected, and
// exactly those a slow reading of its grammar selects.
#include <bitset>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "export/board_selection.h"
#include "fuzz_support.h"

using namespace gleaner;

namespace {

constexpr int kLastBoard = 1536;

// The maximal runs of characters other than `delimiter`.
std::vector<std::string_view> Words(std::string_view text, char delimiter) {
  std::vector<std::string_view> words;
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == delimiter) {
      ++i;
      continue;
    }
    // The last word has no delimiter after it; find then returns npos, which min cuts to the end
    // of the text.
    const std::size_t end = std::min(text.find(delimiter, i), text.size());
    words.push_back(text.substr(i, end - i));
    i = end;
  }
  return words;
}

// Keeps the low 16 bits as a signed number: 65537 becomes 1 and 40000 becomes -25536. Text that
// gives no number becomes -1.
int Number(std::string_view text) {
  const auto v = fuzz::ReferenceNumber(text);
  return v ? static_cast<std::int16_t>(static_cast<std::uint32_t>(*v) & 0xFFFF) : -1;
}

// The extra bit lets a board number serve as its own index; bit 0 is never set.
std::bitset<kLastBoard + 1> ReferenceSelection(std::string_view list) {
  std::bitset<kLastBoard + 1> selected;
  for (std::string_view item : Words(list, ';')) {
    const std::vector<std::string_view> ends = Words(item, '-');
    // Only exactly two words make a range; "5-" or "1-2-3" goes whole to Number below.
    // "1530-40000" has the end -25536, taken as 1536, and selects 1530..1536, while "10-5" selects
    // nothing.
    if (ends.size() == 2) {
      int start = Number(ends[0]);
      if (start == 0) start = 1;
      int end = Number(ends[1]);
      if (end < 0 || end > kLastBoard) end = kLastBoard;  // above 1536 as unsigned 16 bits
      for (int b = std::max(start, 1); b <= end; ++b) selected.set(static_cast<std::size_t>(b));
    } else {
      const int board = Number(item);
      if (board >= 1 && board <= kLastBoard) selected.set(static_cast<std::size_t>(board));
    }
  }
  return selected;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view list(reinterpret_cast<const char*>(data), size);
  exporting::BoardSelection selection;
  // Selects every board first, so anything the second Build failed to clear would show up.
  selection.Build("1-1536");
  selection.Build(list);  // a new list starts from nothing

  // 65537 would pass for board 1 if the number were cut to 16 bits.
  for (std::uint32_t outside : {0u, 1537u, 4096u, 65535u, 65536u, 65537u, 0xFFFFFFFFu})
    FUZZ_CHECK(!selection.IsSelected(outside));
  const std::bitset<kLastBoard + 1> expected = ReferenceSelection(list);
  int count = 0;
  for (std::uint32_t b = 1; b <= kLastBoard; ++b) {
    FUZZ_CHECK(selection.IsSelected(b) == expected.test(b));
    count += selection.IsSelected(b) ? 1 : 0;
  }
  // A board listed twice, as in "3;3", must count once.
  FUZZ_CHECK(selection.SelectedCount() == count);

  // The word helpers agree with the plain split.
  const std::vector<std::string_view> items = Words(list, ';');
  FUZZ_CHECK(exporting::WordCount(list, ';') == static_cast<int>(items.size()));
  for (std::size_t i = 0; i < items.size() && i < 64; ++i)
    FUZZ_CHECK(exporting::ExtractWords(list, ';', static_cast<int>(i) + 1, 1) == items[i]);
  // Words are numbered from 1, and asking for one past the last gives empty text.
  FUZZ_CHECK(exporting::ExtractWords(list, ';', static_cast<int>(items.size()) + 1, 1).empty());
  return 0;
}
