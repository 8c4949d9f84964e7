#include "platform/linux_names.h"

#include <dirent.h>  // getdents64
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "platform/dos_path.h"
#include "platform/file_system.h"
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
std::optional<std::string> HostCurrentDirectory(const LinuxCalls& calls) {
  std::string buf(256, '\0');
  for (;;) {
    if (calls.getcwd(buf.data(), buf.size()) != nullptr) {
      buf.resize(std::strlen(buf.c_str()));
      return buf;
    }
    if (errno != ERANGE || buf.size() > (1u << 20)) return std::nullopt;
    buf.resize(buf.size() * 2);
  }
}

// An absolute host directory without trailing slashes ("/" stays).
std::string CleanHostDirectory(const LinuxCalls& calls, std::string dir) {
  if (!dir.empty() && dir.front() != '/') {
    if (auto cwd = HostCurrentDirectory(calls)) dir = JoinHost(*cwd, dir);
  }
  while (dir.size() > 1 && dir.back() == '/') dir.pop_back();
  return dir;
}

// `dir` with its symbolic links resolved, for comparing it with getcwd();
// as it is when it cannot be resolved.
std::string Canonical(const LinuxCalls& calls, const std::string& dir) {
  char* real = calls.realpath(dir.c_str());
  if (real == nullptr) return dir;
  std::string out(real);
  std::free(real);
  return out;
}

// True when `cwd` (as getcwd gives it) lies inside the host directory
// `mapping`, symbolic links in the mapping resolved.
bool InsideMapping(const LinuxCalls& calls, const std::string& cwd, const std::string& mapping) {
  const std::string root = Canonical(calls, mapping);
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

// The names in `dir` except "." and "..", in the directory's order; 0 or errno.
int ListDirectory(const host_walk::Directory& dir, std::vector<std::string>& names) {
  names.clear();
  // The directory's records read straight into a buffer through the
  // descriptor the walk holds: opendir would open it again by its path.
  if (!dir.readable) return EACCES;
  const LinuxCalls& calls = *dir.calls;
  if (calls.lseek(dir.fd, 0, SEEK_SET) != 0) return errno;
  std::vector<char> buffer(32 * 1024);
  int err = 0;
  for (;;) {
    const ssize_t n = Retrying([&] { return calls.getdents64(dir.fd, buffer.data(), buffer.size()); });
    if (n < 0) err = errno;
    if (n <= 0) break;
    // Each record: inode (8), offset (8), record length (2), type (1), the
    // NUL-terminated name; the kernel never splits one across reads.
    for (std::size_t at = 0; at + 19 < static_cast<std::size_t>(n);) {
      std::uint16_t length = 0;
      std::memcpy(&length, buffer.data() + at + 16, sizeof length);
      if (length < 20 || at + length > static_cast<std::size_t>(n)) {
        err = EIO;  // a record that does not fit: never read past it
        break;
      }
      const char* name = buffer.data() + at + 19;
      const std::string_view text(name, strnlen(name, length - 19));
      if (text != "." && text != "..") names.emplace_back(text);
      at += length;
    }
    if (err != 0) break;
  }
  return err;
}

// ---- resolution --------------------------------------------------------------

// A name with at most this many letters has its case variants asked for one
// by one; a longer one is looked for in the directory's listing.
constexpr std::size_t kMaxVariantLetters = 4;

int LookupEntry(const host_walk::Directory& dir, std::string_view dos_name, std::string& host_name) {
  host_name.clear();
  if (HasNul(dos_name)) return 0;  // no host name can hold a NUL byte
  const std::string utf8 = cp437::ToUtf8Text(dos_name);
  const std::string raw(dos_name);
  struct stat st {};
  for (const std::string* spelling : {&utf8, &raw}) {
    if (spelling == &raw && raw == utf8) break;
    if (dir.calls->fstatat(dir.fd, spelling->c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      host_name = *spelling;
      return 0;
    }
    if (errno != ENOENT) return errno;
  }
  // Without a letter a case variant is the exact spelling, already tried;
  // skipping the scan keeps names like "123" cheap in large directories.
  if (!HasAsciiLetter(dos_name)) return 0;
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
      if (dir.calls->fstatat(dir.fd, variant.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        if (host_name.empty() || variant < host_name) host_name = variant;
      } else if (errno != ENOENT) {
        return errno;
      }
    }
    return 0;
  }
  std::vector<std::string> names;
  if (int err = ListDirectory(dir, names)) return err;
  for (const std::string& n : names) {
    if (!dos_path::EqualsIgnoreAsciiCase(n, utf8) && !dos_path::EqualsIgnoreAsciiCase(n, raw)) continue;
    if (host_name.empty() || n < host_name) host_name = n;
  }
  return 0;
}

constexpr std::size_t kWalkCacheLimit = 64;

int Resolver::Parts(const dos_path::ParsedPath& p, std::string& root, std::vector<Part>& parts) const {
  parts.clear();
  const char drive = p.drive != 0 ? p.drive : 'C';
  const auto mapping = drives_.find(drive);
  if (mapping == drives_.end()) return dos::kPathNotFound;
  root = mapping->second;
  if (!p.rooted && drive == 'C') {
    // Relative on C: the process's real current directory, when C: can name
    // it, as the components below C:'s root that lead to it; outside C:'s
    // mapping the current directory is C:'s root, as CurrentDirectory says,
    // so that one directory serves both.
    std::optional<std::string> cwd = HostCurrentDirectory(calls_);
    if (!cwd) return DosError(errno, Op::kLookup, false);
    if (InsideMapping(calls_, *cwd, root)) {
      const std::string top = Canonical(calls_, root);
      const std::string_view below = top == "/" ? std::string_view(*cwd) : std::string_view(*cwd).substr(top.size());
      for (std::string& c : SplitHost(below)) parts.push_back({std::move(c), true, {}});
    }
  }
  // "." and ".." are resolved on the name, before the disk is asked (as DOS
  // and FExpand do); ".." never climbs above the drive's root, so no name
  // leaves its drive's mapping.
  for (const std::string& c : p.components) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
      continue;
    }
    parts.push_back({c, false, {}});
  }
  return dos::kOk;
}

