// The system calls the Linux file services make, as one table of function
// pointers. The platform builds one table (RealLinuxCalls) and hands it by
// reference to every object that calls the system: the file system, the
// walk's directories, the name resolver. A test builds its own copy and
// replaces the calls whose failures it means to show (a refused link, a
// file system without O_TMPFILE, a full disk, an interrupted call), so that
// every fallback runs on a real disk. A call through a pointer costs no
// system call of its own.
#pragma once

#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>

namespace gleaner::platform {

struct LinuxCalls {
  // Descriptors.
  int (*openat)(int dirfd, const char* name, int flags, mode_t mode);
  // openat2(2) (through syscall: glibc has no wrapper); -1 with ENOSYS where the kernel has none.
  long (*openat2)(int dirfd, const char* name, open_how* how, std::size_t size);
  int (*close)(int fd);
  ssize_t (*read)(int fd, void* buffer, std::size_t count);
  ssize_t (*pread)(int fd, void* buffer, std::size_t count, off_t at);
  ssize_t (*pwrite)(int fd, const void* buffer, std::size_t count, off_t at);
  int (*fsync)(int fd);
  int (*syncfs)(int fd);
  // fcntl(2) with a struct flock (F_OFD_SETLK, F_OFD_GETLK): fcntl itself takes variadic arguments.
  int (*fcntl_lock)(int fd, int command, struct flock* lock);
  int (*flock)(int fd, int operation);
  int (*fchown)(int fd, uid_t uid, gid_t gid);

  // What a name or a descriptor shows.
  int (*fstat)(int fd, struct stat* st);
  int (*fstatat)(int dirfd, const char* name, struct stat* st, int flags);
  int (*stat)(const char* path, struct stat* st);
  int (*statx)(int dirfd, const char* name, int flags, unsigned mask, struct statx* st);
  int (*fstatfs)(int fd, struct statfs* st);
  int (*statfs)(const char* path, struct statfs* st);
  int (*statvfs)(const char* path, struct statvfs* st);
  int (*faccessat)(int dirfd, const char* name, int mode, int flags);
  ssize_t (*readlinkat)(int dirfd, const char* name, char* buffer, std::size_t size);
  char* (*getcwd)(char* buffer, std::size_t size);
  // realpath(3) with a buffer it allocates (free() it).
  char* (*realpath)(const char* path);

  // Directories and names.
  off_t (*lseek)(int fd, off_t offset, int whence);
  ssize_t (*getdents64)(int fd, void* buffer, std::size_t size);
  int (*linkat)(int from_dir, const char* from, int to_dir, const char* to, int flags);
  int (*renameat)(int from_dir, const char* from, int to_dir, const char* to);
  int (*renameat2)(int from_dir, const char* from, int to_dir, const char* to, unsigned flags);
  int (*unlinkat)(int dirfd, const char* name, int flags);

  // Change notices.
  int (*inotify_init1)(int flags);
  int (*inotify_add_watch)(int fd, const char* path, std::uint32_t mask);
  int (*ppoll)(pollfd* fds, nfds_t count, const timespec* timeout, const sigset_t* mask);

  // The process and the clocks.
  uid_t (*geteuid)();
  gid_t (*getegid)();
  pid_t (*getpid)();
  int (*gethostname)(char* name, std::size_t size);
  int (*kill)(pid_t pid, int signal);
  int (*clock_gettime)(clockid_t clock, timespec* now);
  int (*nanosleep)(const timespec* pause, timespec* rest);
};

// The table of the system's own calls. It never changes: whoever needs
// other calls makes a copy.
const LinuxCalls& RealLinuxCalls();

// `call()` again while it fails with EINTR (a signal arrived meanwhile);
// its last result, errno as it left it.
template <class Call>
auto Retrying(Call call) {
  auto r = call();
  while (r == -1 && errno == EINTR) r = call();
  return r;
}

// Closes `fd` with errno kept: the close of a descriptor that failed half-way
// must not hide why.
inline void CloseKeepingErrno(const LinuxCalls& calls, int fd) {
  const int saved = errno;
  calls.close(fd);
  errno = saved;
}

// Nanoseconds on `clock`, asked through the table (in user space on Linux: no system call).
inline std::int64_t NowNs(const LinuxCalls& calls, clockid_t clock) {
  timespec now{};
  calls.clock_gettime(clock, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace gleaner::platform
