// Process services on Linux. Texts come in in the locale's character set and
// are handed to the program in CP437.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/process.h"

namespace gleaner::platform {

class LinuxProcess : public Process {
 public:
  // Takes the character set from the environment's locale (LC_CTYPE) when a
  // text first needs it (one that is not UTF-8), and reads environment
  // values through getenv when asked.
  LinuxProcess(int argc, const char* const* argv);

  const std::vector<std::string>& Parameters() const override { return parameters_; }
  std::string Environment(std::string_view name) const override;
  // The names of `environ`'s entries, in CP437.
  std::vector<std::string> EnvironmentNames() const override;
  Date Today() const override;
  TimeOfDay Now() const override;
  void RaiseOpenFileLimit(int count) override;
  // Also ignores SIGPIPE: a console that goes away does not end the run.
  void IgnoreInterrupts() override;
  int TerminationRequest() const override;
  void StayOnHangup() override;
  bool ReloadRequested() const override;
  void ClearReloadRequest() override;
  // Returns early when a termination request arrives.
  void Sleep(int milliseconds) override;
  // CLOCK_MONOTONIC.
  std::int64_t MonotonicMs() override;

  std::uint32_t EffectiveUser() const override;
  bool LookUpUser(std::string_view name, std::uint32_t& uid, std::uint32_t& gid) const override;
  std::string UserName(std::uint32_t uid) const override;
  // initgroups (setgroups with no group for a uid without an account),
  // setresgid, setresuid; then the ids are read back, and a process whose
  // ids are not all the new ones ends at once (_exit 70).
  int BecomeUser(std::uint32_t uid, std::uint32_t gid) override;
  // gethostname, /proc/sys/kernel/random/boot_id, getpid and field 22 of
  // /proc/<pid>/stat.
  RunIdentity Identity() const override;
  bool StillRuns(std::int64_t pid, std::int64_t started) const override;
  // /proc/locks, and for open-file-description locks (which it shows with
  // no process) the /proc/<pid>/fdinfo of the processes that have the file
  // open; each holder's name from /proc/<pid>/comm. In
  // linux_lock_holders.cpp.
  std::vector<FileHolder> FileHolders(const std::string& host_path) const override;

 private:
  // `text` as CP437; the locale is asked only for a text that is not UTF-8.
  std::string ToCp437(std::string_view text) const;
  mutable std::optional<std::string> codeset_;
  std::vector<std::string> parameters_;
};

// `text` in the host character set `codeset` as CP437: valid UTF-8 is taken as
// UTF-8 whatever the locale says (the C locale of cron jobs), characters
// without a CP437 byte become '?', and a text that cannot be converted keeps
// its bytes.
std::string HostToCp437(std::string_view text, std::string_view codeset);

}  // namespace gleaner::platform
