// The child processes of the benchmark: the timed run, the run counted
// under strace, the run on a pseudo-terminal. They start through the tests'
// one fork and exec (tests/child_process.h), so a child is set up the same
// way in both; the timing and the peak memory are the benchmark's own.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "bench.h"
#include "child_process.h"

// Starts one child at a time, waits for it to end and returns what was measured. Environment
// prepares the variables; Run gives wall time, peak memory and status, and CountCalls sends the
// same command through Run with strace in front and reads its summary back. RunOnTerminal does its
// own waiting, because it must read the output while the child runs. FuseOverItself puts a bindfs
// mount over a directory and takes it off again.
extern char** environ;

namespace gleaner::bench {

using Clock = std::chrono::steady_clock;

std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view s = *e;
    const std::size_t eq = s.find('=');
    if (eq != std::string_view::npos) env.emplace(std::string(s.substr(0, eq)), std::string(s.substr(eq + 1)));
  }
  // Assignment lets `extra` replace inherited variables, where the emplace above keeps the first
  // of two equal names.
  for (const auto& [k, v] : extra) env[k] = v;
  return env;
}

// The benchmark keeps its own memory small, because a child's ru_maxrss
// starts from the image it was forked from.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& cwd, int out_fd, int err_fd) {
  // Built before the clock starts, so preparing the arguments is not timed.
  testing::ExecArrays exec(argv, env);
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  testing::ChildSetup setup;
  setup.in = in_fd;
  setup.out = out_fd;
  setup.err = err_fd;
  setup.cwd = cwd;
  RunResult r;
  const auto start = Clock::now();
  const pid_t pid = testing::StartChild(exec, setup);
  rusage ru{};
  int status = 0;
  // wait4 reports the usage of this one child; RUSAGE_CHILDREN would give the largest peak of all
  // children so far. A signal only restarts the wait.
  while (wait4(pid, &status, 0, &ru) == -1 && errno == EINTR) {
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.max_rss_kib = ru.ru_maxrss;
  // The raw wait status, to be taken apart with WIFEXITED and its kin.
  r.status = status;
  close(in_fd);
  return r;
}

Calls CountCalls(const Options& o, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& cwd, const std::string& out_file) {
  // "--" ends strace's own options, so those of the traced command are left to it.
  std::vector<std::string> traced{o.strace, "-f", "-c", "-o", out_file, "--"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Run(traced, env, cwd, null_fd, null_fd);
  close(null_fd);
  Calls calls;
  std::ifstream in(out_file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> t;
    for (std::string w; f >> w;) t.push_back(w);
    // Keeps rows such as "45.00 0.001 10 120 openat", with the count in the fourth column and the
    // name last, after an optional error count. Heading and rules do not start with a digit; the
    // "total" row would make Total count everything twice.
    if (t.size() < 5 || t.back() == "total" || !std::isdigit(static_cast<unsigned char>(t[0][0]))) continue;
    calls[t.back()] = std::stoull(t[3]);
  }
  return calls;
}

std::uint64_t Total(const Calls& c) {
  std::uint64_t t = 0;
  for (const auto& [k, v] : c) t += v;
  return t;
}

TerminalResult RunOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             const std::string& cwd) {
  TerminalResult t;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  testing::ExecArrays exec(argv, env);
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  testing::ChildSetup setup;
  setup.in = in_fd;
  setup.out = slave;
  setup.err = slave;
  setup.close = {master};
  setup.cwd = cwd;
  const auto start = Clock::now();
  const pid_t pid = testing::StartChild(exec, setup);
  // The parent's copy must go, or the read below would never fail and the loop would wait forever
  // after the child's exit.
  close(slave);
  std::vector<char> buf(1 << 16);
  // Reading on keeps the terminal's buffer from filling up, which would block the child.
  for (;;) {
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n > 0) {
      t.bytes += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    break;  // EIO: the child closed its side
  }
  int status = 0;
  waitpid(pid, &status, 0);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.status = status;
  close(master);
  close(in_fd);
  return t;
}

FuseOverItself::FuseOverItself(std::string dir) : dir_(std::move(dir)) {
  // Without root or bindfs nothing is mounted, and Unmount then has nothing to do.
  if (geteuid() != 0 || std::system("command -v bindfs >/dev/null 2>&1") != 0) return;
  const std::string command = "bindfs '" + dir_ + "' '" + dir_ + "'";
  mounted_ = std::system(command.c_str()) == 0;
}

void FuseOverItself::Unmount() {
  if (!mounted_) return;
  // Cleared first, so a second call does not try again, even after a failed umount.
  mounted_ = false;
  const std::string command = "umount '" + dir_ + "'";
  if (std::system(command.c_str()) != 0) std::cerr << "!! cannot unmount " << dir_ << "\n";
}

}  // namespace gleaner::bench
