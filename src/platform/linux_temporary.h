// A temporary file the Linux file services made for a stored message or the
// register: where it lies and how it gets its final name. Its link and its
// removal go through the descriptor of the directory walked when it was
// made, so neither resolves the directory's path again.
#pragma once

#include <string>
#include <utility>

#include "platform/linux_calls.h"
#include "platform/linux_walk.h"

namespace gleaner::platform {

class LinuxTemporary {
 public:
  enum class Kind {
    kNamed,    // a hidden ".gleaner-*.tmp" file: its name is linked to the final one
    kUnnamed,  // a file without a name (O_TMPFILE): its descriptor is linked
  };

  // A named temporary `host_name` in the directory `dir` (`dos_dir` as the caller gave it).
  LinuxTemporary(std::string dos_dir, std::string host_name, host_walk::DirectoryRef dir)
      : dos_dir_(std::move(dos_dir)), host_name_(std::move(host_name)), dir_(std::move(dir)) {}
  // An unnamed one: `fd` is its descriptor and its handle's, which the
  // temporary owns from its handle's close on. `host_name` is only the name
  // the file services call it by.
  LinuxTemporary(const LinuxCalls& calls, std::string dos_dir, std::string host_name, host_walk::DirectoryRef dir,
                 int fd)
      : dos_dir_(std::move(dos_dir)),
        host_name_(std::move(host_name)),
        dir_(std::move(dir)),
        calls_(&calls),
        fd_(fd),
        handle_open_(true) {}
  // An unnamed file lives on its descriptor until it is linked or dropped:
  // dropped here, unless its handle is still open (then the handle's close does).
  ~LinuxTemporary() {
    if (fd_ != -1 && !handle_open_) calls_->close(fd_);
  }
  LinuxTemporary(LinuxTemporary&& o) noexcept
      : dos_dir_(std::move(o.dos_dir_)),
        host_name_(std::move(o.host_name_)),
        dir_(std::move(o.dir_)),
        calls_(o.calls_),
        fd_(std::exchange(o.fd_, -1)),
        handle_open_(o.handle_open_) {}
  LinuxTemporary& operator=(LinuxTemporary&&) = delete;
  LinuxTemporary(const LinuxTemporary&) = delete;
  LinuxTemporary& operator=(const LinuxTemporary&) = delete;

  Kind kind() const { return fd_ != -1 ? Kind::kUnnamed : Kind::kNamed; }
  const std::string& dos_dir() const { return dos_dir_; }
  const std::string& host_dir() const { return dir_->path; }
  const std::string& host_name() const { return host_name_; }
  const host_walk::Directory& dir() const { return *dir_; }
  // An unnamed file's descriptor; -1 for a named one.
  int fd() const { return fd_; }
  // Whether `handle` is this unnamed file's handle, still open; its close
  // then leaves the descriptor to the temporary.
  bool TakeHandleClose(int handle) {
    if (fd_ == -1 || fd_ != handle || !handle_open_) return false;
    handle_open_ = false;
    return true;
  }

 private:
  std::string dos_dir_;
  std::string host_name_;
  host_walk::DirectoryRef dir_;
  const LinuxCalls* calls_ = nullptr;
  int fd_ = -1;
  bool handle_open_ = false;
};

}  // namespace gleaner::platform
