// DOS path syntax, parsed without touching the disk: an optional drive "X:",
// components separated by '\' (a '/' counts as the same separator), "." and
// "..", matched without regard to the case of a..z. LinuxFileSystem resolves
// the parsed form against the host directories; FullPath is Expand.
//
// Every text here is CP437 bytes. Only a..z / A..Z are case-folded (the
// ASCII rule of file names), and nothing is ever cut to 255: a long
// path stays long, so a caller can see it and report it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace gleaner::platform::dos_path {

struct ParsedPath {
  // 'A'..'Z' when the name begins with a drive "X:" (the letter upper-cased),
  // 0 when it names no drive.
  char drive = 0;
  // The part after the drive begins with a separator: the path starts at the
  // drive's root rather than at its current directory.
  bool rooted = false;
  // The components as written, in order; empty ones ("a\\b", a leading or
  // trailing separator) are dropped; "." and ".." are kept as written.
  std::vector<std::string> components;
  // The name ends in a separator after at least one component ("d:\ezy\").
  bool trailing_separator = false;
};

bool IsSeparator(char c);
// True for 'a'..'z' and 'A'..'Z' only.
bool IsAsciiLetter(char c);

ParsedPath Parse(std::string_view name);

// "." dropped, ".." removes the component before it; a ".." with nothing
// before it is dropped (".." at the root stays at the root, as in DOS).
std::vector<std::string> Normalize(const std::vector<std::string>& components);

// a..z upper-cased, every other byte kept; never cut.
std::string UpperAscii(std::string_view s);
// Equal when equal after upper-casing a..z.
bool EqualsIgnoreAsciiCase(std::string_view a, std::string_view b);

// True when `s` holds '*' or '?'.
bool HasWildcards(std::string_view s);
// Wildcard match of a whole name, a..z case-insensitive: '*' matches any run
// of bytes (also none, also dots), '?' exactly one byte; every other byte
// itself. Applied to full (long) names, so "*.MSG" matches "1.msg" and
// "a.b.MSG" but not "1.MSGX"; "*.*" needs a dot.
bool WildcardMatch(std::string_view pattern, std::string_view name);

// DOS FExpand. `current_directory` is the current directory of the current
// drive in DOS form ("C:\SRV\BBS\EZY", or "C:\" at the root); its drive
// letter is the current drive, and every other drive's current directory is
// its root. A name without a drive gets the current drive; a relative name
// gets its drive's current directory in front; "." and ".." are resolved;
// a..z are upper-cased; a bare drive "D:" gives "D:\"; a trailing separator
// is kept as a backslash ("d:\ezy\" -> "D:\EZY\"); "" gives the current
// directory. Separators come out as '\'.
std::string Expand(std::string_view name, std::string_view current_directory);

// `components` joined by '\' after "X:\" ("C:\" for none).
std::string Compose(char drive, const std::vector<std::string>& components);

}  // namespace gleaner::platform::dos_path
