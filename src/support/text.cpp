/*
 * Builds, trims, upper-cases and parses CP437 texts under the 255-character limit. Most helpers
 * return a new string and pass it through Cut, which the trimming, padding and ASCII upper-casing
 * functions share. The two parsers report failure as nullopt, and ParseWholeNumber only screens
 * out hex before handing over to ParseNumberText.
 */
#include "support/text.h"

namespace gleaner {

std::string Cut(std::string_view s, std::size_t capacity) { return std::string(s.substr(0, capacity)); }

std::string Join(std::string_view a, std::string_view b) {
  std::string r(a);
  r.append(b);
  if (r.size() > kShortStringMax) r.resize(kShortStringMax);
  return r;
}

char UpCaseGerman(char c) {
  auto u = static_cast<unsigned char>(c);
  // Clearing bit 0x20 turns 0x61 into 0x41; the range check keeps other bytes that have this bit,
  // such as digits, unchanged.
  if (u >= 0x61 && u <= 0x7A) return static_cast<char>(u & ~0x20);
  switch (u) {
    case 0x84: return static_cast<char>(0x8E);  // ä -> Ä
    case 0x81: return static_cast<char>(0x9A);  // ü -> Ü
    case 0x94: return static_cast<char>(0x99);  // ö -> Ö
    default: return c;
  }
}

char UpCaseCp437(char c) {
  switch (static_cast<unsigned char>(c)) {
    case 0x82: return static_cast<char>(0x90);  // é -> É
    case 0x86: return static_cast<char>(0x8F);  // å -> Å
    case 0x87: return static_cast<char>(0x80);  // ç -> Ç
    case 0x91: return static_cast<char>(0x92);  // æ -> Æ
    case 0xA4: return static_cast<char>(0xA5);  // ñ -> Ñ
    case 0xE5: return static_cast<char>(0xE4);  // σ -> Σ
    case 0xED: return static_cast<char>(0xE8);  // φ -> Φ
    default: return UpCaseGerman(c);
  }
}

std::string UpperAscii(std::string_view s) {
  std::string r = Cut(s);
  for (char& c : r) {
    auto u = static_cast<unsigned char>(c);
    if (u >= 0x61 && u <= 0x7A) c = static_cast<char>(u - 0x20);
  }
  return r;
}

void AppendCharIfMissing(std::string& s, char c) {
  if (!s.empty() && s.back() == c) return;
  if (s.size() >= kShortStringMax) return;
  s.push_back(c);
}

std::string TrimRight(std::string_view s) {
  // The cut comes first, so blanks are trimmed from what is left of a long text, not from its
  // original end.
  std::string r = Cut(s);
  while (!r.empty() && r.back() == ' ') r.pop_back();
  return r;
}

std::string WithTrailingBackslash(std::string_view s) {
  std::string r = TrimRight(s);
  if (!r.empty() && r.back() != '\\' && r.size() < kShortStringMax) r.push_back('\\');
  return r;
}

std::string IntToText(std::int32_t value, std::uint8_t width) {
  std::string d = std::to_string(value);
  if (d.size() < width) d.insert(0, width - d.size(), ' ');
  return Cut(d);
}

std::string IntToText12(std::int32_t value) { return Cut(std::to_string(value), 12); }

std::string ZeroPadCut(std::int32_t value, std::uint8_t width) {
  // The text is at least 11 characters, so 5 at width 15 gives "00000000005", while 123 at width 2
  // gives "23". A sign stays behind the zeros: -5 at width 4 gives "00-5".
  std::string t = "0000000000" + std::to_string(value);
  if (width >= t.size()) return t;
  return t.substr(t.size() - width);
}

std::string ZeroPadKeep(std::int32_t value, std::uint8_t width) {
  // The longest value, "-2147483648", has 11 characters, so neither the limit of 12 nor the final
  // cut can lose a digit.
  std::string t = IntToText(value, width > 12 ? 12 : width);
  for (char& c : t)
    if (c == ' ') c = '0';
  return Cut(t, 12);
}

std::optional<std::int32_t> ParseNumberText(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  bool negative = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    negative = s[i] == '-';
    ++i;
  }
  if (i >= s.size()) return std::nullopt;
  // 64 bits wide and checked after each digit, so it stops just past the 32-bit limit, long before
  // it could overflow itself.
  std::int64_t v = 0;
  if (s[i] == '$') {
    ++i;
    if (i >= s.size()) return std::nullopt;
    for (; i < s.size(); ++i) {
      char c = s[i];
      int digit;
      if (c >= '0' && c <= '9') digit = c - '0';
      else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
      else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
      else return std::nullopt;
      v = v * 16 + digit;
      if (v > 0xFFFFFFFFLL) return std::nullopt;
    }
    auto bits = static_cast<std::uint32_t>(v);
    // Negated as unsigned, where wrapping is defined: "-$10" becomes 0xFFFFFFF0, which reads as
    // -16.
    if (negative) bits = 0u - bits;
    return static_cast<std::int32_t>(bits);
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    // Lets through one more than the largest positive value, because "-2147483648" needs it;
    // without a minus the check after the loop refuses it.
    if (v > 2147483648LL) return std::nullopt;
  }
  if (negative) v = -v;
  if (v > 2147483647LL || v < -2147483648LL) return std::nullopt;
  return static_cast<std::int32_t>(v);
}

std::optional<std::int32_t> ParseWholeNumber(std::string_view s) {
  // Looks past blanks and signs, so "-$C" is refused as well as "$C".
  const std::size_t first = s.find_first_not_of(" +-");
  if (first != std::string_view::npos && s[first] == '$') return std::nullopt;
  return ParseNumberText(s);
}

// substr shortens to what `s` holds, so a text shorter than the prefix compares unequal.
bool StartsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

}  // namespace gleaner
