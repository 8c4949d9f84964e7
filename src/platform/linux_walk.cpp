#include "platform/linux_walk.h"

#include <fcntl.h>
#include <linux/openat2.h>

#include <cerrno>
#include <utility>
#include <vector>

namespace gleaner::platform::host_walk {

namespace {

// The links a path may pass through before the walk gives up, as the kernel's own limit.
constexpr int kMaxLinks = 40;

// -1 not known yet, 0 the kernel has no openat2 (or a filter refuses it), 1 in use.
int openat2_state = -1;

// A descriptor that closes itself.
class Owned {
 public:
  Owned() : calls_(&RealLinuxCalls()), fd_(-1) {}
  Owned(const LinuxCalls& calls, int fd) : calls_(&calls), fd_(fd) {}
  ~Owned() { Reset(); }
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  Owned(Owned&& o) noexcept : calls_(o.calls_), fd_(std::exchange(o.fd_, -1)) {}
  Owned& operator=(Owned&& o) noexcept {
    if (this != &o) {
      Reset();
      calls_ = o.calls_;
      fd_ = std::exchange(o.fd_, -1);
    }
    return *this;
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void Reset() {
    if (fd_ >= 0) CloseKeepingErrno(*calls_, fd_);
    fd_ = -1;
  }

 private:
  const LinuxCalls* calls_;
  int fd_;
};

int OpenAt(const LinuxCalls& calls, int dirfd, const char* name, int flags) {
  return Retrying([&] { return calls.openat(dirfd, name, flags | O_CLOEXEC | O_NOCTTY, 0); });
}

std::string Join(std::string_view dir, std::string_view name) {
  std::string p(dir);
  if (p.empty() || p.back() != '/') p.push_back('/');
  p.append(name);
  return p;
}

std::vector<std::string> Components(std::string_view path) {
  std::vector<std::string> parts;
  std::size_t i = 0;
  while (i < path.size()) {
    while (i < path.size() && path[i] == '/') ++i;
    const std::size_t start = i;
    while (i < path.size() && path[i] != '/') ++i;
    if (i > start) parts.emplace_back(path.substr(start, i - start));
  }
  return parts;
}

// What a component was opened to: its descriptor, its fstat and the path it was reached by.
struct Opened {
  const LinuxCalls* calls = &RealLinuxCalls();
  Owned fd;
  bool readable = false;
  struct stat st {};
  std::string path;
};

int Fail(Stop& stop, const std::string& path, int err) {
  stop.path = path;
  stop.err = err;
  return err;
}

// Opens `name` in the directory `dirfd` (host path `dir_path`): as a
// directory with `want_dir`, else with `flags` (never through a final link
// with `no_link`). A link on the way is followed under the rule; `depth`
// counts the links passed.
int Resolve(const LinuxCalls& calls, int dirfd, const std::string& dir_path, const std::string& name, bool want_dir,
            int flags, bool no_link, int depth, Opened& out, Stop& stop);

// The target `text` of a link that lies in `dirfd`, walked from there (or from "/").
int ResolveTarget(const LinuxCalls& calls, int dirfd, const std::string& dir_path, const std::string& text,
                  bool want_dir, int flags, int depth, Opened& out, Stop& stop) {
  Owned root;
  int at = dirfd;
  std::string at_path = dir_path;
  if (!text.empty() && text.front() == '/') {
    root = Owned(calls, OpenAt(calls, AT_FDCWD, "/", O_PATH | O_DIRECTORY));
    if (root.get() == -1) return Fail(stop, "/", errno);
    at = root.get();
    at_path = "/";
  }
  std::vector<std::string> parts = Components(text);
  // A target that ends in a separator, or is "/" alone, names a directory.
  const bool as_dir = want_dir || text.empty() || text.back() == '/';
  if (parts.empty()) parts.push_back(".");
  Opened step;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (int err = Resolve(calls, at, at_path, parts[i], true, 0, false, depth, step, stop)) return err;
    std::string next_path = std::move(step.path);
    Owned next = std::move(step.fd);
    step = Opened{};
    root = std::move(next);
    at = root.get();
    at_path = std::move(next_path);
  }
  return Resolve(calls, at, at_path, parts.back(), as_dir, flags, false, depth, out, stop);
}

int Resolve(const LinuxCalls& calls, int dirfd, const std::string& dir_path, const std::string& name, bool want_dir,
            int flags, bool no_link, int depth, Opened& out, Stop& stop) {
  const std::string path = Join(dir_path, name);
  // A component that turns from a link into something else meanwhile is
  // opened again, a few times at most.
  for (int attempt = 0; attempt < 4; ++attempt) {
    const int open_flags = want_dir ? O_RDONLY | O_DIRECTORY | O_NONBLOCK : flags;
    int fd = OpenAt(calls, dirfd, name.c_str(), open_flags | O_NOFOLLOW);
    bool readable = fd != -1;
    if (fd == -1 && want_dir && errno == EACCES)
      fd = OpenAt(calls, dirfd, name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW);
    if (fd != -1) {
      out.calls = &calls;
      out.fd = Owned(calls, fd);
      out.readable = readable;
      out.path = path;
      if (calls.fstat(fd, &out.st) != 0) return Fail(stop, path, errno);
      return 0;
    }
    const int err = errno;
    // O_NOFOLLOW meets a link as ELOOP, or as ENOTDIR where a directory was asked for.
    if (err != ELOOP && !(want_dir && err == ENOTDIR)) return Fail(stop, path, err);
    Owned link(calls, OpenAt(calls, dirfd, name.c_str(), O_PATH | O_NOFOLLOW));
    if (link.get() == -1) return Fail(stop, path, errno);
    struct stat lst {};
    if (calls.fstat(link.get(), &lst) != 0) return Fail(stop, path, errno);
    if (!S_ISLNK(lst.st_mode)) {
      if (want_dir && !S_ISDIR(lst.st_mode)) return Fail(stop, path, ENOTDIR);
      continue;  // a link a moment ago: looked at again
    }
    if (no_link) {
      stop.refusal = host_links::OwnFileRefusal(path, lst);
      return Fail(stop, path, ELOOP);
    }
    if (depth >= kMaxLinks) return Fail(stop, path, ELOOP);
    // The text of this very link: a link's text never changes, so it is the
    // one whose owner fstat saw.
    std::string text(256, '\0');
    for (;;) {
      const ssize_t n = calls.readlinkat(link.get(), "", text.data(), text.size());
      if (n < 0) return Fail(stop, path, errno);
      if (static_cast<std::size_t>(n) < text.size()) {
        text.resize(static_cast<std::size_t>(n));
        break;
      }
      text.resize(text.size() * 2);
    }
    Opened target;
    if (int err2 = ResolveTarget(calls, dirfd, dir_path, text, want_dir, flags, depth + 1, target, stop)) return err2;
    if (!host_links::MayFollow(calls, lst, target.st)) {
      stop.refusal = host_links::FollowRefusal(path, lst, target.st);
      return Fail(stop, path, ELOOP);
    }
    out = std::move(target);
    out.path = path;
    return 0;
  }
  return Fail(stop, path, ELOOP);
}

DirectoryRef Keep(Opened& o) {
  auto dir = std::make_shared<Directory>();
  dir->calls = o.calls;
  dir->fd = o.fd.release();
  dir->readable = o.readable;
  dir->path = std::move(o.path);
  dir->st = o.st;
  return dir;
}

// The whole path in one call where no component is a link: openat2 refuses
// every link on the way, so what it opens was reached through none. 0, the
// errno of openat2, or -1 where the kernel has none.
int OpenWithoutLinks(const LinuxCalls& calls, const std::string& path, Opened& out) {
  if (openat2_state == 0) return -1;
  int err = -1;
  for (bool readable : {true, false}) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(readable ? O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC
                                                    : O_PATH | O_DIRECTORY | O_CLOEXEC);
    how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = Retrying([&] { return calls.openat2(AT_FDCWD, path.c_str(), &how, sizeof how); });
    if (fd >= 0) {
      openat2_state = 1;
      out.calls = &calls;
      out.fd = Owned(calls, static_cast<int>(fd));
      out.readable = readable;
      out.path = path;
      return calls.fstat(out.fd.get(), &out.st) == 0 ? 0 : errno;
    }
    err = errno;
    if (err == ENOSYS || (openat2_state == -1 && err == EPERM)) {
      openat2_state = 0;
      return -1;
    }
    if (err != EACCES) break;  // a link, or a stop the walk below names
  }
  return err;
}

}  // namespace

