#include "export/board_selection.h"

#include "support/text.h"

namespace gleaner::exporting {

namespace {

constexpr int kLastBoard = 1536;

// Position of the first character of word n (from 1), or npos.
std::size_t WordStart(std::string_view text, char delimiter, int n) {
  int word = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == delimiter) continue;
    if (i == 0 || text[i - 1] == delimiter) {
      if (++word == n) return i;
    }
  }
  return std::string_view::npos;
}

// One past the last character of the word that begins at `start`.
std::size_t WordEnd(std::string_view text, char delimiter, std::size_t start) {
  std::size_t i = start;
  while (i < text.size() && text[i] != delimiter) ++i;
  return i;
}

}  // namespace

int WordCount(std::string_view text, char delimiter) {
  int words = 0;
  for (std::size_t i = 0; i < text.size(); ++i)
    if (text[i] != delimiter && (i == 0 || text[i - 1] == delimiter)) ++words;
  return words;
}

std::string ExtractWords(std::string_view text, char delimiter, int n, int m) {
  if (n < 1 || m < 1) return {};
  const std::size_t first = WordStart(text, delimiter, n);
  if (first == std::string_view::npos) return {};
  std::size_t end;
  const std::size_t last = WordStart(text, delimiter, n + m - 1);
  if (last != std::string_view::npos) {
    end = WordEnd(text, delimiter, last);
  } else {
    // Fewer words than asked for: up to the last non-delimiter character.
    end = text.size();
    while (end > first && text[end - 1] == delimiter) --end;
  }
  return std::string(text.substr(first, end - first));
}

std::int16_t BoardNumber(std::string_view text) {
  const auto value = ParseNumberText(text);
  if (!value) return -1;
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(static_cast<std::uint32_t>(*value) & 0xFFFFu));
}

void BoardSelection::Build(std::string_view board_list) {
  flags_.reset();
  const int items = WordCount(board_list, ';');
  for (int i = 1; i <= items; ++i) {
    const std::string item = ExtractWords(board_list, ';', i, 1);
    if (WordCount(item, '-') == 2) {
      int start = BoardNumber(ExtractWords(item, '-', 1, 1));
      if (start == 0) start = 1;
      std::int16_t end = BoardNumber(ExtractWords(item, '-', 2, 1));
      // A negative end (or one that is no number) reads as a huge unsigned one.
      if (static_cast<std::uint16_t>(end) > kLastBoard) end = kLastBoard;
      if (start > end) continue;
      for (int b = start < 1 ? 1 : start; b <= end; ++b) flags_.set(static_cast<std::size_t>(b));
    } else {
      const int board = BoardNumber(item);
      if (board >= 1 && board <= kLastBoard) flags_.set(static_cast<std::size_t>(board));
    }
  }
}

bool BoardSelection::IsSelected(std::uint32_t board) const {
  return board >= 1 && board <= static_cast<std::uint32_t>(kLastBoard) && flags_.test(board);
}

}  // namespace gleaner::exporting
