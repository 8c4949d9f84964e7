// The walk of host paths by descriptor: each component is opened relative to
// the descriptor of the directory before it and never looked up again by
// its path, so nothing can change between a look at a component and its
// use. A component that is a symbolic link is followed only under the links
// rule (host_links::MayFollow), judged on the link in hand: its owner and
// its text are read from the link that was opened, and its target is walked
// the same way from the directory the link lies in (or from "/").
#pragma once

#include <sys/stat.h>

#include <memory>
#include <string>
#include <string_view>

#include "platform/linux_calls.h"
#include "platform/linux_links.h"

namespace gleaner::platform::host_walk {

// A directory reached by the walk: its descriptor (readable where the
// directory may be read, else one that only names it), the host path it
// was reached by (for lines and for keeping), what fstat saw of it, and
// the calls it was opened with, which whatever is done in it uses too.
struct Directory {
  const LinuxCalls* calls = &RealLinuxCalls();
  int fd = -1;
  bool readable = false;
  std::string path;
  struct stat st {};
  Directory() = default;
  ~Directory();
  Directory(const Directory&) = delete;
  Directory& operator=(const Directory&) = delete;
};
// Shared by the walk's cache and whoever is using the directory, so that a
// directory dropped from the cache stays open while it is in use.
using DirectoryRef = std::shared_ptr<const Directory>;

// Where a walk stopped: the host path of the component, and why (an errno,
// or the refusal of a link).
struct Stop {
  std::string path;
  int err = 0;
  host_links::Refusal refusal;
};

// The absolute host directory `path`, walked from "/". 0 with `out` set, or
// the errno where the walk stopped (ELOOP for a refused link), `stop` set.
// `as_spelled`: a try of one spelling before a case-insensitive walk, which
// may stop at ENOENT or ENOTDIR without naming the component, where no link
// lies on the way.
int OpenDirectory(const LinuxCalls& calls, const std::string& path, DirectoryRef& out, Stop& stop,
                  bool as_spelled = false);

// The directory `name` (one component, "." and ".." included) inside `dir`,
// through `dir`'s calls, as OpenInDirectory.
int OpenSubdirectory(const Directory& dir, const std::string& name, DirectoryRef& out, Stop& stop);

// Opens the file `name` of `dir` with `flags`: never through a final link
// with `no_link` (what is written), else following one only under the
// rule. 0 with `fd` set and `st` its fstat, or the errno (ELOOP with
// `refusal` set for a refused link).
int OpenInDirectory(const Directory& dir, const std::string& name, int flags, bool no_link, int& fd, struct stat& st,
                    host_links::Refusal& refusal);

// Whether the kernel's openat2 is used for a path without links (one call
// for the whole path); tests turn it off to walk every component the other way.
void UseOpenat2(bool use);

}  // namespace gleaner::platform::host_walk
