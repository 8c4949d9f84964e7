/*
 * Splits DOS names into a drive and components, resolves them against a current directory, and
 * compares or matches them byte by byte. Expand runs the whole chain: Parse both texts, put the
 * current directory's components in front where they apply, Normalize, Compose, then upper-case.
 * The functions share no state and work on the text alone.
 */
#include "platform/dos_path.h"

#include <cstddef>

namespace gleaner::platform::dos_path {

namespace {

char UpperChar(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

}  // namespace

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

ParsedPath Parse(std::string_view name) {
  ParsedPath p;
  std::string_view rest = name;
  // The size test comes first, so a name of one byte or none is not indexed past its end.
  if (rest.size() >= 2 && IsAsciiLetter(rest[0]) && rest[1] == ':') {
    p.drive = UpperChar(rest[0]);
    rest.remove_prefix(2);
  }
  p.rooted = !rest.empty() && IsSeparator(rest.front());
  std::size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && IsSeparator(rest[i])) ++i;
    std::size_t start = i;
    while (i < rest.size() && !IsSeparator(rest[i])) ++i;
    if (i > start) p.components.emplace_back(rest.substr(start, i - start));
  }
  // A lone "\" has no components and so counts as rooted only; having one also guarantees that
  // back() has a byte to read.
  p.trailing_separator = !p.components.empty() && IsSeparator(rest.back());
  return p;
}

std::vector<std::string> Normalize(const std::vector<std::string>& components) {
  std::vector<std::string> out;
  out.reserve(components.size());
  for (const std::string& c : components) {
    if (c == ".") continue;
    if (c == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(c);
  }
  return out;
}

std::string UpperAscii(std::string_view s) {
  std::string r(s);
  for (char& c : r) c = UpperChar(c);
  return r;
}

bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (UpperChar(a[i]) != UpperChar(b[i])) return false;
  return true;
}

bool HasWildcards(std::string_view s) { return s.find_first_of("*?") != std::string_view::npos; }

bool WildcardMatch(std::string_view pattern, std::string_view name) {
  // "*.MSG" over a directory of thousands of stored messages: one star in
  // front of plain text is a comparison of the name's end.
  if (!pattern.empty() && pattern[0] == '*' && !HasWildcards(pattern.substr(1))) {
    // For "*.MSG" the tail is ".MSG"; the size test keeps the subtraction from wrapping on a
    // shorter name.
    const std::string_view tail = pattern.substr(1);
    return name.size() >= tail.size() && EqualsIgnoreAsciiCase(name.substr(name.size() - tail.size()), tail);
  }
  // Iterative glob match with one backtrack point (the last '*'): linear in
  // practice and never recursive, so a hostile pattern cannot blow the stack.
  std::size_t p = 0, n = 0;
  // star is the last '*' met, star_n the place in the name where the run it covers ends for now.
  std::size_t star = std::string_view::npos, star_n = 0;
  while (n < name.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      star_n = n;
    } else if (p < pattern.size() && (pattern[p] == '?' || UpperChar(pattern[p]) == UpperChar(name[n]))) {
      ++p;
      ++n;
    } else if (star != std::string_view::npos) {
      // The star takes one more byte and the rest is tried again: with "a*bc" on "abbc", 'c' fails
      // at index 2, so the star covers the first 'b' and "bc" matches from there.
      p = star + 1;
      n = ++star_n;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Whatever is left besides stars needs a byte the name no longer has: "AB?" fails on "ab".
  return p == pattern.size();
}

std::string Compose(char drive, const std::vector<std::string>& components) {
  std::string out;
  out.push_back(drive == 0 ? 'C' : drive);
  out += ":\\";
  for (std::size_t i = 0; i < components.size(); ++i) {
    if (i > 0) out.push_back('\\');
    out += components[i];
  }
  return out;
}

std::string Expand(std::string_view name, std::string_view current_directory) {
  const ParsedPath cwd = Parse(current_directory);
  const char current_drive = cwd.drive != 0 ? cwd.drive : 'C';
  const ParsedPath p = Parse(name);
  const char drive = p.drive != 0 ? p.drive : current_drive;

  std::vector<std::string> all;
  if (!p.rooted && drive == current_drive) all = cwd.components;  // other drives: their root
  all.insert(all.end(), p.components.begin(), p.components.end());
  // Resolved only after joining, so a leading ".." can climb out of the current directory:
  // "..\out" in "C:\SRV\BBS" leaves SRV and out.
  const std::vector<std::string> resolved = Normalize(all);

  std::string out = UpperAscii(Compose(drive, resolved));
  // Compose already ends a bare root in a backslash, so a second one is added only after a
  // component.
  if (p.trailing_separator && !resolved.empty()) out.push_back('\\');
  return out;
}

}  // namespace gleaner::platform::dos_path
