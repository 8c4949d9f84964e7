// Code page 437, the character set of every text inside Gleaner, and its
// conversion to and from Unicode at the edges of the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gleaner::cp437 {

// The glyph a PC text screen draws for byte `b` (0x01 is a smiley, 0x1B an
// arrow); 0x00 is drawn as a blank.
char32_t Glyph(unsigned char b);
void AppendGlyphUtf8(std::string& out, unsigned char b);
// Every byte as its screen glyph, in UTF-8: nothing in the result is a control code.
std::string ToUtf8Glyphs(std::string_view cp437);
// For names and paths: bytes below 0x80 stay as they are, the rest become
// their characters.
std::string ToUtf8Text(std::string_view cp437);

// The CP437 byte for a Unicode character, if the code page has one.
std::optional<unsigned char> FromUnicode(char32_t cp);
// UTF-8 to CP437; characters without a CP437 byte become '?', or make the
// result nullopt when `replace_missing` is false. nullopt when the input is
// not valid UTF-8 (surrogate halves and code points above U+10FFFF included).
std::optional<std::string> FromUtf8(std::string_view utf8, bool replace_missing = true);

}  // namespace gleaner::cp437
