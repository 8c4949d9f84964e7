// The help screen and the scan screen.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace gleaner::run {

// "1993", or "1993-" + the year when the date is later.
std::string YearSpan(const platform::Process& process);

// The message of the help screen the help switches ask for.
inline constexpr std::string_view kHelpOrdered = "Help ordered....";

// Draws the help screen with `message` in red on row 22 and ends the program
// with exit code 1.
[[noreturn]] void ShowHelpScreen(platform::Platform& p, std::string_view ezy_version, std::string_view message);

// Draws the scan screen; leaves the cursor at column 1 of row 10, colour 7.
void DrawScanScreen(platform::Console& console, std::string_view ezy_version, std::string_view msg_base_path,
                    std::string_view output_path, std::string_view board_list);

}  // namespace gleaner::run
