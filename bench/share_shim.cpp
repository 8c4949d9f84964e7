// A simulated file server for the benchmark: loaded with LD_PRELOAD, it
// adds GLEANER_SHARE_DELAY_US microseconds (default 200) to every call that
// on a network share goes to the server: opens, closes, the stat family,
// reads and writes, syncs, locks, links, renames and removals, directory
// reads, for the files below GLEANER_SHARE_ROOT (all files when unset) and
// the descriptors opened there. A directory read costs one delay per 512
// entries (one reply of the server). The delay is spent waiting on the
// clock, so it shows in the wall time as a server's round trip does.
// It defines read, pread and the like itself: the hardened build's fortified
// inline wrappers of the same names would clash with them. With
// GLEANER_SHARE_REPORT set to a file, the number of delayed calls is
// appended to it at exit, to be held against strace -c.
#undef _FORTIFY_SOURCE
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdarg.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// Descriptors index on_share directly, so any number outside 0..65535 is never marked and its
// calls run without a delay.
constexpr int kMaxFd = 65536;
bool on_share[kMaxFd];
// Negative means Init has not run yet; Init replaces it with the delay in nanoseconds.
long delay_ns = -1;
char root[4096];
char cwd[4096];

// Runs its body once, on the first path check. With no variable set the delay becomes 200 * 1000 =
// 200000 ns and root stays empty. The working directory is also taken here, once, and later
// relative paths are joined to it.
void Init() {
  if (delay_ns >= 0) return;
  const char* d = std::getenv("GLEANER_SHARE_DELAY_US");
  delay_ns = (d != nullptr ? std::atol(d) : 200) * 1000;
  const char* r = std::getenv("GLEANER_SHARE_ROOT");
  std::snprintf(root, sizeof root, "%s", r != nullptr ? r : "");
  if (getcwd(cwd, sizeof cwd) == nullptr) cwd[0] = 0;
}

// Calls delayed, for GLEANER_SHARE_REPORT: each delay is one call that went
// to the server, to be held against what strace -c counts.
unsigned long delayed = 0;

void Report() {
  const char* to = std::getenv("GLEANER_SHARE_REPORT");
  if (to == nullptr || to[0] == 0) return;
  if (FILE* f = std::fopen(to, "a")) {
    std::fprintf(f, "%lu\n", delayed);
    std::fclose(f);
  }
}

void Wait() {
  if (delayed++ == 0) std::atexit(Report);
  timespec start{}, now{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  do {
    clock_gettime(CLOCK_MONOTONIC, &now);
  } while ((now.tv_sec - start.tv_sec) * 1000000000L + (now.tv_nsec - start.tv_nsec) < delay_ns);
}

// Decides by text alone: links and ".." are not resolved. An empty root accepts every path, even
// null, so that test has to come before the null check.
bool Shared(const char* path) {
  Init();
  if (root[0] == 0) return true;
  if (path == nullptr) return false;
  const std::size_t n = std::strlen(root);
  const char* full = path;
  char joined[8192];
  if (path[0] != '/') {
    std::snprintf(joined, sizeof joined, "%s/%s", cwd, path);
    full = joined;
  }
  // The character after the prefix must end the path or start a new component: with root /mnt/a,
  // both /mnt/a and /mnt/a/x match but /mnt/ab does not. The root therefore has to be given
  // without a trailing slash.
  return std::strncmp(full, root, n) == 0 && (full[n] == 0 || full[n] == '/');
}

// Needs no Init: a mark can only be set after Shared has run, so the delay is known by the time
// this returns true.
bool SharedFd(int fd) { return fd >= 0 && fd < kMaxFd && on_share[fd]; }

// A name relative to a directory descriptor: on the share where the
// descriptor is (a walk by descriptor), else by its path.
bool SharedAt(int dirfd, const char* path) {
  return path == nullptr || path[0] == 0       ? SharedFd(dirfd)
         : path[0] == '/' || dirfd == AT_FDCWD ? Shared(path)
                                               : SharedFd(dirfd);
}

// Writes false as well as true, since the system reuses descriptor numbers and a new local file
// must not inherit an old mark. A failed open passes -1, which the range test drops.
void Opened(int fd, bool shared) {
  if (fd >= 0 && fd < kMaxFd) on_share[fd] = shared;
}

// RTLD_NEXT looks past this library to the next definition of the name. Calling the function by
// its plain name would come straight back into the wrapper here. F must match the real signature,
// as the cast checks nothing.
template <typename F>
F Next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// One open directory stream on the share; a null dir marks a free slot.
struct DirCount {
  DIR* dir = nullptr;
  unsigned entries = 0;
};
DirCount dirs[64];

// Finds the slot of d, or with create takes the first free one. When all 64 are in use it returns
// null, and that stream is then read and closed without a delay.
DirCount* Counter(DIR* d, bool create) {
  for (DirCount& c : dirs)
    if (c.dir == d) return &c;
  if (!create) return nullptr;
  for (DirCount& c : dirs)
    if (c.dir == nullptr) {
      c = {d, 0};
      return &c;
    }
  return nullptr;
}

}  // namespace

