// Opening shared files: a lock held by another process is waited out, ESC
// gives up, other keys do not, and a missing file ends the run.
#include "ezycom/shared_open.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "platform/linux_file_system.h"
#include "support/program_end.h"
#include "support/text.h"
#include "testing/fake_process.h"
#include "testing/queued_keys.h"

namespace gleaner::ezycom {
namespace {

namespace fs = std::filesystem;
using namespace platform;

// The process id in the name keeps test programs that run side by side out of each other's
// directory. Tests within one process share the name, so TearDown has to remove the directory
// before the next fixture makes it anew.
fs::path MakeDir() {
  fs::path dir = fs::temp_directory_path() / ("gleaner-so-" + std::to_string(getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "messages.ezy") << "0123456789";
  return dir;
}

struct SharedOpenTest : ::testing::Test {
  void TearDown() override { fs::remove_all(dir); }

  // A second process takes the file exclusively, says so through a pipe,
  // and lets go when the parent writes to the other pipe (or after 20 s).
  pid_t HoldExclusively(int& release_fd) {
    // `ready` carries the child's word that it holds the file; `release` carries the parent's word
    // to let go.
    int ready[2], release[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(release), 0);
    pid_t pid = fork();
    if (pid == 0) {
      LinuxFileSystem own({{'X', dir.string()}});
      Handle h;
      // The child leaves with _exit throughout, so it never runs the test framework's exit code or
      // the parent's copied destructors.
      if (own.Open("X:\\MESSAGES.EZY", open_mode::kWriteDenyAll, h) != 0) _exit(1);
      if (write(ready[1], "r", 1) != 1) _exit(2);
      char byte;
      // SIGALRM kills the child by default, which ends the blocking read below and drops the lock
      // with the process.
      alarm(20);
      if (read(release[0], &byte, 1) < 0) _exit(3);
      _exit(0);
    }
    // With its own copy of the write end closed, the parent reads end of file if the child dies
    // early; otherwise the read below would block for good.
    close(ready[1]);
    close(release[0]);
    char byte;
    EXPECT_EQ(read(ready[0], &byte, 1), 1);
    close(ready[0]);
    release_fd = release[1];
    return pid;
  }

  // Members are built in this order: `files` needs `dir`, `console` needs `keys`, and `p` needs
  // the three before it.
  fs::path dir = MakeDir();
  LinuxFileSystem files{{{'X', dir.string()}}};
  FakeProcess process;
  QueuedKeys keys;
  Console console{nullptr, keys};
  Platform p{files, process, console};
};

TEST_F(SharedOpenTest, WaitsWhileAnotherProcessHoldsTheFileThenOpens) {
  int release_fd = -1;
  pid_t holder = HoldExclusively(release_fd);
  // After three waits the other process lets go; a wait costs no real time here.
  process.SetSleepHook([&](int) {
    if (process.Sleeps().size() == 3) {
      ssize_t ignored = write(release_fd, "x", 1);
      (void)ignored;
      int status;
      // The child must be gone before the hook returns. Otherwise the fourth open could still be
      // denied and add a fourth sleep.
      waitpid(holder, &status, 0);
    }
  });
  DosFile file(files);
  EXPECT_TRUE(SharedOpen(p, file, 272, open_mode::kReadDenyNone, "x:\\messages.ezy"));
  EXPECT_TRUE(file.IsOpen());
  EXPECT_EQ(file.Name(), "X:\\MESSAGES.EZY");
  EXPECT_EQ(process.Sleeps(), (std::vector<int>{500, 500, 500}));
  close(release_fd);
}

TEST_F(SharedOpenTest, EscGivesUpTheWaitButAnExtendedKeyDoesNot) {
  int release_fd = -1;
  pid_t holder = HoldExclusively(release_fd);
  // F1 (0, 59) first: its second code is remembered, which is not ESC.
  keys.Push(0);
  keys.Push(59);
  keys.Push('x');
  std::string during;
  // Wait 1 reads 0 and 59 together, wait 2 reads 'x', and wait 3 reads the ESC pushed during its
  // own sleep. The row has to be copied here, because the line is blanked before SharedOpen
  // returns.
  process.SetSleepHook([&](int) {
    during = TrimRight(console.Screen().RowText(1));
    if (process.Sleeps().size() == 3) keys.Push(27);
  });
  DosFile file(files);
  EXPECT_FALSE(SharedOpen(p, file, 272, open_mode::kReadDenyNone, "X:\\MESSAGES.EZY"));
  EXPECT_FALSE(file.IsOpen());
  EXPECT_EQ(process.Sleeps().size(), 3u);
  EXPECT_FALSE(keys.KeyPressed());
  // One line while it waits, blanked again when the wait is over.
  EXPECT_EQ(during, "\xFE Waiting for X:\\MESSAGES.EZY: in use by another program (ESC gives up)");
  EXPECT_EQ(console.Screen().RowText(1), std::string(80, ' '));
  EXPECT_EQ(console.Screen().WhereX(), 1);
  EXPECT_EQ(console.Screen().WhereY(), 1);
  ssize_t ignored = write(release_fd, "x", 1);
  (void)ignored;
  close(release_fd);
  int status;
  waitpid(holder, &status, 0);
}

// With no key to press (cron, a unit), GLEANER_WAIT ends the wait as ESC
// would, with a line that says so; the wait's line names who holds the file.
TEST_F(SharedOpenTest, TheWaitSettingGivesUpAsEscAndTheLineNamesTheHolder) {
  int release_fd = -1;
  pid_t holder = HoldExclusively(release_fd);
  process.SetEnvironment("GLEANER_WAIT", "2");
  process.SetFileHolders(files.HostPathOf("X:\\MESSAGES.EZY", false).path, {{4711, "dosemu.bin"}, {4712, "smbd"}});
  std::string during, logged;
  process.SetSleepHook([&](int) {
    during = TrimRight(console.Screen().RowText(1));
    logged = console.Screen().InfoAt(1).note;
  });
  DosFile file(files);
  EXPECT_FALSE(SharedOpen(p, file, 272, open_mode::kReadDenyNone, "X:\\MESSAGES.EZY"));
  EXPECT_FALSE(file.IsOpen());
  // Two seconds of 500 ms tries, then no more.
  EXPECT_EQ(process.Sleeps(), (std::vector<int>{500, 500, 500, 500}));
  EXPECT_EQ(process.FileHolderQueries(), 1);
  // The screen's row has no room for the holders, nor for the whole name; the log has them.
  EXPECT_EQ(during, "\xFE Waiting for ...GES.EZY: in use by another program (ESC gives up; 2 s at most)");
  EXPECT_NE(logged.find("\xFE Waiting for X:\\MESSAGES.EZY: in use by another program (ESC gives up; 2 s at most), "
                        "held by pid 4711 (dosemu.bin) and pid 4712 (smbd)\n"),
            std::string::npos)
      << logged;
  EXPECT_EQ(TrimRight(console.Screen().RowText(1)),
            "\xFE Gave up waiting for X:\\MESSAGES.EZY after 2 s, as GLEANER_WAIT says");

  ssize_t ignored = write(release_fd, "x", 1);
  (void)ignored;
  int status;
  waitpid(holder, &status, 0);
  close(release_fd);
}

TEST_F(SharedOpenTest, AFileThatOpensAtOnceNeverReadsTheKeyboard) {
  // The ESC must still be queued afterwards: a successful open returns before any key is looked
  // at.
  keys.Push(27);
  DosFile file(files);
  EXPECT_TRUE(SharedOpen(p, file, 1, open_mode::kReadWriteDenyNone, "X:\\MESSAGES.EZY"));
  EXPECT_TRUE(keys.KeyPressed());
  EXPECT_TRUE(process.Sleeps().empty());
}

TEST_F(SharedOpenTest, MissingFileOrPathEndsWithItsLine) {
  // The cases are a missing file, a missing directory and a drive that is not mapped.
  for (const char* name : {"x:\\nothing.ezy", "x:\\nodir\\messages.ezy", "q:\\ezy\\messages.ezy"}) {
    SCOPED_TRACE(name);
    // A new console for each name puts its message on row 1.
    Console fresh(nullptr, keys);
    Platform q{files, process, fresh};
    DosFile file(files);
    try {
      SharedOpen(q, file, 272, open_mode::kReadDenyNone, name);
      ADD_FAILURE() << "returned";
    } catch (const ProgramEnd& end) {
      EXPECT_EQ(end.code, 1);
      EXPECT_FALSE(end.runtime_stop);
    }
    std::string row = fresh.Screen().RowText(1);
    EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), "\xFE " + UpperAscii(name) + " not found");
  }
}

TEST_F(SharedOpenTest, ADirectoryIsARuntimeStopNotAWait) {
  fs::create_directories(dir / "AREA1");
  DosFile file(files);
  try {
    SharedOpen(p, file, 1, open_mode::kReadDenyNone, "X:\\AREA1");
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_TRUE(end.runtime_stop);
    EXPECT_EQ(end.code, 5);
    EXPECT_EQ(end.place, "open X:\\AREA1");
  }
  // Code 5 without a sleep shows that the open did not report kAccessDenied, which would have
  // looped.
  EXPECT_TRUE(process.Sleeps().empty());
}

TEST_F(SharedOpenTest, TerminationDuringAWaitEndsTheRunUnlessTheWaitMustGoOn) {
  int release_fd = -1;
  pid_t holder = HoldExclusively(release_fd);
  process.SetTerminationRequest(15);
  DosFile file(files);
  try {
    SharedOpen(p, file, 272, open_mode::kReadDenyNone, "X:\\MESSAGES.EZY");
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 128 + 15);
  }
  // The register save keeps waiting: here until the holder lets go.
  process.SetSleepHook([&](int) {
    // The first call already recorded one sleep, so the third is the second wait of this call.
    if (process.Sleeps().size() == 3) {
      ssize_t ignored = write(release_fd, "x", 1);
      (void)ignored;
      int status;
      waitpid(holder, &status, 0);
    }
  });
  EXPECT_TRUE(SharedOpen(p, file, 272, open_mode::kReadDenyNone, "X:\\MESSAGES.EZY", OnTermination::kKeepWaiting));
  close(release_fd);
}

