// What the tests need to start a program of their own and read what it
// says: its argument and environment arrays, and both outputs collected
// until it ends or its time is up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace gleaner::testing {

// Arguments and NAME=VALUE environment strings, kept alive with the
// null-terminated arrays execve takes.
class ExecArrays {
 public:
  ExecArrays(std::vector<std::string> args, const std::map<std::string, std::string>& env);
  ExecArrays(const ExecArrays&) = delete;
  ExecArrays& operator=(const ExecArrays&) = delete;

  char* const* argv() { return argv_.data(); }
  char* const* envp() { return envp_.data(); }

 private:
  std::vector<std::string> args_, env_;
  std::vector<char*> argv_, envp_;
};

// The built gleaner's environment in a test: `env`, with PATH and LC_ALL
// added when missing and the test process's sanitizer settings.
std::map<std::string, std::string> GleanerEnvironment(std::map<std::string, std::string> env);

// The sanitizer settings of the test process, for child programs started
// with an environment of their own.
std::map<std::string, std::string> SanitizerEnv();

struct Collected {
  std::string out, err;
  int exit_code = -1;  // the exit status, 1000 + the signal that ended it
  bool timed_out = false;
};

// Reads `out_fd` and `err_fd` (the parent's ends, closed here) until both
// end, then waits for `pid`. Past `deadline` the child is killed with
// SIGKILL (and its code is 1009).
Collected CollectOutput(pid_t pid, int out_fd, int err_fd, std::chrono::steady_clock::time_point deadline);

// 1000 + the signal for a child a signal ended, else its exit status.
int ExitCodeOf(int wait_status);

}  // namespace gleaner::testing
