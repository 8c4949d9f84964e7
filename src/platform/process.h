// DOS process services: parameters, environment, date, limits, signals, time.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace gleaner::platform {

struct Date {
  std::uint16_t year = 0;
  std::uint8_t month = 0;
  std::uint8_t day = 0;
};

struct TimeOfDay {
  std::uint8_t hour = 0;
  std::uint8_t minute = 0;
  std::uint8_t second = 0;
};

// "YYYY-MM-DD HH:MM:SS", the time stamp of a log's lines.
inline std::string StampText(const Date& date, const TimeOfDay& time) {
  char text[32];
  std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", unsigned{date.year}, unsigned{date.month},
                unsigned{date.day}, unsigned{time.hour}, unsigned{time.minute}, unsigned{time.second});
  return text;
}

class Process {
 public:
  virtual ~Process() = default;

  // Parameter 0 is the program's full path; 1.. the parameters as the shell
  // passed them, in CP437 (converted from the locale's character set).
  virtual const std::vector<std::string>& Parameters() const = 0;
  // An environment value in CP437; empty when absent.
  virtual std::string Environment(std::string_view name) const = 0;
  // The names of every variable in the environment, as they are spelled
  // there: so that a setting misspelt can be told apart from one unset.
  virtual std::vector<std::string> EnvironmentNames() const { return {}; }
  virtual Date Today() const = 0;
  // The local time of day, for the run's time stamps.
  virtual TimeOfDay Now() const = 0;
  // Raises the soft limit of open files to at least `count`.
  virtual void RaiseOpenFileLimit(int count) = 0;
  // Ctrl-Break off: an interrupt from the keyboard does not end the run.
  // Termination requests (SIGTERM, SIGHUP) are recorded from now on.
  virtual void IgnoreInterrupts() = 0;
  // The signal number of a recorded termination request, 0 when none.
  virtual int TerminationRequest() const = 0;
  // For a run that stays, after IgnoreInterrupts: Ctrl-C (SIGINT) is a
  // termination request as SIGTERM is, and SIGHUP is none any more but a
  // request to read the configuration again and scan.
  virtual void StayOnHangup() = 0;
  // Whether such a reload request came in since it was last cleared.
  virtual bool ReloadRequested() const = 0;
  virtual void ClearReloadRequest() = 0;
  virtual void Sleep(int milliseconds) = 0;
  // Milliseconds on a clock that only ever goes forward (not the time of
  // day): for measuring how long ago something happened.
  virtual std::int64_t MonotonicMs() = 0;

  // The user the process acts as: its effective uid.
  virtual std::uint32_t EffectiveUser() const = 0;
  // The account `name` (a user name, or a uid in decimal): its uid and
  // primary group; false when there is no such account (a number names a
  // uid even without one: its group is then `uid`'s own number).
  virtual bool LookUpUser(std::string_view name, std::uint32_t& uid, std::uint32_t& gid) const = 0;
  // The name of `uid`'s account, or the number as text when it has none.
  virtual std::string UserName(std::uint32_t uid) const = 0;
  // For the rest of the process, acts as user `uid` of group `gid` with the
  // supplementary groups of `uid`'s account (none without one): real,
  // effective and saved ids alike, so that root's rights cannot come back.
  // 0, or the errno of the step that failed (the process is then unchanged
  // or ends: a half-changed identity is never left running).
  virtual int BecomeUser(std::uint32_t uid, std::uint32_t gid) = 0;

  // Who this run is, to other machines that share its files: the host's
  // name, this boot of it (a text that differs after every restart), the
  // process id and when the process started (in the system's ticks since
  // boot).
  struct RunIdentity {
    std::string host, boot;
    std::int64_t pid = 0;
    std::int64_t started = 0;
  };
  virtual RunIdentity Identity() const = 0;
  // Whether the process `pid` of this boot still runs and is the one that
  // started at `started` (not a later process that was given its number).
  virtual bool StillRuns(std::int64_t pid, std::int64_t started) const = 0;

  // A process that holds a lock on a file: its id and its command's name.
  struct FileHolder {
    std::int64_t pid = 0;
    std::string name;  // as the system names the process ("dosemu.bin"); empty when unknown
    bool operator==(const FileHolder&) const = default;
  };
  // The other processes that hold a lock (a record lock or a sharing mode's)
  // on the file at `host_path`, lowest id first: for the line of a wait, so
  // that a sysop with no key to press learns whom it waits for. Empty when
  // the system does not tell (another user's processes may be hidden).
  virtual std::vector<FileHolder> FileHolders(const std::string& host_path) const {
    (void)host_path;
    return {};
  }
};

}  // namespace gleaner::platform
