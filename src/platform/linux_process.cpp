#include "platform/linux_process.h"

#include <grp.h>
#include <iconv.h>
#include <langinfo.h>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux_accounts.h"
#include "support/cp437.h"

extern char** environ;

namespace gleaner::platform {

namespace {

// The signal number of a termination request; written only by the handler.
volatile std::sig_atomic_t termination_signal = 0;

void RecordTermination(int signal_number) { termination_signal = signal_number; }

// Set by SIGHUP in a run that stays; cleared by the run.
volatile std::sig_atomic_t reload_requested = 0;

void RecordReload(int) { reload_requested = 1; }

// The host's text in UTF-8; false when `codeset` cannot convert it.
bool ConvertToUtf8(std::string_view text, std::string_view codeset, std::string& utf8) {
  iconv_t cd = iconv_open("UTF-8", std::string(codeset).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  std::string in(text);
  std::string out(in.size() * 4 + 16, '\0');
  char* in_ptr = in.data();
  std::size_t in_left = in.size();
  char* out_ptr = out.data();
  std::size_t out_left = out.size();
  bool ok = iconv(cd, &in_ptr, &in_left, &out_ptr, &out_left) != static_cast<std::size_t>(-1) &&
            iconv(cd, nullptr, nullptr, &out_ptr, &out_left) != static_cast<std::size_t>(-1) && in_left == 0;
  iconv_close(cd);
  if (!ok) return false;
  out.resize(out.size() - out_left);
  utf8 = std::move(out);
  return true;
}

std::string OwnPath(int argc, const char* const* argv) {
  std::string path(256, '\0');
  for (;;) {
    ssize_t n = readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) break;
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
  return argc > 0 && argv[0] ? std::string(argv[0]) : std::string();
}

}  // namespace

std::string HostToCp437(std::string_view text, std::string_view codeset) {
  if (auto cp437 = cp437::FromUtf8(text)) return *cp437;
  std::string utf8;
  if (codeset != "UTF-8" && ConvertToUtf8(text, codeset, utf8))
    if (auto cp437 = cp437::FromUtf8(utf8)) return *cp437;
  return std::string(text);
}

LinuxProcess::LinuxProcess(int argc, const char* const* argv) {
  parameters_.push_back(ToCp437(OwnPath(argc, argv)));
  for (int i = 1; i < argc; ++i) parameters_.push_back(ToCp437(argv[i] ? argv[i] : ""));
}

std::string LinuxProcess::ToCp437(std::string_view text) const {
  if (auto cp437 = cp437::FromUtf8(text)) return *cp437;
  // The character set of parameters and environment values is the locale's.
  // Its files are read only for a text that needs them: most runs have none.
  if (!codeset_) {
    std::setlocale(LC_CTYPE, "");
    const char* codeset = nl_langinfo(CODESET);
    codeset_ = codeset ? codeset : "";
  }
  return HostToCp437(text, *codeset_);
}

std::string LinuxProcess::Environment(std::string_view name) const {
  const char* value = std::getenv(std::string(name).c_str());
  return value ? ToCp437(value) : std::string();
}

std::vector<std::string> LinuxProcess::EnvironmentNames() const {
  std::vector<std::string> names;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry = *e;
    names.push_back(ToCp437(entry.substr(0, entry.find('='))));
  }
  return names;
}

Date LinuxProcess::Today() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return Date{};
  return Date{static_cast<std::uint16_t>(local.tm_year + 1900), static_cast<std::uint8_t>(local.tm_mon + 1),
              static_cast<std::uint8_t>(local.tm_mday)};
}

TimeOfDay LinuxProcess::Now() const {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  if (localtime_r(&now, &local) == nullptr) return TimeOfDay{};
  return TimeOfDay{static_cast<std::uint8_t>(local.tm_hour), static_cast<std::uint8_t>(local.tm_min),
                   static_cast<std::uint8_t>(local.tm_sec)};
}

void LinuxProcess::RaiseOpenFileLimit(int count) {
  rlimit limit{};
  if (count <= 0 || getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  auto wanted = static_cast<rlim_t>(count);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= wanted) return;
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  limit.rlim_cur = wanted;
  setrlimit(RLIMIT_NOFILE, &limit);
}

void LinuxProcess::IgnoreInterrupts() {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGINT, &ignore, nullptr);
  // A console that goes away (a closed pipe) does not end the run either: the
  // write fails and the run goes on to its proper end.
  sigaction(SIGPIPE, &ignore, nullptr);

  struct sigaction record {};
  record.sa_handler = RecordTermination;
  sigemptyset(&record.sa_mask);
  record.sa_flags = SA_RESTART;  // file reads and writes carry on; sleeps end early
  sigaction(SIGTERM, &record, nullptr);
  sigaction(SIGHUP, &record, nullptr);
}

