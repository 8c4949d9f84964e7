// The run lock that reaches a file server: where byte-range locks may stay
// on the machine that takes them (a FUSE mount, a network file system), two
// runs on two machines would both hold GLEANER.DUP's lock. Beside the
// register, a file made with O_CREAT|O_EXCL (atomic on every client and
// against the server) says which run holds it: host, boot, process and its
// start. A run that finds one waits for it, and removes it as left behind
// only when it names this host's boot and a process that no longer runs.
#pragma once

#include <string>

#include "platform/platform.h"

namespace gleaner::exporting {

// The warning for a directory on a FUSE mount, where other machines' locks
// and share modes never reach this program: one list row.
std::string FuseMountLine(const std::string& dir);

class RunLockFile {
 public:
  RunLockFile() = default;
  ~RunLockFile() { Release(); }
  RunLockFile(const RunLockFile&) = delete;
  RunLockFile& operator=(const RunLockFile&) = delete;

  // The lock file of the register `register_name`: GLEANER.RUN beside it.
  static std::string NameFor(const std::string& register_name);

  // Takes the lock file where the register's directory needs one (nothing
  // to do on a local disk); waits while another run holds it, with a wait
  // line naming that run's host and process (ESC gives up: false, nothing
  // held). A lock file that cannot be made or read (a read-only directory)
  // is left to the register's own open, which says what is wrong.
  bool Take(platform::Platform& p, const std::string& register_name);
  // Removes the lock file this run made, if it holds one.
  void Release();
  bool Held() const { return fs_ != nullptr; }

 private:
  platform::FileSystem* fs_ = nullptr;
  std::string name_;
};

}  // namespace gleaner::exporting
