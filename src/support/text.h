// Short-string text helpers. Every text inside Gleaner is a std::string of
// CP437 bytes that follows the DOS short-string rules: at most 255
// characters, longer texts keep their first characters.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace gleaner {

inline constexpr std::size_t kShortStringMax = 255;

// Keeps the first `capacity` characters of `s`.
std::string Cut(std::string_view s, std::size_t capacity = kShortStringMax);
// a + b, cut to 255 characters.
std::string Join(std::string_view a, std::string_view b);

// German upper-casing of one CP437 character: a..z, ä, ö, ü; nothing else.
char UpCaseGerman(char c);
// Upper-casing of one CP437 character by the whole code page: a..z and every
// letter whose capital CP437 holds (é -> É, ç -> Ç, å -> Å, æ -> Æ, ñ -> Ñ,
// the three umlauts, σ -> Σ, φ -> Φ); nothing else (ß, â, à stay).
char UpCaseCp437(char c);
// ASCII upper-casing (a..z only) of a whole text, cut to 255.
std::string UpperAscii(std::string_view s);
// Appends c unless the text ends in it; an empty text always receives it; a
// full (255) text is left alone.
void AppendCharIfMissing(std::string& s, char c);
// Removes trailing blanks (0x20) only.
std::string TrimRight(std::string_view s);
// TrimRight, then a backslash unless empty or already there.
std::string WithTrailingBackslash(std::string_view s);

// Decimal, right-aligned with blanks to at least `width`; never cut.
std::string IntToText(std::int32_t value, std::uint8_t width);
// Bare decimal text (capacity 12 loses nothing).
std::string IntToText12(std::int32_t value);
// Last `width` characters of "0000000000" + decimal text.
std::string ZeroPadCut(std::int32_t value, std::uint8_t width);
// IntToText with width limited to 12, blanks replaced by '0'.
std::string ZeroPadKeep(std::int32_t value, std::uint8_t width);

// Reads a number text: leading blanks, optional sign, then decimal digits or
// '$' and hex digits; nothing may follow. Decimal must fit a signed 32-bit
// value, hex 32 bits (wrapping to signed). nullopt when it does not convert.
std::optional<std::int32_t> ParseNumberText(std::string_view s);

// A whole number: as ParseNumberText, but decimal digits only ("$C" is no
// number).
std::optional<std::int32_t> ParseWholeNumber(std::string_view s);

// True when `s` begins with `prefix`.
bool StartsWith(std::string_view s, std::string_view prefix);

}  // namespace gleaner
