// Another process at work on one file as an EzyCom node is, in dosemu2 or
// through Samba: it holds the file open read-write and, on the test's word,
// locks and probes byte ranges with open-file-description locks or takes a
// lease. Its locks and its lease are its own open's: they meet every other
// open, the test's included, and go when it ends.
#pragma once

#include <fcntl.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <string>

namespace gleaner::testing {

// The first byte above what a DOS program can address, where the sharing
// mode of an open stands in dosemu2's layout, one byte a slot.
inline constexpr off_t kShareSlots = off_t{1} << 32;
enum ShareSlot : off_t {
  kSlotCompatibility = 0,
  kSlotSharing = 1,
  kSlotDeniesRead = 2,
  kSlotDeniesWrite = 3,
  kSlotReads = 4,
  kSlotWrites = 5,
};

class NodeProcess {
 public:
  // Returns once the child has `path` open read-write; a failure to open it
  // fails the test (every later request then answers EBADF).
  explicit NodeProcess(const std::string& path);
  // Ends the child, and with it its open, its locks and its lease.
  ~NodeProcess();
  NodeProcess(const NodeProcess&) = delete;
  NodeProcess& operator=(const NodeProcess&) = delete;

  // F_OFD_SETLK of `type` (F_RDLCK, F_WRLCK or F_UNLCK) over `len` bytes
  // from `start`, never waiting: 0 or the errno.
  int Lock(short type, off_t start, off_t len);
  // The 1-byte shared lock of a sharing slot, as dosemu2 sets it for an open.
  int HoldSlot(ShareSlot slot) { return Lock(F_RDLCK, kShareSlots + slot, 1); }

  // F_OFD_GETLK for a lock of `type` over the range: what another open holds
  // there that would refuse it.
  struct Found {
    int error = 0;                // the errno of the query, 0 when it answered
    short type = F_UNLCK;         // F_UNLCK: nothing in the way
    off_t start = 0, length = 0;  // the lock found
  };
  Found Probe(short type, off_t start, off_t len);

  // F_SETLEASE of `type`: 0 or the errno. When someone else's open breaks
  // the lease, the child lets it go (F_UNLCK) `release_after` later, as smbd
  // does once its client has answered the oplock break.
  int Lease(short type, std::chrono::milliseconds release_after);
  struct LeaseState {
    int breaks = 0;         // lease-break signals received
    bool released = false;  // the lease let go after a break
  };
  LeaseState Leased();

  // Ends the child now; later requests answer EBADF.
  void End();

 private:
  struct Answer;
  // The child's life, in the child.
  [[noreturn]] static void Serve(const std::string& path);
  Answer Ask(char op, short type, off_t start, off_t len, std::int64_t ms);

  pid_t pid_ = -1;
  int to_child_ = -1, from_child_ = -1;
};

}  // namespace gleaner::testing
