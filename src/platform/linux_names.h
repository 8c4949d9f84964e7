// DOS names on the host: the host paths the drives map to, and the walk that
// finds each DOS component in its host directory without regard to case,
// with the cache of directories already walked.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/dos_path.h"
#include "platform/linux_links.h"
#include "platform/linux_walk.h"
#include "support/cp437.h"

namespace gleaner::platform {

// Drive letter 'A'..'Z' -> host directory (an absolute path).
using DriveMap = std::map<char, std::string>;

// The directories a run walked, by the DOS spelling of their components,
// each held by its descriptor: what is opened, made, linked and flushed in
// one goes through that descriptor, never through its path again.

}  // namespace gleaner::platform

namespace gleaner::platform::host_names {

std::string JoinHost(std::string_view dir, std::string_view name);

std::vector<std::string> SplitHost(std::string_view path);

// The process's current directory; nullopt (errno set) when it has none,
// for example after it was removed.
std::optional<std::string> HostCurrentDirectory(const LinuxCalls& calls);

// An absolute host directory without trailing slashes ("/" stays).
std::string CleanHostDirectory(const LinuxCalls& calls, std::string dir);

// `dir` with its symbolic links resolved, for comparing it with getcwd();
// as it is when it cannot be resolved.
std::string Canonical(const LinuxCalls& calls, const std::string& dir);

// True when `cwd` (as getcwd gives it) lies inside the host directory
// `mapping`, symbolic links in the mapping resolved.
bool InsideMapping(const LinuxCalls& calls, const std::string& cwd, const std::string& mapping);

// A host name as the program sees it: UTF-8 converted to CP437, the raw
// bytes when the name is not valid UTF-8.
std::string HostToDos(std::string_view host);

// A name DOS cannot hold: a character CP437 has no byte for, or a wildcard
// character. Directory searches leave it out, so that it never comes back
// to the program as a name that would act as a pattern.
bool NotDosSpellable(std::string_view host);

// A search pattern matches an entry by its DOS spelling or, where that
// differs, by its host bytes.
bool Matches(std::string_view pattern, std::string_view host, std::string_view name);

bool HasNul(std::string_view s);
bool HasAsciiLetter(std::string_view s);

// The names in `dir` except "." and "..", in the directory's order, read
// through its descriptor; 0 or errno.
int ListDirectory(const host_walk::Directory& dir, std::vector<std::string>& names);

// Looks for the DOS component `dos_name` in `dir`: its exact host spelling
// (UTF-8, then the raw CP437 bytes), else an ASCII case-insensitive match,
// the first in byte order. 0 with `host_name` empty when the directory has
// no such entry; the errno when the directory cannot be read.
int LookupEntry(const host_walk::Directory& dir, std::string_view dos_name, std::string& host_name);

// A DOS name taken apart on the host.
struct Location {
  std::string dir;  // the host path the directory that holds the last component was reached by
  // That directory, held open: what is done in it goes through it.
  host_walk::DirectoryRef directory;
  std::string last;  // the last DOS component (CP437); empty when the name is a directory
  // The host spelling of the last component typed on the Linux side, tried
  // before the DOS spelling; empty when none was typed.
  std::string last_typed;
  // Where a failed walk stopped: the host path of the component that is
  // missing (spelled as typed, else as the program spells it), unusable or
  // refused, and why: `stop_errno`, or the refusal of a link.
  std::string stop_path;
  int stop_errno = 0;
  host_links::Refusal refusal;
  // `directory` is the one the run walked before, used without a look at
  // its path (a read): a file missing there is looked for once more after
  // a checked Locate.
  bool held = false;
  // The directory as a look just now saw it (not set when held unchecked):
  // its identity and owner.
  bool proved = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
  std::int64_t changed_ns = 0;  // its change stamp (st_mtim), CLOCK_REALTIME
  void Saw(const struct stat& st);
  int fd() const { return directory->fd; }
};

// A DOS name on the host: its directory resolved, its entry looked up.
struct ResolvedFile {
  std::string dir;
  host_walk::DirectoryRef directory;
  std::string last;       // the DOS spelling of the name (CP437)
  std::string host_name;  // the existing entry; empty when there is none
  std::string typed;      // the host spelling typed on the Linux side; empty when none
  bool held = false;      // as Location::held
  bool Exists() const { return !host_name.empty(); }
  // The existing entry, or the name as typed, else exactly as the program
  // spells it: the name inside `directory`.
  std::string Name() const { return Exists() ? host_name : !typed.empty() ? typed : cp437::ToUtf8Text(last); }
  std::string Path() const { return JoinHost(dir, Name()); }
  int fd() const { return directory->fd; }
};

// The one walk from DOS names to host directories: the drives, the
// directories walked (held by descriptor), and the paths typed on the Linux
// side.
class Resolver {
 public:
  // Every call it makes goes through `calls`, which must outlive it.
  Resolver(DriveMap drives, const LinuxCalls& calls) : drives_(std::move(drives)), calls_(calls) {}

