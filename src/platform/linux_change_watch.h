// Waiting for changes on Linux: inotify on the watched files and on their
// directories (for a file replaced or created again), and, at every
// interval, the polled file's size, modification time and identity, for
// file systems that send no notices (many network shares). The wait is a
// ppoll with SIGTERM and SIGHUP unblocked only inside it, so a request that
// comes in at any moment ends it at once and an idle wait costs nothing.
#pragma once

#include <string>
#include <vector>

#include "platform/change_watch.h"
#include "platform/file_system.h"
#include "platform/linux_calls.h"
#include "platform/process.h"

namespace gleaner::platform {

class LinuxChangeWatch final : public ChangeWatch {
 public:
  // `files` turns DOS names into host paths; `process` tells of termination
  // requests. `poll_only`: no inotify at all, only the stamp every interval.
  // Its calls go through `calls`, which must outlive it.
  LinuxChangeWatch(FileSystem& files, const Process& process, bool poll_only,
                   const LinuxCalls& calls = RealLinuxCalls());
  ~LinuxChangeWatch() override;
  LinuxChangeWatch(const LinuxChangeWatch&) = delete;
  LinuxChangeWatch& operator=(const LinuxChangeWatch&) = delete;

  FileStamp Stamp(std::string_view name) override;
  void Watch(const std::vector<std::string>& names) override;
  Wake WaitForChange(int interval_ms) override;

 private:
  struct Watched {
    std::string path;       // host path
    std::string directory;  // its directory's host path
    std::string base;       // its name in that directory
    int file_watch = -1;
    int directory_watch = -1;
  };
  // True when the pending notices name a watched file.
  bool DrainNotices();

  FileSystem& files_;
  const Process& process_;
  const LinuxCalls& calls_;
  bool poll_only_;
  int inotify_ = -1;
  std::vector<Watched> watched_;
  FileStamp polled_stamp_;
};

// The stamp of a host file (stat through symbolic links).
FileStamp HostFileStamp(const std::string& path, const LinuxCalls& calls = RealLinuxCalls());

}  // namespace gleaner::platform
