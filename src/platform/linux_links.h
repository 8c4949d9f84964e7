// The two rules for links on the host, in one place so that every open
// applies the same ones:
//
// - What Gleaner writes (the register and its helper name, temporary files,
//   stored messages) is never reached through a final symbolic link and must
//   be a regular file with exactly one link (OwnFileRefusal, CheckOneLink).
// - What Gleaner opens at all follows a symbolic link only when the link
//   belongs to the process's user or to root, or when the link's owner owns
//   what it points to: the rule the kernel's fs.protected_symlinks applies in
//   shared directories, applied everywhere (MayFollow), at each component
//   of the walk by descriptor (platform/linux_walk.h).
//
// A refusal carries the host path of the link or file and the reason, for
// the Linux line that explains the DOS code (5) the caller sees.
#pragma once

#include <sys/stat.h>

#include <string>

#include "platform/linux_calls.h"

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
bool MayFollow(const LinuxCalls& calls, const struct stat& link, const struct stat& target);

// The reason MayFollow gives for refusing the link at `path`.
Refusal FollowRefusal(const std::string& path, const struct stat& link, const struct stat& target);

// Why a file that is to be written, as lstat shows it, is refused: a
// symbolic link, not a regular file, or a regular file with more than one
// link. Empty `path` when it may be written.
Refusal OwnFileRefusal(const std::string& path, const struct stat& lst);

// 0 when the open file `fd` at `path` has exactly one link; else EMLINK with
// `refusal` set.
// `seen`, when given, gets the file's fstat.
int CheckOneLink(const LinuxCalls& calls, int fd, const std::string& path, Refusal& refusal,
                 struct stat* seen = nullptr);

}  // namespace gleaner::platform::host_links
