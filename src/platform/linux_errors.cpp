#include "platform/linux_errors.h"

#include <cerrno>

#include "platform/file_system.h"

namespace gleaner::platform {

namespace {

// DOS codes the interface has no constant for.
constexpr int kNotSameDevice = 17;

}  // namespace

int DosError(int err, HostOp op, bool last_component) {
  if (err == 0) return dos::kOk;
  if (op == HostOp::kLock) {
    // F_OFD_SETLK reports a conflicting lock as EAGAIN or EACCES: another
    // open holds the file, and waiting can cure that.
    if (err == EAGAIN || err == EACCES) return dos::kAccessDenied;
    // No lock can be had at all here (ENOLCK, EINVAL on a file system
    // without OFD locks): opening without one would silently drop the
    // sharing the caller relies on, and no wait cures it.
    return dos::kAccessRefused;
  }
  // A file server's "try again later" at the open (a lease or oplock being
  // broken, to an O_NONBLOCK open) is a sharing conflict that passes.
  if (op == HostOp::kOpen && (err == EAGAIN || err == EWOULDBLOCK)) return dos::kAccessDenied;
  // A read refused by a file server that enforces byte-range locks itself
  // (a CIFS mount, mandatory locks): bytes another program holds locked.
  if (op == HostOp::kRead && (err == EAGAIN || err == EWOULDBLOCK || err == EACCES)) return dos::kLockViolation;
  switch (err) {
    case ENOENT: return last_component ? dos::kFileNotFound : dos::kPathNotFound;
    case ENOTDIR:
    case ENAMETOOLONG:
    case ELOOP: return dos::kPathNotFound;
    case EMFILE:
    case ENFILE: return dos::kTooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
    case ENXIO:
    case ENODEV:
      // The file system refuses, whoever else has the file open: code 5,
      // but marked so that nobody waits for it.
      return dos::kAccessRefused;
    case EBADF: return dos::kInvalidHandle;
    case ENOSPC:
    case EDQUOT: return dos::kDiskFull;
    case EEXIST: return dos::kFileExists;
    case EXDEV: return kNotSameDevice;
    default: break;
  }
  switch (op) {
    case HostOp::kSeek: return dos::kSeekError;
    case HostOp::kLookup:
    case HostOp::kOpen:
    case HostOp::kFind:
    case HostOp::kRead:
    case HostOp::kSize: return dos::kReadFault;
    default: return dos::kWriteFault;
  }
}

}  // namespace gleaner::platform
