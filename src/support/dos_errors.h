// German texts for DOS and runtime error codes, as the writer's failure lines
// show them.
#pragma once

#include <cstdint>
#include <string>

namespace gleaner {

// CP437 text for `code`; "Undefinierter Laufzeit-Fehler " + code for codes
// without a text of their own.
std::string DosErrorText(std::int16_t code);

}  // namespace gleaner