Directory::~Directory() {
  if (fd >= 0) calls->close(fd);
}

void UseOpenat2(bool use) { openat2_state = use ? -1 : 0; }

int OpenDirectory(const LinuxCalls& calls, const std::string& path, DirectoryRef& out, Stop& stop, bool as_spelled) {
  stop = {};
  Opened o;
  const int quick = OpenWithoutLinks(calls, path, o);
  if (quick == 0) {
    out = Keep(o);
    return 0;
  }
  // Missing or no directory, with no link on the way (openat2 meets a link
  // first): a caller that tries another spelling next needs no more.
  if (as_spelled && (quick == ENOENT || quick == ENOTDIR)) return Fail(stop, path, quick);
  // Component by component from "/", which shows where a walk stops and
  // follows the links the rule allows.
  Owned at(calls, OpenAt(calls, AT_FDCWD, "/", O_RDONLY | O_DIRECTORY | O_NONBLOCK));
  if (at.get() == -1) return Fail(stop, "/", errno);
  o = Opened{};
  o.calls = &calls;
  o.fd = std::move(at);
  o.readable = true;
  o.path = "/";
  if (calls.fstat(o.fd.get(), &o.st) != 0) return Fail(stop, "/", errno);
  for (const std::string& part : Components(path)) {
    Opened next;
    if (int err = Resolve(calls, o.fd.get(), o.path, part, true, 0, false, 0, next, stop)) return err;
    o = std::move(next);
  }
  out = Keep(o);
  return 0;
}

int OpenSubdirectory(const Directory& dir, const std::string& name, DirectoryRef& out, Stop& stop) {
  stop = {};
  Opened o;
  if (int err = Resolve(*dir.calls, dir.fd, dir.path, name, true, 0, false, 0, o, stop)) return err;
  out = Keep(o);
  return 0;
}

int OpenInDirectory(const Directory& dir, const std::string& name, int flags, bool no_link, int& fd, struct stat& st,
                    host_links::Refusal& refusal) {
  fd = -1;
  Opened o;
  Stop stop;
  if (int err = Resolve(*dir.calls, dir.fd, dir.path, name, false, flags, no_link, 0, o, stop)) {
    refusal = stop.refusal;
    return err;
  }
  st = o.st;
  fd = o.fd.release();
  return 0;
}

}  // namespace gleaner::platform::host_walk
