// The two rules for links on the host, in one place so that every open
// applies the same ones:
//
// - What Gleaner writes (the register and its helper name, temporary files,
//   stored messages) is never reached through a final symbolic link and must
//   be a regular file with exactly one link (OpenOwnFile, OwnFileRefusal).
// - What Gleaner opens at all follows a symbolic link only when the link
//   belongs to the process's user or to root, or when the link's owner owns
//   what it points to: the rule the kernel's fs.protected_symlinks applies in
//   shared directories, applied everywhere (MayFollow, CheckPath).
//
// A refusal carries the host path of the link or file and the reason, for
// the Linux line that explains the DOS code (5) the caller sees.
#pragma once

#include <sys/stat.h>

#include <string>

namespace gleaner::platform::host_links {

// Why a path is refused; `path` empty when nothing was refused.
struct Refusal {
  std::string path;  // the link, or the file that has other names
  std::string why;   // for the Linux line: "symbolic link of uid 65534 to a file of uid 0: not followed"
  bool Refused() const { return !path.empty(); }
};

// The protected-symlinks rule: `link` (lstat) may be followed to `target`
// (stat) when the process's effective user owns the link, root owns it, or
// the link's owner owns the target.
bool MayFollow(const struct stat& link, const struct stat& target);

// The reason MayFollow gives for refusing the link at `path`.
Refusal FollowRefusal(const std::string& path, const struct stat& link, const struct stat& target);

// Checks every component of the absolute host `path` from "/": each one that
// is a symbolic link must pass MayFollow. `st` is the path's own stat
// (through any link). 0, or the errno of the first component that cannot
// be looked at (`at` set to its path), or ELOOP with `refusal` set.
int CheckPath(const std::string& path, struct stat& st, std::string& at, Refusal& refusal);

// Checks the last component only, for a walk whose directory above was
// checked already: as CheckPath, for one name.
int CheckComponent(const std::string& path, struct stat& st, Refusal& refusal);

// Why a file that is to be written, as lstat shows it, is refused: a
// symbolic link, not a regular file, or a regular file with more than one
// link. Empty `path` when it may be written.
Refusal OwnFileRefusal(const std::string& path, const struct stat& lst);

// Opens `path` with `flags` (a writable access) and O_NOFOLLOW | O_NONBLOCK
// | O_CLOEXEC | O_NOCTTY, then requires a regular file (on which O_NONBLOCK
// changes nothing, so it stays). The one-link check is CheckOneLink, made by the caller
// once the file's lock is held, so that a helper name another run is about
// to remove is waited out and not refused. 0 with `fd` set, or the errno
// (ELOOP for a symbolic link, EISDIR or ENXIO for what is no regular file)
// with `refusal` set where a link or file kind is the reason.
int OpenOwnFile(const std::string& path, int flags, int& fd, Refusal& refusal);

// 0 when the open file `fd` at `path` has exactly one link; else EMLINK with
// `refusal` set.
// `seen`, when given, gets the file's fstat.
int CheckOneLink(int fd, const std::string& path, Refusal& refusal, struct stat* seen = nullptr);

// Opens `path` for reading (or what `flags` say) following a final symbolic
// link only under MayFollow, and makes sure the file opened is the one the
// rule was checked for. 0 with `fd` set, the errno, or ELOOP with `refusal`.
int OpenFollowingRule(const std::string& path, int flags, int& fd, Refusal& refusal);

}  // namespace gleaner::platform::host_links
