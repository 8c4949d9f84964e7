#include "platform/linux_errors.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

#include "platform/file_system.h"

namespace gleaner::platform {
namespace {

// Every branch of the mapping: each errno that has a DOS code of its own,
// in the operations where it means something else, and the fall-through
// that the operation decides.
TEST(DosError, EveryBranch) {
  struct Case {
    int err;
    HostOp op;
    bool last_component;
    int code;
  };
  const Case cases[] = {
      {0, HostOp::kOpen, true, dos::kOk},
      {0, HostOp::kLock, true, dos::kOk},
      // Locks: a conflict can be waited out, no lock at all cannot.
      {EAGAIN, HostOp::kLock, true, dos::kAccessDenied},
      {EACCES, HostOp::kLock, true, dos::kAccessDenied},
      {ENOLCK, HostOp::kLock, true, dos::kAccessRefused},
      {EINVAL, HostOp::kLock, true, dos::kAccessRefused},
      // A server's "try again later" at the open, and its refusal of a read
      // of locked bytes, are waited out; elsewhere they mean what they say.
      {EWOULDBLOCK, HostOp::kOpen, true, dos::kAccessDenied},
      {EAGAIN, HostOp::kRead, true, dos::kLockViolation},
      {EACCES, HostOp::kRead, true, dos::kLockViolation},
      {EAGAIN, HostOp::kWrite, true, dos::kWriteFault},
      // The name itself or a directory on the way.
      {ENOENT, HostOp::kOpen, true, dos::kFileNotFound},
      {ENOENT, HostOp::kOpen, false, dos::kPathNotFound},
      {ENOENT, HostOp::kLookup, false, dos::kPathNotFound},
      {ENOTDIR, HostOp::kOpen, true, dos::kPathNotFound},
      {ENAMETOOLONG, HostOp::kCreate, true, dos::kPathNotFound},
      {ELOOP, HostOp::kLookup, true, dos::kPathNotFound},
      {EMFILE, HostOp::kOpen, true, dos::kTooManyOpenFiles},
      {ENFILE, HostOp::kCreate, true, dos::kTooManyOpenFiles},
      // Refusals no wait cures, outside a lock.
      {EACCES, HostOp::kOpen, true, dos::kAccessRefused},
      {EPERM, HostOp::kErase, true, dos::kAccessRefused},
      {EROFS, HostOp::kCreate, true, dos::kAccessRefused},
      {EISDIR, HostOp::kOpen, true, dos::kAccessRefused},
      {ETXTBSY, HostOp::kOpen, true, dos::kAccessRefused},
      {ENXIO, HostOp::kOpen, true, dos::kAccessRefused},
      {ENODEV, HostOp::kOpen, true, dos::kAccessRefused},
      {EBADF, HostOp::kRead, true, dos::kInvalidHandle},
      {ENOSPC, HostOp::kWrite, true, dos::kDiskFull},
      {EDQUOT, HostOp::kWrite, true, dos::kDiskFull},
      {ENOSPC, HostOp::kCreate, true, dos::kDiskFull},
      {EEXIST, HostOp::kLink, true, dos::kFileExists},
      {EXDEV, HostOp::kLink, true, 17},  // not the same device
      // Anything else: the operation decides.
      {EMLINK, HostOp::kLink, true, dos::kWriteFault},
      {EIO, HostOp::kSeek, true, dos::kSeekError},
      {EIO, HostOp::kLookup, true, dos::kReadFault},
      {EIO, HostOp::kOpen, true, dos::kReadFault},
      {EIO, HostOp::kFind, true, dos::kReadFault},
      {EIO, HostOp::kRead, true, dos::kReadFault},
      {EIO, HostOp::kSize, true, dos::kReadFault},
      {EIO, HostOp::kCreate, true, dos::kWriteFault},
      {EIO, HostOp::kErase, true, dos::kWriteFault},
      {EIO, HostOp::kWrite, true, dos::kWriteFault},
      {EIO, HostOp::kSync, true, dos::kWriteFault},
      {EIO, HostOp::kClose, true, dos::kWriteFault},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DosError(c.err, c.op, c.last_component), c.code)
        << std::strerror(c.err) << " in operation " << static_cast<int>(c.op)
        << (c.last_component ? "" : " (on the way)");
}

}  // namespace
}  // namespace gleaner::platform
