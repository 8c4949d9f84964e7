/*
 * Fills one constant table with the real Linux calls, for callers that reach the system through a
 * LinuxCalls. The entries are captureless lambdas matched to the table's members by position
 * alone, so their order must follow the declaration: fsync and syncfs take and return the same
 * types, and swapping them would still compile. Results and errno pass through as the system left
 * them, with no retry after EINTR and no translation to DOS codes. What realpath returns was
 * allocated by malloc, and the caller must free it.
 */
#include "platform/linux_calls.h"

#include <dirent.h>  // getdents64
#include <signal.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>

#include <cstdio>   // renameat2 (glibc, _GNU_SOURCE)
#include <cstdlib>  // realpath

namespace gleaner::platform {

namespace {

// Each entry a plain forward: lambdas rather than the functions' addresses,
// since glibc may define some (openat, pread) as inline wrappers.
constexpr LinuxCalls kReal{
    [](int dirfd, const char* name, int flags, mode_t mode) { return ::openat(dirfd, name, flags, mode); },
    [](int dirfd, const char* name, open_how* how, std::size_t size) {
      // Made by number through syscall, which reports failure as the named wrappers do, with -1
      // and errno. `size` is the size of the caller's open_how, by which the kernel tells which
      // revision of the structure it was given; a kernel that lacks the call gives ENOSYS.
      return ::syscall(SYS_openat2, dirfd, name, how, size);
    },
    [](int fd) { return ::close(fd); },
    [](int fd, void* buffer, std::size_t count) { return ::read(fd, buffer, count); },
    [](int fd, void* buffer, std::size_t count, off_t at) { return ::pread(fd, buffer, count, at); },
    [](int fd, const void* buffer, std::size_t count, off_t at) { return ::pwrite(fd, buffer, count, at); },
    [](int fd) { return ::fsync(fd); },
    [](int fd) { return ::syncfs(fd); },
    [](int fd, int command, struct flock* lock) { return ::fcntl(fd, command, lock); },
    [](int fd, int operation) { return ::flock(fd, operation); },
    [](int fd, uid_t uid, gid_t gid) { return ::fchown(fd, uid, gid); },
    [](int fd, struct stat* st) { return ::fstat(fd, st); },
    [](int dirfd, const char* name, struct stat* st, int flags) { return ::fstatat(dirfd, name, st, flags); },
    [](const char* path, struct stat* st) { return ::stat(path, st); },
    [](int dirfd, const char* name, int flags, unsigned mask, struct statx* st) {
      // `mask` only asks for fields: the stx_mask that comes back tells which of them were really
      // filled in.
      return ::statx(dirfd, name, flags, mask, st);
    },
    [](int fd, struct statfs* st) { return ::fstatfs(fd, st); },
    [](const char* path, struct statfs* st) { return ::statfs(path, st); },
    [](const char* path, struct statvfs* st) { return ::statvfs(path, st); },
    [](int dirfd, const char* name, int mode, int flags) { return ::faccessat(dirfd, name, mode, flags); },
    [](int dirfd, const char* name, char* buffer, std::size_t size) { return ::readlinkat(dirfd, name, buffer, size); },
    [](char* buffer, std::size_t size) { return ::getcwd(buffer, size); },
    [](const char* path) { return ::realpath(path, nullptr); },
    [](int fd, off_t offset, int whence) { return ::lseek(fd, offset, whence); },
    [](int fd, void* buffer, std::size_t size) { return ::getdents64(fd, buffer, size); },
    [](int from_dir, const char* from, int to_dir, const char* to, int flags) {
      // Never replaces an existing `to`, but fails with EEXIST.
      return ::linkat(from_dir, from, to_dir, to, flags);
    },
    [](int from_dir, const char* from, int to_dir, const char* to) { return ::renameat(from_dir, from, to_dir, to); },
    [](int from_dir, const char* from, int to_dir, const char* to, unsigned flags) {
      // With flags 0 this replaces an existing `to` as renameat does; RENAME_NOREPLACE makes it
      // fail with EEXIST instead, on file systems that support the flag.
      return ::renameat2(from_dir, from, to_dir, to, flags);
    },
    [](int dirfd, const char* name, int flags) { return ::unlinkat(dirfd, name, flags); },
    [](int flags) { return ::inotify_init1(flags); },
    [](int fd, const char* path, std::uint32_t mask) { return ::inotify_add_watch(fd, path, mask); },
    [](pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask) {
      // The signal mask is swapped in and out atomically with the wait, so a signal blocked until
      // then cannot slip in unnoticed just before it. A null `timeout` waits without limit.
      return ::ppoll(fds, count, timeout, mask);
    },
    [] { return ::geteuid(); },
    [] { return ::getegid(); },
    [] { return ::getpid(); },
    [](char* name, std::size_t size) { return ::gethostname(name, size); },
    [](pid_t pid, int signal) { return ::kill(pid, signal); },
    [](clockid_t clock, timespec* now) { return ::clock_gettime(clock, now); },
    [](const timespec* pause, timespec* rest) { return ::nanosleep(pause, rest); },
};

}  // namespace

// The table has static storage and is constant, so the reference stays good for the whole run and
// may be shared between threads.
const LinuxCalls& RealLinuxCalls() { return kReal; }

}  // namespace gleaner::platform
