// The NameWatch on Linux: change notices (inotify) on one directory, on
// file systems where a notice comes for every change, whoever makes it.
#pragma once

#include <cstdint>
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
// `calls`, which must outlive it.
std::unique_ptr<NameWatch> WatchHostNames(const std::string& host_dir, std::string_view pattern,
                                          const LinuxCalls& calls = RealLinuxCalls());

}  // namespace gleaner::platform