void Resolver::NoteTyped(std::string_view path) {
  if (path.empty() || HasNul(path)) return;
  Typed t;
  if (Parts(dos_path::Parse(path), t.root, t.parts) != dos::kOk || t.parts.empty()) return;
  for (const Typed& known : typed_)
    if (known.root == t.root && known.parts.size() == t.parts.size() &&
        std::equal(known.parts.begin(), known.parts.end(), t.parts.begin(),
                   [](const Part& a, const Part& b) { return a.text == b.text; }))
      return;
  typed_.push_back(std::move(t));
}

// The longest typed path whose components begin `parts` (compared in their
// DOS form without regard to a..z case) lends them its spellings.
void Resolver::ApplyTyped(const std::string& root, std::vector<Part>& parts) const {
  const Typed* best = nullptr;
  auto dos_form = [](const Part& part) { return part.host ? HostToDos(part.text) : part.text; };
  for (const Typed& t : typed_) {
    if (t.root != root || t.parts.size() > parts.size() || (best && best->parts.size() >= t.parts.size())) continue;
    bool same = true;
    for (std::size_t i = 0; same && i < t.parts.size(); ++i)
      same = dos_path::EqualsIgnoreAsciiCase(dos_form(t.parts[i]), dos_form(parts[i]));
    if (same) best = &t;
  }
  if (best == nullptr) return;
  for (std::size_t i = 0; i < best->parts.size(); ++i) {
    if (parts[i].host) continue;  // already the host's own spelling
    const Part& t = best->parts[i];
    parts[i].typed = t.host ? t.text : cp437::ToUtf8Text(t.text);
  }
}

