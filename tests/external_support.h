// Outside programs the interoperability tests drive (a mail tosser, a
// terminal multiplexer, the manual formatter): finding them and running them
// with a deadline, so a hanging tool fails a test instead of stalling it.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

#include "child_process.h"

namespace gleaner::testing {

// The full path of `name` in /usr/local/bin, /usr/bin or /bin; empty when
// it is in none of them.
std::string FindProgram(const std::string& name);

struct CommandResult {
  int exit_code = -1;  // the exit status, 1000 + the signal that ended it
  bool timed_out = false;
  std::string out, err;
};

// Runs argv[0] (a full path) with exactly `env` (PATH added when missing) in
// `cwd`, standard input /dev/null, and collects both outputs. A run past
// `timeout` is killed with SIGKILL.
CommandResult RunCommand(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                         const std::string& cwd = {}, std::chrono::seconds timeout = std::chrono::seconds(30));

// `text` in single quotes for /bin/sh.
std::string ShellQuote(const std::string& text);

// True in a CI run (CI=true), where .ci/run has installed every tool the
// tests drive.
bool InContinuousIntegration();

// The whole of a host file as bytes in a string; "" when it cannot be read.
std::string ReadText(const std::string& path);

}  // namespace gleaner::testing

// GLEANER_ASAN: the tests are built with AddressSanitizer, under which some
// outside runs (a preloaded library, a static program) behave otherwise.
#if defined(__SANITIZE_ADDRESS__)
#define GLEANER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define GLEANER_ASAN 1
#endif
#endif

// A test whose outside tool is missing skips on a developer's machine, but
// fails in CI: there a missing tool is a broken set-up, not a reason to pass.
#define GLEANER_NEEDS_TOOL(available, what)                                              \
  do {                                                                                   \
    if (!(available)) {                                                                  \
      if (::gleaner::testing::InContinuousIntegration()) FAIL() << what << " (CI=true)"; \
      GTEST_SKIP() << what;                                                              \
    }                                                                                    \
  } while (0)
