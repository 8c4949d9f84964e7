/*
 * Finds outside programs and runs them as child processes, with small helpers for shell quoting,
 * the CI check and reading files. RunCommand hands the child the write ends of two pipes, then
 * gathers output and exit status through the read ends until the command ends or the deadline
 * passes. The functions share no state.
 */
#include "external_support.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace gleaner::testing {

std::string FindProgram(const std::string& name) {
  // The first match wins, so a copy in /usr/local/bin hides one in /usr/bin.
  for (const char* dir : {"/usr/local/bin", "/usr/bin", "/bin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

CommandResult RunCommand(const std::vector<std::string>& args, const std::map<std::string, std::string>& env,
                         const std::string& cwd, std::chrono::seconds timeout) {
  if (args.empty()) throw std::invalid_argument("RunCommand: no program");
  std::map<std::string, std::string> full_env = env;
  // emplace leaves a PATH that the caller has set as it is.
  full_env.emplace("PATH", "/usr/local/bin:/usr/bin:/bin");
  ExecArrays exec(args, full_env);

  int out_pipe[2], err_pipe[2];
  if (pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    throw std::runtime_error("pipe failed");
  }
  const int null_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_t pid;
  try {
    pid = StartChild(
        exec, {null_fd, out_pipe[1], err_pipe[1], {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1]}, cwd, {}, {}});
  } catch (...) {
    for (int fd : {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], null_fd})
      if (fd >= 0) close(fd);
    throw;
  }
  if (null_fd >= 0) close(null_fd);
  // While the parent holds a write end open, reading the other end never reports end of file.
  close(out_pipe[1]);
  close(err_pipe[1]);

  // The multiplexer's server outlives the command that starts it but does
  // not keep these pipes open, so the collection ends with the command.
  Collected c = CollectOutput(pid, out_pipe[0], err_pipe[0], std::chrono::steady_clock::now() + timeout);
  CommandResult r;
  r.exit_code = c.exit_code;
  r.timed_out = c.timed_out;
  r.out = std::move(c.out);
  r.err = std::move(c.err);
  return r;
}

std::string ShellQuote(const std::string& text) {
  std::string q = "'";
  // Nothing can be escaped inside single quotes, so each quote closes the string, adds an escaped
  // one and reopens it: it's becomes 'it'\''s'.
  for (char c : text) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

bool InContinuousIntegration() {
  const char* ci = std::getenv("CI");
  // Only the exact value counts; CI=1 gives false.
  return ci != nullptr && std::string_view(ci) == "true";
}

std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  // If the open failed, this inserts nothing and sets only the failbit of s, so str() is still
  // empty.
  s << in.rdbuf();
  return s.str();
}

}  // namespace gleaner::testing
