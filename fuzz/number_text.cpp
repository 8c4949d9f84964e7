// Number texts (board numbers, task numbers, *.MSG names): the program's
// reader against the slow one, and the helpers built on it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "export/board_selection.h"
#include "ezycom/config.h"
#include "fuzz_support.h"
#include "support/text.h"

using namespace gleaner;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<std::int32_t> expected = fuzz::ReferenceNumber(text);
  FUZZ_CHECK(ParseNumberText(text) == expected);

  // A board number is the low 16 bits, signed; -1 for a text that is no number.
  const std::int16_t board = exporting::BoardNumber(text);
  FUZZ_CHECK(board == (expected ? static_cast<std::int16_t>(static_cast<std::uint32_t>(*expected) & 0xFFFF) : -1));

  // A task number is 1..250 from a decimal text: no decimal number (a valid
  // one with a '$' is hex), 0 or below gives 1, above 250 gives 250.
  const std::uint8_t task = ezycom::TaskNumberFromText(text);
  const bool decimal = expected && text.find('$') == std::string_view::npos;
  const std::int32_t want_task = !decimal || *expected <= 0 ? 1 : *expected > 250 ? 250 : *expected;
  FUZZ_CHECK(task == want_task);

  // Every value the reader gives is read back from its own decimal text.
  if (expected) {
    FUZZ_CHECK(ParseNumberText(IntToText12(*expected)) == expected);
    FUZZ_CHECK(ParseNumberText(IntToText(*expected, 12)) == expected);  // blanks in front
  }
  return 0;
}
