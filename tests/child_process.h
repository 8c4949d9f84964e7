// What the tests need to start a program of their own and read what it
// says: its argument and environment arrays, and both outputs collected
// until it ends or its time is up.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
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

// How a child started by StartChild is set up before exec.
struct ChildSetup {
  // Its standard input, output and error; -1 leaves one as it is.
  int in = -1, out = -1, err = -1;
  // Descriptors the child closes after the copies above (the parent's ends
  // of its pipes); those above 2 only.
  std::vector<int> close;
  std::string cwd;  // empty: the test's own
  // Runs first, before the copies: may set up the standard descriptors
  // itself (a terminal). False ends the child with 126.
  std::function<bool()> first;
  // Runs last, in `cwd`, just before exec. False ends the child with 126.
  std::function<bool()> last;
};

// The one fork and exec of the tests: starts `exec` as `setup` says and
// returns its pid (127 is its exit code when exec fails). Throws when fork
// fails.
pid_t StartChild(ExecArrays& exec, const ChildSetup& setup);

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
