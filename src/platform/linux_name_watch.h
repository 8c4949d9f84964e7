// The NameWatch on Linux: change notices (inotify) on one directory, on
// file systems where a notice comes for every change, whoever makes it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/file_system.h"
#include "platform/linux_calls.h"

namespace gleaner::platform {

// Whether the file system of magic number `type` (statfs f_type) is a local
// one, where every change of a directory, by any process, sends a notice.
// Network file systems (NFS, SMB, CIFS), FUSE (sshfs and others), cluster
// and overlay file systems are not: changes made by another machine, or
// below the overlay, send none there.
bool NoticesEveryChange(std::int64_t type);

// A watch of `host_dir` for the names matching the DOS pattern `pattern`
// (the last component only), or null where the file system is not one of
// NoticesEveryChange's or no watch can be set up. Its calls go through
// `calls`, which must outlive it. `proved_now`, where given, says whether
// the path was seen moments ago to lead to the directory of that device
// and inode (the walk that holds it looked just now): the watch then
// takes that for its own look at the path.
using ProvedNow = std::function<bool(dev_t device, ino_t inode)>;
std::unique_ptr<NameWatch> WatchHostNames(const std::string& host_dir, std::string_view pattern,
                                          const LinuxCalls& calls = RealLinuxCalls(), ProvedNow proved_now = {});

}  // namespace gleaner::platform
