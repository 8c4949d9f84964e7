// errno as a DOS code: the one place where a system error becomes what the
// program sees.
#pragma once

namespace gleaner::platform {

// What was being done when an errno came back; it decides the DOS code of
// the errors that mean different things in different places.
enum class HostOp { kLookup, kOpen, kLock, kCreate, kErase, kLink, kFind, kRead, kWrite, kSeek, kSize, kSync, kClose };

// The DOS result of `err` (0 for 0). `last_component` says that the name
// that failed is the one the operation is about, so ENOENT is "file not
// found" (2); otherwise a directory on the way is missing (3).
int DosError(int err, HostOp op, bool last_component = true);

}  // namespace gleaner::platform