namespace {

// The spelling a walk tries first for `part`.
template <typename PartT>
std::string FirstSpelling(const PartT& part) {
  if (part.host) return part.text;
  return part.typed.empty() ? cp437::ToUtf8Text(part.text) : part.typed;
}

// Records where a walk stopped and gives its DOS code.
int Stop(Location& loc, const std::string& path, int err, const host_links::Refusal& refusal) {
  loc.stop_path = path;
  loc.stop_errno = err;
  loc.refusal = refusal;
  if (refusal.Refused()) return dos::kAccessRefused;
  return DosError(err, Op::kLookup, false);
}

// Records where a walk stopped and gives its DOS code.
int Stop(Location& loc, const host_walk::Stop& stop) { return Stop(loc, stop.path, stop.err, stop.refusal); }

}  // namespace

void Location::Saw(const struct stat& st) {
  proved = true;
  device = static_cast<std::uint64_t>(st.st_dev);
  inode = static_cast<std::uint64_t>(st.st_ino);
  uid = static_cast<std::uint32_t>(st.st_uid);
  gid = static_cast<std::uint32_t>(st.st_gid);
  mode = static_cast<std::uint32_t>(st.st_mode);
  changed_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
}

std::string Resolver::LastSpelling(std::string_view name) const {
  const dos_path::ParsedPath p = dos_path::Parse(name);
  if (p.components.empty() || p.trailing_separator || p.components.back() == "." || p.components.back() == "..")
    return {};
  std::string root;
  std::vector<Part> parts;
  if (Parts(p, root, parts) != dos::kOk || parts.empty()) return {};
  ApplyTyped(root, parts);
  if (HasNul(parts.back().text)) return {};
  return FirstSpelling(parts.back());
}

bool Resolver::ProvedWithin(const std::string& host_dir, std::uint64_t device, std::uint64_t inode,
                            std::int64_t within_ns) const {
  const std::int64_t now_ns = NowNs(calls_, CLOCK_MONOTONIC);
  for (const auto& [key, held] : held_) {
    const host_walk::Directory& dir = *held.directory;
    if (dir.path == host_dir && static_cast<std::uint64_t>(dir.st.st_dev) == device &&
        static_cast<std::uint64_t>(dir.st.st_ino) == inode && now_ns - held.looked_at_ns < within_ns)
      return true;
  }
  return false;
}

int Resolver::Locate(std::string_view name, bool as_directory, Location& loc, bool held_serves) {
  const int rc = Walk(name, as_directory, loc, held_serves);
  if (rc != dos::kOk) {
    last_stop_ = {};
    last_stop_.stop_path = loc.stop_path;
    last_stop_.stop_errno = loc.stop_errno;
    last_stop_.refusal = loc.refusal;
  }
  return rc;
}

