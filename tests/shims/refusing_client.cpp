// A file server client that refuses what some FUSE clients of SMB servers
// refuse, for the tests: loaded with LD_PRELOAD into a run, it makes every
// hard link fail with EPERM, every rename that never replaces with EINVAL,
// every unnamed temporary with EOPNOTSUPP, the removal of a file the
// process has open with EBUSY and every change of owner with EPERM; the
// file system reports no size (0 blocks).
// Everything else goes through as it is.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>

namespace {

template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Whether one of the process's descriptors is open on the file `path`
// names (relative to `dirfd`).
bool OpenHere(int dirfd, const char* path) {
  struct stat named {};
  if (fstatat(dirfd, path, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode)) return false;
  for (int fd = 0; fd < 1024; ++fd) {
    struct stat st {};
    if (fstat(fd, &st) == 0 && st.st_dev == named.st_dev && st.st_ino == named.st_ino) return true;
  }
  return false;
}

int Refuse(int err) {
  errno = err;
  return -1;
}

// The statvfs call `name` of what `at` names, reporting a file system of no
// size at all.
template <typename At, typename Stat>
int NoSize(const char* name, At at, Stat* s) {
  const int rc = Next<int (*)(At, Stat*)>(name)(at, s);
  if (rc == 0) s->f_blocks = s->f_bfree = s->f_bavail = 0;
  return rc;
}

mode_t ModeOf(int flags, va_list args) {
  return (flags & (O_CREAT | __O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace

extern "C" {

int link(const char*, const char*) { return Refuse(EPERM); }
int fchown(int, uid_t, gid_t) { return Refuse(EPERM); }
int linkat(int, const char*, int, const char*, int) { return Refuse(EPERM); }

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  if (flags != 0) return Refuse(EINVAL);
  return Next<int (*)(int, const char*, int, const char*)>("renameat")(fd1, from, fd2, to);
}

int unlink(const char* path) {
  if (OpenHere(AT_FDCWD, path)) return Refuse(EBUSY);
  return Next<int (*)(const char*)>("unlink")(path);
}
int unlinkat(int dirfd, const char* path, int flags) {
  if ((flags & AT_REMOVEDIR) == 0 && OpenHere(dirfd, path)) return Refuse(EBUSY);
  return Next<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}

int openat(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  if ((flags & __O_TMPFILE) == __O_TMPFILE) return Refuse(EOPNOTSUPP);
  return Next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
}
int openat64(int dirfd, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = ModeOf(flags, args);
  va_end(args);
  return openat(dirfd, path, flags, mode);
}
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }

int statvfs(const char* path, struct statvfs* s) { return NoSize("statvfs", path, s); }
int fstatvfs(int fd, struct statvfs* s) { return NoSize("fstatvfs", fd, s); }
int statvfs64(const char* path, struct statvfs64* s) { return NoSize("statvfs64", path, s); }
int fstatvfs64(int fd, struct statvfs64* s) { return NoSize("fstatvfs64", fd, s); }

}  // extern "C"
