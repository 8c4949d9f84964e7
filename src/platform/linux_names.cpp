#include "platform/linux_names.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/dos_path.h"
#include "platform/linux_errors.h"
#include "support/cp437.h"

namespace gleaner::platform::host_names {

using Op = HostOp;

std::string JoinHost(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

std::vector<std::string> SplitHost(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.emplace_back(path.substr(start, i - start));
  }
  return parts;
}

// The process's current directory; nullopt (errno set) when it has none,
// for example after it was removed.
std::optional<std::string> HostCurrentDirectory() {
  std::string buf(256, '\0');
  for (;;) {
    if (getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// An absolute host directory without trailing slashes ("/" stays).
std::string CleanHostDirectory(std::string dir) {
  if (!dir.empty() && dir.front() != '/') {
    if (auto cwd = HostCurrentDirectory()) dir = JoinHost(*cwd, dir);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// `dir` with its symbolic links resolved, for comparing it with getcwd();
// as it is when it cannot be resolved.
std::string Canonical(const std::string& dir) {
  char* real = realpath(dir.c_str(), nullptr);
  if (real == nullptr) return dir;
  std::string out(real);
  std::free(real);
  return out;
}

// True when `cwd` (as getcwd gives it) lies inside the host directory
// `mapping`, symbolic links in the mapping resolved.
bool InsideMapping(const std::string& cwd, const std::string& mapping) {
  const std::string root = Canonical(mapping);
  if (root == "/") return true;
  return cwd.starts_with(root) && (cwd.size() == root.size() || cwd[root.size()] == '/');
}

// A host name as the program sees it: UTF-8 converted to CP437, the raw
// bytes when the name is not valid UTF-8.
std::string HostToDos(std::string_view host) {
  std::optional<std::string> converted = cp437::FromUtf8(host);
  return converted ? *converted : std::string(host);
}

// A name DOS cannot hold: a character CP437 has no byte for, or a wildcard
// character. Directory searches leave it out, so that it never comes back
// to the program as a name that would act as a pattern.
bool NotDosSpellable(std::string_view host) {
  if (host.find_first_of("*?") != std::string_view::npos) return true;
  return cp437::FromUtf8(host) && !cp437::FromUtf8(host, false);
}

// A search pattern matches an entry by its DOS spelling or, where that
// differs, by its host bytes.
bool Matches(std::string_view pattern, std::string_view host, std::string_view name) {
  return dos_path::WildcardMatch(pattern, name) || (name != host && dos_path::WildcardMatch(pattern, host));
}

bool HasNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

bool HasAsciiLetter(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return dos_path::IsAsciiLetter(c); });
}

bool IsDirectory(const std::string& path, int& err) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    err = errno;
    return false;
  }
  err = S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
  return err == 0;
}

// The names in `dir` except "." and "..", in the directory's order; 0 or errno.
int ListDirectory(const std::string& dir, std::vector<std::string>& names) {
  names.clear();
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return errno;
  int err = 0;
  for (;;) {
    errno = 0;
    dirent* e = readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    std::string_view n = e->d_name;
    if (n == "." || n == "..") continue;
    names.emplace_back(n);
  }
  closedir(d);
  return err;
}

// ---- resolution --------------------------------------------------------------

// A name with at most this many letters has its case variants asked for one
// by one; a longer one is looked for in the directory's listing.
constexpr std::size_t kMaxVariantLetters = 4;

int LookupEntry(const std::string& dir, std::string_view dos_name, std::string& host_name) {
  host_name.clear();
  if (HasNul(dos_name)) return dos::kOk;  // no host name can hold a NUL byte
  const std::string utf8 = cp437::ToUtf8Text(dos_name);
  const std::string raw(dos_name);
  struct stat st {};
  for (const std::string* spelling : {&utf8, &raw}) {
    if (spelling == &raw && raw == utf8) break;
    if (lstat(JoinHost(dir, *spelling).c_str(), &st) == 0) {
      host_name = *spelling;
      return dos::kOk;
    }
    if (errno != ENOENT) return DosError(errno, Op::kLookup, false);
  }
  // Without a letter a case variant is the exact spelling, already tried;
  // skipping the scan keeps names like "123" cheap in large directories.
  if (!HasAsciiLetter(dos_name)) return dos::kOk;
  // A name with few letters ("123.MSG") has few case variants: asking for
  // each is cheaper than reading a directory of thousands of stored messages.
  std::vector<std::size_t> letters;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const char c = utf8[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) letters.push_back(i);
  }
  if (letters.size() <= kMaxVariantLetters && raw == utf8) {
    for (std::size_t mask = 1; mask < (std::size_t{1} << letters.size()); ++mask) {
      std::string variant = utf8;
      for (std::size_t b = 0; b < letters.size(); ++b)
        if (mask & (std::size_t{1} << b)) variant[letters[b]] ^= 0x20;
      if (lstat(JoinHost(dir, variant).c_str(), &st) == 0) {
        if (host_name.empty() || variant < host_name) host_name = variant;
      } else if (errno != ENOENT) {
        return DosError(errno, Op::kLookup, false);
      }
    }
    return dos::kOk;
  }
  std::vector<std::string> names;
  if (int err = ListDirectory(dir, names)) return DosError(err, Op::kLookup, false);
  for (const std::string& n : names) {
    if (!dos_path::EqualsIgnoreAsciiCase(n, utf8) && !dos_path::EqualsIgnoreAsciiCase(n, raw)) continue;
    if (host_name.empty() || n < host_name) host_name = n;
  }
  return dos::kOk;
}

constexpr std::size_t kWalkCacheLimit = 64;

// Resolves the directories of `name`: all its components but the last, or
// all of them with `as_directory` or when the name itself names a directory
// (a trailing separator, a last "." or "..", a bare drive or root). 0, or 3
// for a drive without mapping and a missing directory, or another DOS error.
int Locate(const DriveMap& drives, WalkCache& walked, std::string_view name, bool as_directory, Location& loc) {
  loc = {};
  const dos_path::ParsedPath p = dos_path::Parse(name);
  const char drive = p.drive != 0 ? p.drive : 'C';
  const auto mapping = drives.find(drive);
  if (mapping == drives.end()) return dos::kPathNotFound;

  // A component is either a host name known to exist (from getcwd) or a DOS
  // name still to be looked up.
  struct Part {
    std::string text;
    bool host = false;
  };
  std::vector<Part> parts;
  std::string root;
  if (!p.rooted && drive == 'C') {
    // Relative on C: the process's real current directory, when C: can name
    // it; outside C:'s mapping the current directory is C:'s root, as
    // CurrentDirectory says, so that one directory serves both.
    std::optional<std::string> cwd = HostCurrentDirectory();
    if (!cwd) return DosError(errno, Op::kLookup, false);
    if (InsideMapping(*cwd, mapping->second)) {
      root.assign(1, '/');  // not = "/": g++ 12 warns falsely (-Wrestrict) on that here
      for (std::string& c : SplitHost(*cwd)) parts.push_back({std::move(c), true});
    } else {
      root = mapping->second;
    }
  } else {
    root = mapping->second;
  }

  // "." and ".." are resolved on the name, before the disk is asked (as DOS
  // and FExpand do); ".." never climbs above the root.
  for (const std::string& c : p.components) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back({c, false});
  }
  const bool names_directory = as_directory || p.components.empty() || p.trailing_separator ||
                               p.components.back() == "." || p.components.back() == "..";
  if (!names_directory) {
    loc.last = parts.back().text;  // the last component is a plain name, so `parts` holds it
    parts.pop_back();
  }