// `mode`: the mode argument of an open that creates, from its variadic part
// (read in the open itself, as va_start must be).
#define OPEN_MODE(flags)                         \
  mode_t mode = 0;                               \
  if (((flags) & (O_CREAT | O_TMPFILE)) != 0) {  \
    va_list ap;                                  \
    va_start(ap, flags);                         \
    mode = static_cast<mode_t>(va_arg(ap, int)); \
    va_end(ap);                                  \
  }

extern "C" {

int open(const char* path, int flags, ...) {
  OPEN_MODE(flags);
  const bool shared = Shared(path);
  if (shared) Wait();
  const int fd = Next<int (*)(const char*, int, ...)>("open")(path, flags, mode);
  Opened(fd, shared);
  return fd;
}
int open64(const char* path, int flags, ...) {
  OPEN_MODE(flags);
  return open(path, flags, mode);
}
int openat(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags);
  const bool shared = SharedAt(dirfd, path);
  if (shared) Wait();
  const int fd = Next<int (*)(int, const char*, int, ...)>("openat")(dirfd, path, flags, mode);
  Opened(fd, shared);
  return fd;
}
int close(int fd) {
  if (SharedFd(fd)) Wait();
  Opened(fd, false);
  return Next<int (*)(int)>("close")(fd);
}
ssize_t read(int fd, void* b, size_t n) {
  if (SharedFd(fd)) Wait();
  return Next<ssize_t (*)(int, void*, size_t)>("read")(fd, b, n);
}
ssize_t write(int fd, const void* b, size_t n) {
  if (SharedFd(fd)) Wait();
  return Next<ssize_t (*)(int, const void*, size_t)>("write")(fd, b, n);
}
ssize_t pread(int fd, void* b, size_t n, off_t at) {
  if (SharedFd(fd)) Wait();
  return Next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, b, n, at);
}
ssize_t pread64(int fd, void* b, size_t n, off_t at) { return pread(fd, b, n, at); }
ssize_t pwrite(int fd, const void* b, size_t n, off_t at) {
  if (SharedFd(fd)) Wait();
  return Next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, b, n, at);
}
ssize_t pwrite64(int fd, const void* b, size_t n, off_t at) { return pwrite(fd, b, n, at); }
int fsync(int fd) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int)>("fsync")(fd);
}
int fdatasync(int fd) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int)>("fdatasync")(fd);
}
int fcntl(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  // Locks go to the server; descriptor flags do not.
  const bool lock = cmd == F_SETLK || cmd == F_SETLKW || cmd == F_GETLK || cmd == F_OFD_SETLK || cmd == F_OFD_SETLKW ||
                    cmd == F_OFD_GETLK;
  if (lock && SharedFd(fd)) Wait();
  return Next<int (*)(int, int, ...)>("fcntl")(fd, cmd, arg);
}
int fcntl64(int fd, int cmd, ...) {
  va_list ap;
  va_start(ap, cmd);
  void* arg = va_arg(ap, void*);
  va_end(ap);
  return fcntl(fd, cmd, arg);
}
int stat(const char* path, struct stat* st) {
  if (Shared(path)) Wait();
  return Next<int (*)(const char*, struct stat*)>("stat")(path, st);
}
int lstat(const char* path, struct stat* st) {
  if (Shared(path)) Wait();
  return Next<int (*)(const char*, struct stat*)>("lstat")(path, st);
}
int fstat(int fd, struct stat* st) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int, struct stat*)>("fstat")(fd, st);
}
int fstatat(int dirfd, const char* path, struct stat* st, int flags) {
  if (SharedAt(dirfd, path)) Wait();
  return Next<int (*)(int, const char*, struct stat*, int)>("fstatat")(dirfd, path, st, flags);
}
int statfs(const char* path, struct statfs* st) {
  if (Shared(path)) Wait();
  return Next<int (*)(const char*, struct statfs*)>("statfs")(path, st);
}
int statvfs(const char* path, struct statvfs* st) {
  if (Shared(path)) Wait();
  return Next<int (*)(const char*, struct statvfs*)>("statvfs")(path, st);
}
int access(const char* path, int mode) {
  if (Shared(path)) Wait();
  return Next<int (*)(const char*, int)>("access")(path, mode);
}
ssize_t readlink(const char* path, char* buf, size_t n) {
  if (Shared(path)) Wait();
  return Next<ssize_t (*)(const char*, char*, size_t)>("readlink")(path, buf, n);
}
int link(const char* from, const char* to) {
  if (Shared(to)) Wait();
  return Next<int (*)(const char*, const char*)>("link")(from, to);
}
int unlink(const char* path) {
  if (Shared(path)) Wait();
  return Next<int (*)(const char*)>("unlink")(path);
}
int rename(const char* from, const char* to) {
  if (Shared(to)) Wait();
  return Next<int (*)(const char*, const char*)>("rename")(from, to);
}
int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  if (SharedAt(fd2, to)) Wait();
  return Next<int (*)(int, const char*, int, const char*, unsigned)>("renameat2")(fd1, from, fd2, to, flags);
}
DIR* opendir(const char* path) {
  const bool shared = Shared(path);
  if (shared) Wait();
  DIR* d = Next<DIR* (*)(const char*)>("opendir")(path);
  if (d != nullptr && shared) Counter(d, true);
  return d;
}
struct dirent* readdir(DIR* d) {
  if (DirCount* c = Counter(d, false); c != nullptr && c->entries++ % 512 == 0) Wait();
  return Next<struct dirent* (*)(DIR*)>("readdir")(d);
}
struct dirent64* readdir64(DIR* d) {
  if (DirCount* c = Counter(d, false); c != nullptr && c->entries++ % 512 == 0) Wait();
  return Next<struct dirent64* (*)(DIR*)>("readdir64")(d);
}
int closedir(DIR* d) {
  if (DirCount* c = Counter(d, false); c != nullptr) {
    c->dir = nullptr;
    Wait();
  }
  return Next<int (*)(DIR*)>("closedir")(d);
}

