// For the tests: loaded with LD_PRELOAD into a run, it holds the run at its
// first link of a stored message (a name ending in ".MSG"), once just
// before the link and, where the link fails, once just after it: each time
// it makes the file HELD_AT_LINK_SIGNAL names with ".before" or
// ".after" added, and stops the process (SIGSTOP) until the test lets it go
// on.
#undef _FORTIFY_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

namespace {

bool done = false;

bool Watched(const char* to) {
  const std::size_t n = std::strlen(to);
  return !done && n >= 4 && strcasecmp(to + n - 4, ".MSG") == 0 && std::getenv("HELD_AT_LINK_SIGNAL") != nullptr;
}

void Hold(const char* where) {
  const std::string signal_file = std::string(std::getenv("HELD_AT_LINK_SIGNAL")) + where;
  const int fd = open(signal_file.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd != -1) close(fd);
  raise(SIGSTOP);
}

template <typename Call>
int Held(const char* to, Call call) {
  if (!Watched(to)) return call();
  done = true;
  Hold(".before");
  const int rc = call();
  if (rc != 0) {
    const int err = errno;
    Hold(".after");
    errno = err;
  }
  return rc;
}

}  // namespace

extern "C" {

int linkat(int fd1, const char* from, int fd2, const char* to, int flags) {
  using Link = int (*)(int, const char*, int, const char*, int);
  return Held(to, [&] { return reinterpret_cast<Link>(dlsym(RTLD_NEXT, "linkat"))(fd1, from, fd2, to, flags); });
}

int renameat2(int fd1, const char* from, int fd2, const char* to, unsigned flags) {
  using Rename = int (*)(int, const char*, int, const char*, unsigned);
  return Held(to, [&] { return reinterpret_cast<Rename>(dlsym(RTLD_NEXT, "renameat2"))(fd1, from, fd2, to, flags); });
}

}  // extern "C"
