// Waiting for the message base to change, for a run that stays and scans
// again. Abstract so that tests can drive the passes without waiting.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::platform {

// What the file system shows of a file's contents: equal stamps mean the
// file was not written, replaced or removed in between (as far as the file
// system's clock can tell).
struct FileStamp {
  bool exists = false;
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::uint64_t size = 0;
  std::int64_t modified_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

class ChangeWatch {
 public:
  virtual ~ChangeWatch() = default;

  // The stamp of the DOS file `name`; `exists` false when it cannot be
  // found or asked about.
  virtual FileStamp Stamp(std::string_view name) = 0;

  // Watches the DOS files `names` from now on, in place of any earlier set.
  // Their stamps now are what a later change is measured against. The first
  // name is the one polled where the file system sends no notice of
  // changes. A file that is replaced (renamed over, or removed and created
  // again) is still followed.
  virtual void Watch(const std::vector<std::string>& names) = 0;

  enum class Wake { kChanged, kTermination, kReload };
  // Blocks until a watched file changed since Watch (a notice from the file
  // system, or, every `interval_ms`, a stamp of the polled file that differs),
  // a termination request (SIGTERM, SIGHUP, and Ctrl-C in a run that stays)
  // or a reload request (SIGHUP in a run that stays) came in, before or
  // during the wait. Uses no processor time while nothing happens.
  virtual Wake WaitForChange(int interval_ms) = 0;
};

}  // namespace gleaner::platform
