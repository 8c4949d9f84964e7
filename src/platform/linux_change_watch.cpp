#include "platform/linux_change_watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <ctime>

#include "platform/dos_path.h"

namespace gleaner::platform {

namespace {

// A file written, truncated, touched, or moved or removed itself.
constexpr std::uint32_t kFileEvents = IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_MOVE_SELF | IN_DELETE_SELF;
// A name in the directory created, renamed or removed: a file replaced.
constexpr std::uint32_t kDirectoryEvents =
    IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE | IN_CLOSE_WRITE | IN_MODIFY | IN_ONLYDIR;

}  // namespace

FileStamp HostFileStamp(const std::string& path, const LinuxCalls& calls) {
  struct stat st {};
  if (path.empty() || calls.stat(path.c_str(), &st) != 0) return {};
  return FileStamp{true, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino),
                   static_cast<std::uint64_t>(st.st_size),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

LinuxChangeWatch::LinuxChangeWatch(FileSystem& files, const Process& process, bool poll_only, const LinuxCalls& calls)
    : files_(files), process_(process), calls_(calls), poll_only_(poll_only) {}

LinuxChangeWatch::~LinuxChangeWatch() {
  if (inotify_ >= 0) calls_.close(inotify_);
}

FileStamp LinuxChangeWatch::Stamp(std::string_view name) {
  return HostFileStamp(files_.HostPathOf(name, false).path, calls_);
}

void LinuxChangeWatch::Watch(const std::vector<std::string>& names) {
  // A fresh instance drops every earlier watch at once.
  if (inotify_ >= 0) calls_.close(inotify_);
  inotify_ = poll_only_ ? -1 : calls_.inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  watched_.clear();
  for (const std::string& name : names) {
    Watched w;
    w.path = files_.HostPathOf(name, false).path;
    const std::size_t slash = w.path.find_last_of('/');
    w.directory = slash == std::string::npos ? "." : slash == 0 ? "/" : w.path.substr(0, slash);
    w.base = slash == std::string::npos ? w.path : w.path.substr(slash + 1);
    if (inotify_ >= 0 && !w.path.empty()) {
      // Where a file system refuses a watch, the interval's stamp still
      // sees the change.
      w.file_watch = calls_.inotify_add_watch(inotify_, w.path.c_str(), kFileEvents);
      w.directory_watch = calls_.inotify_add_watch(inotify_, w.directory.c_str(), kDirectoryEvents);
    }
    watched_.push_back(std::move(w));
  }
  polled_stamp_ = watched_.empty() ? FileStamp{} : HostFileStamp(watched_.front().path, calls_);
}

bool LinuxChangeWatch::DrainNotices() {
  bool changed = false;
  alignas(inotify_event) char buffer[8192];
  for (;;) {
    const ssize_t n = calls_.read(inotify_, buffer, sizeof buffer);
    if (n <= 0) break;  // EAGAIN: nothing more pending
    for (ssize_t at = 0; at < n;) {
      const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
      if (event->mask & IN_Q_OVERFLOW) {
        changed = true;  // notices were lost: better a pass too many
        continue;
      }
      for (const Watched& w : watched_) {
        if (event->wd == w.file_watch && (event->mask & kFileEvents)) changed = true;
        // The directory tells of every file in it (the register beside
        // MESSAGES.EZY too): only the watched names count.
        if (event->wd == w.directory_watch && event->len > 0 && dos_path::EqualsIgnoreAsciiCase(event->name, w.base))
          changed = true;
      }
    }
  }
  return changed;
}

ChangeWatch::Wake LinuxChangeWatch::WaitForChange(int interval_ms) {
  interval_ms = std::max(interval_ms, 1);
  // The termination signals stay blocked outside the ppoll, so one that
  // comes in after the check below is delivered inside it and ends it.
  sigset_t termination, outside;
  sigemptyset(&termination);
  sigaddset(&termination, SIGTERM);
  sigaddset(&termination, SIGHUP);
  sigaddset(&termination, SIGINT);
  sigprocmask(SIG_BLOCK, &termination, &outside);
  sigset_t inside = outside;
  sigdelset(&inside, SIGTERM);
  sigdelset(&inside, SIGHUP);
  sigdelset(&inside, SIGINT);
  auto done = [&](Wake wake) {
    sigprocmask(SIG_SETMASK, &outside, nullptr);
    return wake;
  };

  auto monotonic_ns = [&] { return NowNs(calls_, CLOCK_MONOTONIC); };
  std::int64_t next_poll = monotonic_ns() + static_cast<std::int64_t>(interval_ms) * 1000000;
  for (;;) {
    if (process_.TerminationRequest() != 0) return done(Wake::kTermination);
    if (process_.ReloadRequested()) return done(Wake::kReload);
    const std::int64_t left = std::max<std::int64_t>(next_poll - monotonic_ns(), 0);
    const timespec timeout{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd fd{inotify_, POLLIN, 0};
    const int ready = calls_.ppoll(&fd, inotify_ >= 0 ? 1 : 0, &timeout, &inside);
    if (ready < 0 && errno == EINTR) continue;  // the check above tells whether it was a request to end
    if (ready < 0 && inotify_ >= 0) {
      // A notice descriptor that cannot be waited on: the interval goes on alone.
      calls_.close(inotify_);
      inotify_ = -1;
      continue;
    }
    if (ready > 0 && DrainNotices()) return done(Wake::kChanged);
    if (monotonic_ns() >= next_poll) {
      next_poll = monotonic_ns() + static_cast<std::int64_t>(interval_ms) * 1000000;
      if (!watched_.empty()) {
        const FileStamp now = HostFileStamp(watched_.front().path, calls_);
        if (!(now == polled_stamp_)) return done(Wake::kChanged);
      }
    }
  }
}

}  // namespace gleaner::platform