// Another program (a node) holding bytes locked: its own open description,
// whose lock conflicts with this process's opens as another process's does.
struct RecordLock {
  RecordLock(const fs::path& file, off_t start, off_t length) : fd(open(file.c_str(), O_RDWR | O_CLOEXEC)) {
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = start;
    fl.l_len = length;
    EXPECT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
  }
  ~RecordLock() { Release(); }
  void Release() {
    if (fd != -1) close(fd);
    fd = -1;
  }
  int fd;
};

TEST_F(SharedOpenTest, AReadOfLockedBytesWaitsUntilTheyAreFreeAndEscGivesItUp) {
  DosFile file(files);
  ASSERT_TRUE(SharedOpen(p, file, 2, open_mode::kReadDenyNone, "X:\\MESSAGES.EZY"));
  RecordLock node(dir / "messages.ezy", 4, 2);  // record 2 of "0123456789"
  char buf[10];
  std::uint32_t done = 0;
  ASSERT_EQ(file.Seek(0), 0);
  EXPECT_EQ(file.BlockRead(buf, 2, done), 0);  // records 0 and 1: not locked, no wait
  EXPECT_TRUE(process.Sleeps().empty());

  std::string during;
  process.SetSleepHook([&](int) {
    during = TrimRight(console.Screen().RowText(1));
    if (process.Sleeps().size() == 2) node.Release();
  });
  EXPECT_EQ(file.BlockRead(buf, 3, done), 0);
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(std::string(buf, 6), "456789");
  EXPECT_EQ(process.Sleeps(), (std::vector<int>{500, 500}));
  EXPECT_EQ(during, "\xFE Waiting for X:\\MESSAGES.EZY: in use by another program (ESC gives up)");
  EXPECT_EQ(console.Screen().RowText(1), std::string(80, ' '));

  // ESC: the read fails as locked, nothing read, the file still open.
  RecordLock again(dir / "messages.ezy", 0, 2);
  process.SetSleepHook([&](int) { keys.Push(27); });
  ASSERT_EQ(file.Seek(0), 0);
  EXPECT_EQ(file.ReadRecord(buf), dos::kLockViolation);
  EXPECT_TRUE(file.IsOpen());
  // A termination request during the wait ends the run.
  process.SetSleepHook(nullptr);
  process.SetTerminationRequest(15);
  try {
    file.ReadRecord(buf);
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, 128 + 15);
  }
}

TEST_F(SharedOpenTest, FileExistsFindsDirectoriesAndKeepsTheSearchError) {
  fs::create_directories(dir / "area1");
  // Starting at -1 shows that the 0 expected below was really written.
  int error = -1;
  EXPECT_TRUE(FileExists(files, "X:\\AREA1", error));
  EXPECT_EQ(error, 0);
  EXPECT_FALSE(FileExists(files, "X:\\NODIR\\FILE", error));
  EXPECT_EQ(error, 3);
  EXPECT_FALSE(FileExists(files, "X:\\NOFILE", error));
  EXPECT_NE(error, 0);
}

}  // namespace
}  // namespace gleaner::ezycom
