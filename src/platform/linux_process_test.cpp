#include "platform/linux_process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "testing/fake_process.h"

namespace gleaner::platform {
namespace {

// Runs `body` in a child process (signal dispositions and the termination
// record stay out of the test program) and returns its exit status.
int InChild(const std::function<int()>& body) {
  pid_t pid = fork();
  // _exit skips exit handlers and the flushing of output buffers copied from the parent, which
  // would otherwise be written twice.
  if (pid == 0) _exit(body());
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  // An exit status is at most 255, so a death by signal cannot be mistaken for one: SIGINT (2)
  // gives 1002.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1000 + WTERMSIG(status);
}

TEST(HostToCp437, ConvertsFromTheLocalesCharacterSet) {
  // The byte FC alone is not valid UTF-8, so only then does the codeset count: as ISO-8859-1 it
  // becomes C3 BC and then 81. With "UTF-8" as codeset there is no second attempt, and an unknown
  // codeset fails in iconv_open; both keep FC.
  struct Case {
    std::string text, codeset, expected;
  } cases[] = {
      {"M\xC3\xBCller", "UTF-8", "M\x81ller"},
      {"M\xC3\xBCller", "ANSI_X3.4-1968", "M\x81ller"},  // the C locale of a cron job
      {"M\xFCller", "ISO-8859-1", "M\x81ller"},
      {"\xC4rger \xDF", "ISO-8859-1", "\x8Erger \xE1"},
      {"John Doe", "ANSI_X3.4-1968", "John Doe"},
      {"1\xE2\x82\xAC", "UTF-8", "1?"},     // no CP437 byte for it
      {"M\xFCller", "UTF-8", "M\xFCller"},  // broken: the bytes stay
      {"M\xFCller", "ANSI_X3.4-1968", "M\xFCller"},
      {"M\xFCller", "NO-SUCH-CODESET", "M\xFCller"},
      {"", "UTF-8", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(HostToCp437(c.text, c.codeset), c.expected) << testing::PrintToString(c.text) << " " << c.codeset;
}

TEST(LinuxProcess, ParametersAreTheArgumentsInCp437) {
  // "gleaner" does not show up in parameter 0: that comes from /proc/self/exe, which is the test
  // program. The closing nullptr is not part of the count of 5 passed below.
  const char* argv[] = {"gleaner", "D:\\OUT", "M\xC3\xBCller", "John Doe", "", nullptr};
  LinuxProcess process(5, argv);
  const auto& p = process.Parameters();
  ASSERT_EQ(p.size(), 5u);
  EXPECT_EQ(p[0].front(), '/') << "the program's full path: " << p[0];
  EXPECT_NE(p[0].find("gleaner_tests"), std::string::npos) << p[0];
  EXPECT_EQ(p[1], "D:\\OUT");
  EXPECT_EQ(p[2], "M\x81ller");
  EXPECT_EQ(p[3], "John Doe") << "a quoted blank stays inside its parameter";
  EXPECT_EQ(p[4], "");
}

TEST(LinuxProcess, EnvironmentValuesInCp437) {
  setenv("GLEANER_TEST_NAME", "M\xC3\xBCller", 1);
  // A value inherited from the caller's environment would spoil the check for an absent name.
  unsetenv("GLEANER_TEST_ABSENT");
  const char* argv[] = {"gleaner", nullptr};
  LinuxProcess process(1, argv);
  EXPECT_EQ(process.Environment("GLEANER_TEST_NAME"), "M\x81ller");
  EXPECT_EQ(process.Environment("GLEANER_TEST_ABSENT"), "");
  unsetenv("GLEANER_TEST_NAME");
}

TEST(LinuxProcess, TodayIsTheLocalDate) {
  const char* argv[] = {"gleaner", nullptr};
  LinuxProcess process(1, argv);
  std::time_t now = std::time(nullptr);
  std::tm local{};
  ASSERT_NE(localtime_r(&now, &local), nullptr);
  Date today = process.Today();
  if (today.day != local.tm_mday) today = process.Today();  // midnight passed in between
  EXPECT_EQ(today.year, local.tm_year + 1900);
  EXPECT_EQ(today.month, local.tm_mon + 1);
  EXPECT_EQ(today.day, local.tm_mday);
}

TEST(LinuxProcess, RaisesTheOpenFileLimitWithinTheHardLimit) {
  int status = InChild([] {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 10;
    rlim_t hard = limit.rlim_max;
    if (hard != RLIM_INFINITY && hard < 255) return 0;  // nothing to show here
    // A low soft limit leaves room to raise it; the hard limit stays as it was until the last
    // step.
    limit.rlim_cur = 20;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 11;
    const char* argv[] = {"gleaner", nullptr};
    LinuxProcess process(1, argv);
    process.RaiseOpenFileLimit(255);
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != 255) return 12;
    process.RaiseOpenFileLimit(100);  // never lowered
    getrlimit(RLIMIT_NOFILE, &limit);
    if (limit.rlim_cur != 255) return 13;
    // Soft is still 255 here, so the request for 100000 has to be cut to 300 to succeed. Without
    // privileges a hard limit cannot be raised again, one more reason for the child.
    limit.rlim_max = 300;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0) return 14;
    process.RaiseOpenFileLimit(100000);  // bounded by the hard limit
    getrlimit(RLIMIT_NOFILE, &limit);
    return limit.rlim_cur == 300 ? 0 : 15;
  });
  EXPECT_EQ(status, 0);
}

TEST(LinuxProcess, InterruptIsIgnoredAndTerminationRecorded) {
  struct Case {
    int signal_number;
  } cases[] = {{SIGTERM}, {SIGHUP}};
  for (const Case& c : cases) {
    // A new child for each signal, since the record would keep the first signal's number.
    int status = InChild([&] {
      const char* argv[] = {"gleaner", nullptr};
      LinuxProcess process(1, argv);
      process.IgnoreInterrupts();
      raise(SIGINT);  // Ctrl-Break off: the run goes on
      raise(SIGPIPE);
      if (process.TerminationRequest() != 0) return 1;
      // raise returns only after the handler has run, so the record can be read at once.
      raise(c.signal_number);
      return process.TerminationRequest() == c.signal_number ? 0 : 2;
    });
    EXPECT_EQ(status, 0) << "signal " << c.signal_number;
  }
  // Without IgnoreInterrupts an interrupt ends the process, as it should.
  EXPECT_EQ(InChild([] {
              raise(SIGINT);
              return 0;
            }),
            1000 + SIGINT);
}

TEST(LinuxProcess, SleepEndsEarlyOnATerminationRequest) {
  // The pipe tells the parent when the handlers are in place; a SIGTERM sent earlier would simply
  // kill the child.
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t pid = fork();
  if (pid == 0) {
    close(ready[0]);
    const char* argv[] = {"gleaner", nullptr};
    LinuxProcess process(1, argv);
    process.IgnoreInterrupts();
    auto start = std::chrono::steady_clock::now();
    process.Sleep(20);  // an undisturbed sleep lasts
    if (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20)) _exit(1);
    if (write(ready[1], "r", 1) != 1) _exit(2);
    start = std::chrono::steady_clock::now();
    // The request may land before or during the sleep: either way the wait
    // ends long before the sleep's length.
    while (process.TerminationRequest() == 0) process.Sleep(60000);
    auto slept = std::chrono::steady_clock::now() - start;
    if (process.TerminationRequest() != SIGTERM) _exit(3);
    if (slept > std::chrono::seconds(30)) _exit(4);
    start = std::chrono::steady_clock::now();
    process.Sleep(50);  // a request already there does not cut a later sleep short
    _exit(std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(50) ? 0 : 5);
  }
  ASSERT_GT(pid, 0);
  // With the parent's copy of the write end closed, a child that dies early makes the read below
  // return 0 instead of blocking forever.
  close(ready[1]);
  char byte;
  ASSERT_EQ(read(ready[0], &byte, 1), 1);
  close(ready[0]);
  usleep(20000);  // most likely inside the sleep by now; before it works as well
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Who holds a lock on a file, from /proc: a record lock's process from
// /proc/locks, an open file description's lock (which /proc/locks shows
// without a process) from the holder's fdinfo; this process's own are none.
TEST(LinuxProcess, FileHoldersAreTheProcessesThatHoldALockOnTheFile) {
  char dir_template[] = "/tmp/gleaner-holders-XXXXXX";
  ASSERT_NE(mkdtemp(dir_template), nullptr);
  const std::string path = std::string(dir_template) + "/MSGFAST.BBS";
  const int own = open(path.c_str(), O_RDWR | O_CREAT, 0644);
  ASSERT_GE(own, 0);
  const char* argv[] = {"gleaner"};
  const LinuxProcess process(1, argv);
  EXPECT_EQ(process.FileHolders(path), std::vector<Process::FileHolder>{});

  // Each child locks as asked, says so, and holds the lock until its pipe closes.
  auto hold = [&path](int command, off_t start, int& release) {
    int ready[2], wait_for[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(wait_for), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(wait_for[1]);
      const int fd = open(path.c_str(), O_RDWR);
      struct flock lock {};
      lock.l_type = F_RDLCK;
      lock.l_whence = SEEK_SET;
      lock.l_start = start;
      lock.l_len = 1;
      if (fd < 0 || fcntl(fd, command, &lock) != 0 || write(ready[1], "r", 1) != 1) _exit(1);
      char byte;
      alarm(20);
      if (read(wait_for[0], &byte, 1) < 0) _exit(2);
      _exit(0);
    }
    close(ready[1]);
    close(wait_for[0]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    release = wait_for[1];
    return static_cast<std::int64_t>(pid);
  };
  int release_record = -1, release_share = -1;
  const std::int64_t record = hold(F_SETLK, 10, release_record);
  const std::int64_t share = hold(F_OFD_SETLK, std::int64_t{1} << 32, release_share);
  // This process's own lock is no holder.
  struct flock mine {};
  mine.l_type = F_RDLCK;
  mine.l_whence = SEEK_SET;
  mine.l_start = 20;
  mine.l_len = 1;
  ASSERT_EQ(fcntl(own, F_OFD_SETLK, &mine), 0);

  std::ifstream comm("/proc/self/comm");
  std::string name;
  std::getline(comm, name);
  std::vector<Process::FileHolder> expected{{record, name}, {share, name}};
  std::sort(expected.begin(), expected.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
  EXPECT_EQ(process.FileHolders(path), expected);

  for (int fd : {release_record, release_share}) close(fd);
  for (std::int64_t pid : {record, share}) waitpid(static_cast<pid_t>(pid), nullptr, 0);
  EXPECT_EQ(process.FileHolders(path), std::vector<Process::FileHolder>{});
  EXPECT_EQ(process.FileHolders(path + ".missing"), std::vector<Process::FileHolder>{});
  close(own);
  unlink(path.c_str());
  rmdir(dir_template);
}

TEST(FakeProcess, RecordsSleepsAndActsDuringThem) {
  FakeProcess process({"D:\\OUT", "1-5"});
  // Two parameters were given, yet there are three: index 0 is kept for the program, as in the
  // real process.
  ASSERT_EQ(process.Parameters().size(), 3u);
  EXPECT_EQ(process.Parameters()[2], "1-5");
  process.SetEnvironment("EZY", "C:\\EZY");
  EXPECT_EQ(process.Environment("EZY"), "C:\\EZY");
  EXPECT_EQ(process.Environment("TASK"), "");
  process.SetSleepHook([&](int ms) {
    // The fake notes a sleep before it calls the hook, so the count is 1 in the first sleep and 2
    // in the second, where the request is set.
    if (ms == 500 && process.Sleeps().size() == 2) process.SetTerminationRequest(SIGTERM);
  });
  process.Sleep(500);
  EXPECT_EQ(process.TerminationRequest(), 0);
  process.Sleep(500);
  EXPECT_EQ(process.TerminationRequest(), SIGTERM);
  EXPECT_EQ(process.Sleeps(), (std::vector<int>{500, 500}));
  process.RaiseOpenFileLimit(255);
  process.RaiseOpenFileLimit(30);
  // The later, smaller request of 30 leaves 255 in place, matching the real limit, which is never
  // lowered.
  EXPECT_EQ(process.OpenFileLimit(), 255);
}

}  // namespace
}  // namespace gleaner::platform
