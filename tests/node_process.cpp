#include "node_process.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace gleaner::testing {

namespace {

struct Request {
  char op = 0;  // 'L' lock, 'P' probe, 'S' lease, 'Q' lease state
  short type = F_UNLCK;
  off_t start = 0, len = 0;
  std::int64_t ms = 0;
};

// The descriptors the child keeps: the two ends of its pipes and its open.
constexpr int kRequests = 3, kAnswers = 4, kFile = 5;
// A child nobody speaks to for this long ends by itself, so that a test that
// dies never leaves it behind for long.
constexpr int kIdleMs = 120000;

volatile sig_atomic_t lease_breaks = 0;
void OnLeaseBreak(int) { lease_breaks = lease_breaks + 1; }

std::int64_t NowMs() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return std::int64_t{t.tv_sec} * 1000 + t.tv_nsec / 1000000;
}

bool ReadWhole(int fd, void* data, std::size_t size) {
  auto* p = static_cast<char*>(data);
  while (size > 0) {
    const ssize_t n = read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool WriteWhole(int fd, const void* data, std::size_t size) {
  const auto* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

struct NodeProcess::Answer {
  int error = EBADF;
  short type = F_UNLCK;
  off_t start = 0, length = 0;
  int breaks = 0;
  bool released = false;
};

// The child's life: the file opened, then one answer for each request until
// the test closes its end. The lease-break signal is taken only while the
// child waits for a request, so that none is missed between a look at the
// count and the wait.
void NodeProcess::Serve(const std::string& path) {
  // Only its own descriptors: a copy of another child's open would keep
  // that open's locks alive after that child ends.
  close_range(kFile, ~0U, 0);
  sigset_t lease_signal, during_wait;
  sigemptyset(&lease_signal);
  sigaddset(&lease_signal, SIGIO);
  sigprocmask(SIG_BLOCK, &lease_signal, &during_wait);
  sigdelset(&during_wait, SIGIO);
  struct sigaction on_break {};
  on_break.sa_handler = OnLeaseBreak;
  sigaction(SIGIO, &on_break, nullptr);

  Answer opened;
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
  opened.error = fd < 0 ? errno : 0;
  if (fd >= 0 && fd != kFile) {
    dup2(fd, kFile);
    close(fd);
  }
  if (!WriteWhole(kAnswers, &opened, sizeof opened)) _exit(1);

  std::int64_t release_after = 0, release_at = -1;
  bool released = false;
  for (;;) {
    if (lease_breaks > 0 && !released && release_at < 0) release_at = NowMs() + release_after;
    if (release_at >= 0 && NowMs() >= release_at) {
      released = fcntl(kFile, F_SETLEASE, F_UNLCK) == 0;
      release_at = -1;
    }
    const std::int64_t wait_ms = release_at >= 0 ? std::max<std::int64_t>(0, release_at - NowMs()) : kIdleMs;
    const timespec wait{static_cast<time_t>(wait_ms / 1000), static_cast<long>(wait_ms % 1000 * 1000000)};
    pollfd p{kRequests, POLLIN, 0};
    const int ready = ppoll(&p, 1, &wait, &during_wait);
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0 && release_at < 0) _exit(0);
    if (ready <= 0) continue;
    Request r;
    if (!ReadWhole(kRequests, &r, sizeof r)) _exit(0);
    Answer a;
    struct flock fl {};
    fl.l_type = r.type;
    fl.l_whence = SEEK_SET;
    fl.l_start = r.start;
    fl.l_len = r.len;
    switch (r.op) {
      case 'L': a.error = fcntl(kFile, F_OFD_SETLK, &fl) == 0 ? 0 : errno; break;
      case 'P':
        a.error = fcntl(kFile, F_OFD_GETLK, &fl) == 0 ? 0 : errno;
        a.type = fl.l_type;
        a.start = fl.l_start;
        a.length = fl.l_len;
        break;
      case 'S':
        a.error = fcntl(kFile, F_SETLEASE, static_cast<int>(r.type)) == 0 ? 0 : errno;
        release_after = r.ms;
        break;
      default: a.error = 0; break;
    }
    a.breaks = static_cast<int>(lease_breaks);
    a.released = released;
    if (!WriteWhole(kAnswers, &a, sizeof a)) _exit(1);
  }
}

NodeProcess::NodeProcess(const std::string& path) {
  int requests[2], answers[2];
  if (pipe2(requests, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  if (pipe2(answers, O_CLOEXEC) != 0) {
    close(requests[0]);
    close(requests[1]);
    throw std::runtime_error("pipe failed");
  }
  pid_ = fork();
  if (pid_ < 0) {
    for (int fd : {requests[0], requests[1], answers[0], answers[1]}) close(fd);
    throw std::runtime_error("fork failed");
  }
  if (pid_ == 0) {
    // Above the numbers the child keeps, then in their places.
    const int in = fcntl(requests[0], F_DUPFD, 10), out = fcntl(answers[1], F_DUPFD, 10);
    if (in < 0 || out < 0 || dup2(in, kRequests) < 0 || dup2(out, kAnswers) < 0) _exit(1);
    Serve(path);
  }
  close(requests[0]);
  close(answers[1]);
  to_child_ = requests[1];
  from_child_ = answers[0];
  Answer opened;
  pollfd p{from_child_, POLLIN, 0};
  if (poll(&p, 1, 30000) != 1 || !ReadWhole(from_child_, &opened, sizeof opened) || opened.error != 0) {
    ADD_FAILURE() << "the node could not open " << path << ": errno " << opened.error;
    End();
  }
}

NodeProcess::~NodeProcess() { End(); }

void NodeProcess::End() {
  if (pid_ <= 0) return;
  close(to_child_);  // the child ends at the end of its requests
  close(from_child_);
  to_child_ = from_child_ = -1;
  int status = 0;
  for (int i = 0; i < 500 && waitpid(pid_, &status, WNOHANG) == 0; ++i) usleep(10000);
  if (waitpid(pid_, &status, WNOHANG) == 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, &status, 0);
  }
  pid_ = -1;
}

NodeProcess::Answer NodeProcess::Ask(char op, short type, off_t start, off_t len, std::int64_t ms) {
  Answer a;
  if (pid_ <= 0) return a;
  const Request r{op, type, start, len, ms};
  pollfd p{from_child_, POLLIN, 0};
  if (!WriteWhole(to_child_, &r, sizeof r) || poll(&p, 1, 30000) != 1 || !ReadWhole(from_child_, &a, sizeof a)) {
    ADD_FAILURE() << "the node did not answer";
    End();
    return Answer{};
  }
  return a;
}

int NodeProcess::Lock(short type, off_t start, off_t len) { return Ask('L', type, start, len, 0).error; }

NodeProcess::Found NodeProcess::Probe(short type, off_t start, off_t len) {
  const Answer a = Ask('P', type, start, len, 0);
  return {a.error, a.type, a.start, a.length};
}

int NodeProcess::Lease(short type, std::chrono::milliseconds release_after) {
  return Ask('S', type, 0, 0, release_after.count()).error;
}

NodeProcess::LeaseState NodeProcess::Leased() {
  const Answer a = Ask('Q', F_UNLCK, 0, 0, 0);
  return {a.breaks, a.released};
}

}  // namespace gleaner::testing
