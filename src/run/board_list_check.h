// Warnings about a board list whose items do not read as they look: the
// grammar stays as the host's setup program relies on it, but an item that
// is not a plain board number or a plain range is shown with how it was read.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/console.h"

namespace gleaner::run {

// One line per item that is not a board number 1..1536 or a range of two
// such numbers, lowest first ("1-5,7" reads as boards 1 to 1536), and a
// last line when the whole list selects no board.
std::vector<std::string> BoardListWarnings(std::string_view board_list);

// Writes `lines` at the cursor in the list area of the scan screen,
// scrolling the list area as the list does.
void ShowListWarnings(platform::Console& console, const std::vector<std::string>& lines);

}  // namespace gleaner::run