int Resolver::Walk(std::string_view name, bool as_directory, Location& loc, bool held_serves) {
  loc = {};
  const dos_path::ParsedPath p = dos_path::Parse(name);
  std::string root;
  std::vector<Part> parts;
  if (int rc = Parts(p, root, parts)) {
    loc.stop_errno = errno;  // no current directory (removed meanwhile)
    return rc;
  }
  ApplyTyped(root, parts);

  const bool names_directory = as_directory || p.components.empty() || p.trailing_separator ||
                               p.components.back() == "." || p.components.back() == "..";
  if (!names_directory) {
    loc.last = parts.back().text;  // the last component is a plain name, so `parts` holds it
    loc.last_typed = parts.back().typed;
    parts.pop_back();
  }

  std::string key = root;
  bool plain = true;
  for (const Part& part : parts) {
    if (HasNul(part.text)) plain = false;
    key.push_back(part.host ? '\1' : '\0');
    key += part.text;
    key.push_back('\2');
    key += part.typed;
  }
  // The directory walked: held for the run under its spelling (a name with
  // a NUL byte is never found, and its key could read as another name's).
  const std::int64_t now_ns = NowNs(calls_, CLOCK_MONOTONIC);
  auto walked = [&](host_walk::DirectoryRef dir) {
    loc.Saw(dir->st);
    loc.dir = dir->path;
    if (plain) {
      if (held_.size() >= kWalkCacheLimit) held_.clear();  // a run uses a handful
      held_[key] = Held{dir, now_ns};
    }
    loc.directory = std::move(dir);
    return dos::kOk;
  };
  if (auto it = plain ? held_.find(key) : held_.end(); it != held_.end()) {
    const host_walk::DirectoryRef& dir = it->second.directory;
    if (held_serves && now_ns - it->second.looked_at_ns < kHeldFreshNs) {
      loc.directory = dir;
      loc.dir = dir->path;
      loc.held = true;
      return dos::kOk;
    }
    // Its path leads to it still: the held descriptor serves, and the stat
    // just made is the directory's proof. Anything else is walked again.
    struct stat st {};
    if (calls_.stat(dir->path.c_str(), &st) == 0 && st.st_dev == dir->st.st_dev && st.st_ino == dir->st.st_ino) {
      it->second.looked_at_ns = now_ns;
      loc.Saw(st);
      loc.dir = dir->path;
      loc.directory = dir;
      return dos::kOk;
    }
    held_.erase(it);
  }

  // Every component in the spelling the walk below tries first at each
  // step, opened in one go: the common case of a base whose names are
  // spelled as the configuration spells them.
  if (plain) {
    std::string exact = root;
    for (const Part& part : parts) exact = JoinHost(exact, FirstSpelling(part));
    host_walk::DirectoryRef dir;
    host_walk::Stop stop;
    if (host_walk::OpenDirectory(calls_, exact, dir, stop, true) == 0) return walked(std::move(dir));
    if (stop.refusal.Refused() || stop.err == EMFILE || stop.err == ENFILE) return Stop(loc, stop);
  }
  host_walk::DirectoryRef dir;
  host_walk::Stop stop;
  if (host_walk::OpenDirectory(calls_, root, dir, stop) != 0) return Stop(loc, stop);
  for (const Part& part : parts) {
    std::string host_name;
    if (part.host) {
      host_name = part.text;
    } else {
      struct stat st {};
      if (!part.typed.empty() && calls_.fstatat(dir->fd, part.typed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
        host_name = part.typed;
      } else {
        if (int err = LookupEntry(*dir, part.text, host_name)) {
          loc.stop_path = dir->path;  // a directory that cannot be read
          loc.stop_errno = err;
          return DosError(err, Op::kLookup, false);
        }
        if (host_name.empty()) {
          loc.stop_path = JoinHost(dir->path, FirstSpelling(part));
          loc.stop_errno = ENOENT;
          return dos::kPathNotFound;
        }
      }
    }
    host_walk::DirectoryRef next;
    if (host_walk::OpenSubdirectory(*dir, host_name, next, stop) != 0) return Stop(loc, stop);
    dir = std::move(next);
  }
  return walked(std::move(dir));
}

int Resolver::LocateFile(std::string_view name, ResolvedFile& file, bool held_serves) {
  file = {};
  Location loc;
  if (int rc = Locate(name, false, loc, held_serves)) return rc;
  file.held = loc.held;
  if (loc.last.empty()) return dos::kAccessRefused;
  file.dir = std::move(loc.dir);
  file.directory = std::move(loc.directory);
  file.last = std::move(loc.last);
  file.typed = std::move(loc.last_typed);
  return dos::kOk;
}

int Resolver::FindEntry(ResolvedFile& file) {
  file.host_name.clear();
  struct stat st {};
  if (!file.typed.empty() && calls_.fstatat(file.fd(), file.typed.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    file.host_name = file.typed;
    return dos::kOk;
  }
  if (int err = LookupEntry(*file.directory, file.last, file.host_name)) return DosError(err, Op::kLookup, false);
  return dos::kOk;
}

int Resolver::ResolveFile(std::string_view name, ResolvedFile& file) {
  if (int rc = LocateFile(name, file)) return rc;
  return FindEntry(file);
}

}  // namespace gleaner::platform::host_names
