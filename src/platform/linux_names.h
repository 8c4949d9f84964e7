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
#include "support/cp437.h"

namespace gleaner::platform {

// Drive letter 'A'..'Z' -> host directory (an absolute path).
using DriveMap = std::map<char, std::string>;

// A directory once proved (reached through links the rule allows, found by
// its exact spelling or a walk), by the DOS spelling of its components: for
// the rest of the run one stat shows it is still that directory (the same
// device and inode), wherever the path now leads through.
struct ProvedDirectory {
  std::string path;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t checked_ns = 0;  // when it was last seen to be that directory (CLOCK_MONOTONIC)
};
using WalkCache = std::unordered_map<std::string, ProvedDirectory>;

}  // namespace gleaner::platform

namespace gleaner::platform::host_names {

std::string JoinHost(std::string_view dir, std::string_view name);

std::vector<std::string> SplitHost(std::string_view path);

// The process's current directory; nullopt (errno set) when it has none,
// for example after it was removed.
std::optional<std::string> HostCurrentDirectory();

// An absolute host directory without trailing slashes ("/" stays).
std::string CleanHostDirectory(std::string dir);

// `dir` with its symbolic links resolved, for comparing it with getcwd();
// as it is when it cannot be resolved.
std::string Canonical(const std::string& dir);

// True when `cwd` (as getcwd gives it) lies inside the host directory
// `mapping`, symbolic links in the mapping resolved.
bool InsideMapping(const std::string& cwd, const std::string& mapping);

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

bool IsDirectory(const std::string& path, int& err);

// The names in `dir` except "." and "..", in the directory's order; 0 or errno.
int ListDirectory(const std::string& dir, std::vector<std::string>& names);

// Looks for the DOS component `dos_name` in the existing host directory
// `dir`: its exact host spelling (UTF-8, then the raw CP437 bytes), else an
// ASCII case-insensitive match, the first in byte order. 0 with `host_name`
// empty when the directory has no such entry; a DOS error when the
// directory cannot be read.
int LookupEntry(const std::string& dir, std::string_view dos_name, std::string& host_name);

// A DOS name taken apart on the host.
struct Location {
  std::string dir;   // the existing host directory that holds the last component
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
  // `dir` comes from the run's proved directories unchecked (a read): a
  // file missing there is looked for once more after a checked Locate.
  bool trusted = false;
  // The directory as the stat that proved it saw it (not set when trusted
  // unchecked): its identity and owner.
  bool proved = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint32_t uid = 0;
  std::uint32_t gid = 0;
  std::uint32_t mode = 0;
  std::int64_t changed_ns = 0;  // its change stamp (st_mtim), CLOCK_REALTIME
  void Saw(const struct stat& st);
};

// A DOS name on the host: its directory resolved, its entry looked up.
struct ResolvedFile {
  std::string dir;
  std::string last;       // the DOS spelling of the name (CP437)
  std::string host_name;  // the existing entry; empty when there is none
  std::string typed;      // the host spelling typed on the Linux side; empty when none
  bool trusted = false;   // as Location::trusted
  bool Exists() const { return !host_name.empty(); }
  // The existing entry, or the name as typed, else exactly as the program spells it.
  std::string Path() const {
    return JoinHost(dir, Exists() ? host_name : !typed.empty() ? typed : cp437::ToUtf8Text(last));
  }
};

// The one walk from DOS names to host paths: the drives, the directories a
// case-insensitive walk found, and the paths typed on the Linux side.
class Resolver {
 public:
  static constexpr std::int64_t kReadTrustNs = 1'000'000'000;

  explicit Resolver(DriveMap drives) : drives_(std::move(drives)) {}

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
  // when C: can name it, else at C:'s root. Every symbolic link on the way
  // must pass host_links::MayFollow. 0, or 3 for a drive without mapping
  // and a missing directory, 5 (kAccessRefused) for a refused link, or
  // another DOS error; `loc`'s stop fields say where a failure stopped.
  //
  // A directory proved earlier in the run is checked by one stat that it is
  // still the same one; `for_reading` trusts it without that stat for up to
  // kReadTrustNs after the last check (only what is read is at stake, a
  // file missing there is looked up again, and a directory swapped for a
  // link meanwhile is checked by the rule again within that time).
  int Locate(std::string_view name, bool as_directory, Location& loc, bool for_reading = false);

  // 0, or a DOS error for the directories; a name that is a directory gives
  // kAccessRefused (a directory where a file is expected).
  int ResolveFile(std::string_view name, ResolvedFile& file);
  // ResolveFile in two steps, for a caller that tries the name as spelled
  // (file.Path() before FindEntry) first: the directories alone, then the
  // entry (the typed spelling, else LookupEntry).
  int LocateFile(std::string_view name, ResolvedFile& file, bool for_reading = false);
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
  // CheckDirectoryPath of `path`, from the longest directory above it (or
  // `path` itself) whose components passed the links rule within
  // kReadTrustNs; `seen` with `st` the followed stat of `path` when its last
  // component was looked at here.
  int CheckBelowProved(const std::string& path, Location& loc, struct stat& st, bool& seen);

  DriveMap drives_;
  WalkCache walked_;
  // Host directories whose every component passed the links rule, and when.
  std::unordered_map<std::string, std::int64_t> checked_;
  std::vector<Typed> typed_;
};

}  // namespace gleaner::platform::host_names