// The fortified entry points of a hardened build's opens, and the other
// calls a walk by descriptor and a commit make: each goes to the server.
int __open_2(const char* path, int flags) { return open(path, flags); }
int __open64_2(const char* path, int flags) { return open(path, flags); }
int __openat_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int __openat64_2(int dirfd, const char* path, int flags) { return openat(dirfd, path, flags); }
int openat64(int dirfd, const char* path, int flags, ...) {
  OPEN_MODE(flags);
  return openat(dirfd, path, flags, mode);
}
int statx(int dirfd, const char* path, int flags, unsigned mask, struct statx* st) {
  if (SharedAt(dirfd, path)) Wait();
  return Next<int (*)(int, const char*, int, unsigned, struct statx*)>("statx")(dirfd, path, flags, mask, st);
}
int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  if (SharedAt(fd2, to)) Wait();
  return Next<int (*)(int, const char*, int, const char*, int)>("linkat")(fd1, from, fd2, to, flags);
}
int unlinkat(int dirfd, const char* path, int flags) {
  if (SharedAt(dirfd, path)) Wait();
  return Next<int (*)(int, const char*, int)>("unlinkat")(dirfd, path, flags);
}
ssize_t readlinkat(int dirfd, const char* path, char* buf, size_t n) {
  if (SharedAt(dirfd, path)) Wait();
  return Next<ssize_t (*)(int, const char*, char*, size_t)>("readlinkat")(dirfd, path, buf, n);
}
int fchown(int fd, uid_t uid, gid_t gid) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int, uid_t, gid_t)>("fchown")(fd, uid, gid);
}
int syncfs(int fd) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int)>("syncfs")(fd);
}
int flock(int fd, int operation) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int, int)>("flock")(fd, operation);
}
int fstatfs(int fd, struct statfs* st) {
  if (SharedFd(fd)) Wait();
  return Next<int (*)(int, struct statfs*)>("fstatfs")(fd, st);
}
DIR* fdopendir(int fd) {
  DIR* d = Next<DIR* (*)(int)>("fdopendir")(fd);
  if (d != nullptr && SharedFd(fd)) Counter(d, true);
  return d;
}
ssize_t getdents64(int fd, void* buffer, size_t n) {
  if (SharedFd(fd)) Wait();  // one reply of the server per buffer
  return Next<ssize_t (*)(int, void*, size_t)>("getdents64")(fd, buffer, n);
}
// openat2 has no libc wrapper here: it is called through syscall().
long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (long& x : a) x = va_arg(ap, long);
  va_end(ap);
  const auto real = Next<long (*)(long, ...)>("syscall");
  if (number != SYS_openat2) return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  const int dirfd = static_cast<int>(a[0]);
  const char* path = reinterpret_cast<const char*>(a[1]);
  const bool shared = SharedAt(dirfd, path);
  if (shared) Wait();
  const long fd = real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
  Opened(static_cast<int>(fd), shared);
  return fd;
}

}  // extern "C"