  int err = 0;
  // Every component in its exact spelling, the first thing the walk below
  // tries at each step, asked for in one go: the common case of a base
  // whose names are spelled as the configuration spells them.
  std::string exact = root;
  bool plain = true;
  for (const Part& part : parts) {
    if (HasNul(part.text)) plain = false;
    exact = JoinHost(exact, part.host ? part.text : cp437::ToUtf8Text(part.text));
  }
  if (plain && IsDirectory(exact, err)) {
    loc.dir = std::move(exact);
    return dos::kOk;
  }
  std::string key = root;
  for (const Part& part : parts) {
    key.push_back(part.host ? '\1' : '\0');
    key += part.text;
  }
  // The directory an earlier walk found for the same DOS spelling, while it
  // is still one: an output path the program upper-cases on a lower-case
  // disk would otherwise be walked several times for every stored message.
  // (A name with a NUL byte is never found, and its key could read as
  // another name's.)
  if (auto it = plain ? walked.find(key) : walked.end(); it != walked.end()) {
    if (IsDirectory(it->second, err)) {
      loc.dir = it->second;
      return dos::kOk;
    }
    walked.erase(it);
  }
  if (!IsDirectory(root, err)) return DosError(err, Op::kLookup, false);
  std::string dir = root;
  for (const Part& part : parts) {
    std::string host_name = part.text;
    if (!part.host) {
      if (int rc = LookupEntry(dir, part.text, host_name)) return rc;
      if (host_name.empty()) return dos::kPathNotFound;
    }
    dir = JoinHost(dir, host_name);
    if (!IsDirectory(dir, err)) return DosError(err, Op::kLookup, false);
  }
  if (walked.size() >= kWalkCacheLimit) walked.clear();  // a run uses a handful
  if (plain) walked.emplace(std::move(key), dir);
  loc.dir = std::move(dir);
  return dos::kOk;
}

// 0, or a DOS error for the directories; a name that is a directory gives
// kAccessRefused (a directory where a file is expected).
int ResolveFile(const DriveMap& drives, WalkCache& walked, std::string_view name, ResolvedFile& file) {
  file = {};
  Location loc;
  if (int rc = Locate(drives, walked, name, false, loc)) return rc;
  if (loc.last.empty()) return dos::kAccessRefused;
  file.dir = std::move(loc.dir);
  file.last = std::move(loc.last);
  return LookupEntry(file.dir, file.last, file.host_name);
}

}  // namespace gleaner::platform::host_names