  const DriveMap& Drives() const { return drives_; }

  // `path` (CP437) was typed on the Linux side (the command line, EZY): a
  // name whose components begin with its components, matched without
  // regard to case after both are resolved against the current directory,
  // tries the typed spelling of each of them first.
  void NoteTyped(std::string_view path);

  // Resolves the directories of `name`: all its components but the last, or
  // all of them with `as_directory` or when the name itself names a
  // directory (a trailing separator, a last "." or "..", a bare drive or
  // root). "." and ".." are resolved on the name and never climb above the
  // drive's root; a relative name on C: starts at the current directory
  // when C: can name it, else at C:'s root. The directory is walked by
  // descriptor from "/" (platform/linux_walk.h): every symbolic link on the
  // way must pass host_links::MayFollow. 0, or 3 for a drive without
  // mapping and a missing directory, 5 (kAccessRefused) for a refused link,
  // or another DOS error; `loc`'s stop fields say where a failure stopped.
  //
  // A directory walked earlier in the run is held by its descriptor. One
  // stat shows whether its path still leads to it; where it does not, it is
  // walked again. `held_serves` (a read) takes the held directory without
  // that stat for up to kHeldFreshNs after its last look: it is the
  // directory the walk proved, whatever its path leads through now (no
  // check of a link is skipped), and a file missing there is looked for
  // after a checked Locate. After that time a read looks too, so that a run
  // that stays never reads on for good from a directory moved away and
  // replaced.
  static constexpr std::int64_t kHeldFreshNs = 1'000'000'000;
  int Locate(std::string_view name, bool as_directory, Location& loc, bool held_serves = false);
  // Whether a directory held, at host path `host_dir` with that device and
  // inode, was seen to be where its path leads within the last `within_ns`.
  bool ProvedWithin(const std::string& host_dir, std::uint64_t device, std::uint64_t inode,
                    std::int64_t within_ns) const;
  // Where the last Locate that failed stopped (its stop fields alone).
  const Location& LastStop() const { return last_stop_; }

  // 0, or a DOS error for the directories; a name that is a directory gives
  // kAccessRefused (a directory where a file is expected).
  int ResolveFile(std::string_view name, ResolvedFile& file);
  // ResolveFile in two steps, for a caller that tries the name as spelled
  // (file.Name() before FindEntry) first: the directories alone, then the
  // entry (the typed spelling, else LookupEntry).
  int LocateFile(std::string_view name, ResolvedFile& file, bool held_serves = false);
  int FindEntry(ResolvedFile& file);
  // The host spelling a walk tries first for the last component of `name`
  // (the typed one where it was typed); empty when `name` names a directory
  // or holds a NUL byte. No directory is asked.
  std::string LastSpelling(std::string_view name) const;

 private:
  // A component: a host name known to exist (from getcwd), or a DOS name
  // still to be looked up, with the spelling the walk tries first.
  struct Part {
    std::string text;
    bool host = false;
    std::string typed;  // the host spelling typed on the Linux side; empty when none
  };
  struct Typed {
    std::string root;
    std::vector<Part> parts;
  };
  // `name`'s starting directory and its components, "." and ".." resolved.
  int Parts(const dos_path::ParsedPath& p, std::string& root, std::vector<Part>& parts) const;
  void ApplyTyped(const std::string& root, std::vector<Part>& parts) const;
  // Locate without noting the stop.
  int Walk(std::string_view name, bool as_directory, Location& loc, bool held_serves);

  DriveMap drives_;
  const LinuxCalls& calls_;
  // A directory walked, held for the run under its DOS spelling, and when
  // it was last seen to be what its path leads to (CLOCK_MONOTONIC, ns).
  struct Held {
    host_walk::DirectoryRef directory;
    std::int64_t looked_at_ns = 0;
  };
  std::unordered_map<std::string, Held> held_;
  std::vector<Typed> typed_;
  Location last_stop_;
};

}  // namespace gleaner::platform::host_names
