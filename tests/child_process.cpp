/*
 * Runs a child process with chosen arguments, environment and descriptors, and gathers its output
 * and exit code. ExecArrays owns the strings that the execve pointer arrays aim into, and
 * StartChild forks and sets up the child. CollectOutput takes over the pid and both read
 * descriptors, drains them until they close or the deadline passes, then reaps the child.
 */
#include "child_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

namespace gleaner::testing {

ExecArrays::ExecArrays(std::vector<std::string> args, const std::map<std::string, std::string>& env)
    : args_(std::move(args)) {
  // All of env_ is filled before any pointer is taken, because growing the vector can move its
  // strings and leave earlier pointers dangling.
  for (const auto& [k, v] : env) env_.push_back(k + "=" + v);
  for (std::string& a : args_) argv_.push_back(a.data());
  argv_.push_back(nullptr);
  for (std::string& e : env_) envp_.push_back(e.data());
  envp_.push_back(nullptr);
}

pid_t StartChild(ExecArrays& exec, const ChildSetup& setup) {
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid != 0) return pid;
  // The child leaves through _exit, which skips the exit handlers and stdio buffers copied from
  // the parent; 126 means setup failed, 127 that execve did.
  if (setup.first && !setup.first()) _exit(126);
  if (setup.in >= 0) dup2(setup.in, 0);
  if (setup.out >= 0) dup2(setup.out, 1);
  if (setup.err >= 0) dup2(setup.err, 2);
  for (int fd : setup.close)
    if (fd > 2) close(fd);
  if (!setup.cwd.empty() && chdir(setup.cwd.c_str()) != 0) _exit(126);
  if (setup.last && !setup.last()) _exit(126);
  execve(exec.argv()[0], exec.argv(), exec.envp());
  _exit(127);
}

std::map<std::string, std::string> SanitizerEnv() {
  std::map<std::string, std::string> env;
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env[name] = v;
  return env;
}

std::map<std::string, std::string> GleanerEnvironment(std::map<std::string, std::string> env) {
  // Both emplace and merge leave existing keys alone, so the caller's values win over these
  // defaults.
  env.emplace("PATH", "/usr/bin:/bin");
  env.emplace("LC_ALL", "C.UTF-8");
  // The fixtures are the test user's own: as root, the run is root's by
  // choice, not for a base that belongs to root (which it would warn of).
  // A test of whom a root run acts as sets GLEANER_USER itself ("" for none).
  if (geteuid() == 0) env.emplace("GLEANER_USER", "root");
  env.merge(SanitizerEnv());
  return env;
}

int ExitCodeOf(int wait_status) {
  // Normal codes end at 255, so death by a signal stays distinct: SIGKILL gives 1009.
  return WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 1000 + WTERMSIG(wait_status);
}

Collected CollectOutput(pid_t pid, int out_fd, int err_fd, std::chrono::steady_clock::time_point deadline) {
  Collected r;
  pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  char buf[65536];
  for (int open_fds = 2; open_fds > 0;) {
    if (std::chrono::steady_clock::now() > deadline) {
      kill(pid, SIGKILL);
      r.timed_out = true;
      break;
    }
    // The 100 ms limit brings the loop back to the deadline test even when the child is silent.
    if (poll(fds, 2, 100) <= 0) continue;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n <= 0) {  // a terminal whose other side is closed reads EIO
        close(fds[i].fd);
        // A negative descriptor is ignored by poll, so the other stream is still drained.
        fds[i].fd = -1;
        --open_fds;
      } else {
        (i == 0 ? r.out : r.err).append(buf, static_cast<std::size_t>(n));
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) close(f.fd);
  int status = 0;
  waitpid(pid, &status, 0);
  r.exit_code = ExitCodeOf(status);
  return r;
}

}  // namespace gleaner::testing