int LinuxProcess::TerminationRequest() const { return termination_signal; }

void LinuxProcess::StayOnHangup() {
  struct sigaction record {};
  record.sa_handler = RecordTermination;
  sigemptyset(&record.sa_mask);
  record.sa_flags = SA_RESTART;
  sigaction(SIGINT, &record, nullptr);
  struct sigaction reload {};
  reload.sa_handler = RecordReload;
  sigemptyset(&reload.sa_mask);
  reload.sa_flags = SA_RESTART;
  sigaction(SIGHUP, &reload, nullptr);
}

bool LinuxProcess::ReloadRequested() const { return reload_requested != 0; }

void LinuxProcess::ClearReloadRequest() { reload_requested = 0; }

void LinuxProcess::Sleep(int milliseconds) {
  if (milliseconds <= 0) return;
  // A request that comes in during the sleep cuts it short; one that was
  // there before does not, so a wait that goes on after it (the register
  // save) still waits instead of spinning.
  const int before = termination_signal;
  timespec wait{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  timespec left{};
  while (nanosleep(&wait, &left) != 0) {
    if (errno != EINTR || termination_signal != before) return;
    wait = left;
  }
}

std::int64_t LinuxProcess::MonotonicMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

std::uint32_t LinuxProcess::EffectiveUser() const { return static_cast<std::uint32_t>(geteuid()); }

bool LinuxProcess::LookUpUser(std::string_view name, std::uint32_t& uid, std::uint32_t& gid) const {
  const std::string text(name);
  if (const std::optional<accounts::Account> a = accounts::ByName(text)) {
    uid = static_cast<std::uint32_t>(a->uid);
    gid = static_cast<std::uint32_t>(a->gid);
    return true;
  }
  if (text.empty() || text.size() > 10 || text.find_first_not_of("0123456789") != std::string::npos) return false;
  const unsigned long number = std::strtoul(text.c_str(), nullptr, 10);
  if (number >= 0xFFFFFFFFul) return false;  // (uid_t)-1 is no user
  uid = static_cast<std::uint32_t>(number);
  const std::optional<accounts::Account> a = accounts::ByUid(static_cast<uid_t>(uid));
  gid = a ? static_cast<std::uint32_t>(a->gid) : uid;
  return true;
}

std::string LinuxProcess::UserName(std::uint32_t uid) const {
  if (const std::optional<accounts::Account> a = accounts::ByUid(static_cast<uid_t>(uid))) return a->name;
  return std::to_string(uid);
}

int LinuxProcess::BecomeUser(std::uint32_t uid, std::uint32_t gid) {
  const std::optional<accounts::Account> a = accounts::ByUid(static_cast<uid_t>(uid));
  // Groups first, while root may still set them; the user last.
  if (a) {
    if (const int err = accounts::InitGroups(a->name, static_cast<gid_t>(gid))) return err;
  } else if (setgroups(0, nullptr) != 0) {
    return errno;
  }
  if (setresgid(gid, gid, gid) != 0) return errno;
  if (setresuid(uid, uid, uid) != 0) return errno;
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0 || ruid != uid || euid != uid ||
      suid != uid || rgid != gid || egid != gid || sgid != gid)
    _exit(70);  // neither root nor the user: nothing more may be done
  return 0;
}

namespace {
// The first line of a small file of the kernel's; empty when unreadable.
std::string FirstLine(const char* path) {
  std::string text;
  if (FILE* f = std::fopen(path, "re")) {
    char buf[256];
    if (std::fgets(buf, sizeof buf, f) != nullptr) text = buf;
    std::fclose(f);
  }
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text;
}

// When process `pid` started (field 22 of its stat line); 0 when none runs.
std::int64_t StartOf(std::int64_t pid) {
  const std::string line = FirstLine(("/proc/" + std::to_string(pid) + "/stat").c_str());
  // The command name in parentheses may hold anything: count from its end.
  const std::size_t close = line.rfind(')');
  if (close == std::string::npos) return 0;
  std::size_t at = close + 2;  // field 3 on
  for (int field = 3; field < 22 && at < line.size(); ++field) {
    at = line.find(' ', at);
    if (at == std::string::npos) return 0;
    ++at;
  }
  return std::strtoll(line.c_str() + std::min(at, line.size()), nullptr, 10);
}
}  // namespace

Process::RunIdentity LinuxProcess::Identity() const {
  RunIdentity id;
  char host[256] = {};
  if (gethostname(host, sizeof host - 1) == 0) id.host = host;
  id.boot = FirstLine("/proc/sys/kernel/random/boot_id");
  id.pid = static_cast<std::int64_t>(getpid());
  id.started = StartOf(id.pid);
  return id;
}

bool LinuxProcess::StillRuns(std::int64_t pid, std::int64_t started) const {
  return pid > 0 && StartOf(pid) == started;
}

}  // namespace gleaner::platform
