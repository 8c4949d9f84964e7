// The change watch on the real disk: what wakes it (a write, a replacement,
// a file made anew, the polled stamp) and what does not (another file in the
// same directory), and the end of a wait on a request to end.
#include "platform/linux_change_watch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <thread>

#include "harness.h"
#include "platform/linux_file_system.h"
#include "testing/fake_process.h"

namespace gleaner::platform {
namespace {

using namespace std::chrono_literals;
using testing::TempDir;
using Wake = ChangeWatch::Wake;

// A termination request another thread can make.
class ThreadedProcess : public FakeProcess {
 public:
  int TerminationRequest() const override { return request.load(); }
  std::atomic<int> request{0};
};

struct Case {
  const char* name;
  bool poll_only;
  std::function<void(const TempDir&)> act;
  Wake expected;
};

void Append(const std::string& path, const char* text) {
  std::FILE* f = std::fopen(path.c_str(), "ab");
  ASSERT_NE(f, nullptr);
  std::fputs(text, f);
  std::fclose(f);
}

TEST(LinuxChangeWatch, WakesOnChangesOfTheWatchedFilesOnly) {
  const Case cases[] = {
      {"an append", false, [](const TempDir& t) { Append(t / "base/msgfast.bbs", "x"); }, Wake::kChanged},
      {"an append, polled", true, [](const TempDir& t) { Append(t / "base/msgfast.bbs", "x"); }, Wake::kChanged},
      {"a write to MESSAGES.EZY", false, [](const TempDir& t) { Append(t / "MESSAGES.EZY", "x"); }, Wake::kChanged},
      {"replaced by a rename", false,
       [](const TempDir& t) {
         Append(t / "base/new", "y");
         std::rename((t / "base/new").c_str(), (t / "base/msgfast.bbs").c_str());
       },
       Wake::kChanged},
      {"replaced, polled", true,
       [](const TempDir& t) {
         Append(t / "base/new", "z");
         std::rename((t / "base/new").c_str(), (t / "base/msgfast.bbs").c_str());
       },
       Wake::kChanged},
      {"the register beside MESSAGES.EZY", false, [](const TempDir& t) { Append(t / "GLEANER.DUP", "r"); },
       Wake::kTermination},
      {"MESSAGES.EZY, polled (only the fast index is)", true, [](const TempDir& t) { Append(t / "MESSAGES.EZY", "x"); },
       Wake::kTermination},
      {"nothing", false, [](const TempDir&) {}, Wake::kTermination},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir tmp;
    std::filesystem::create_directories(tmp / "base");
    Append(tmp / "base/msgfast.bbs", "abc");
    Append(tmp / "MESSAGES.EZY", "m");
    LinuxFileSystem files{DriveMap{{'X', tmp.path()}}};
    ThreadedProcess process;
    LinuxChangeWatch watch(files, process, c.poll_only);
    watch.Watch({"X:\\BASE\\MSGFAST.BBS", "X:\\MESSAGES.EZY"});
    c.act(tmp);
    // Whatever it does not wake for, a request to end ends the wait.
    std::thread ender([&] {
      std::this_thread::sleep_for(400ms);
      process.request = 15;
    });
    EXPECT_EQ(watch.WaitForChange(100), c.expected);
    ender.join();
  }
}

TEST(LinuxChangeWatch, AFileMadeAfterTheWatchBeganWakesIt) {
  TempDir tmp;
  LinuxFileSystem files{DriveMap{{'X', tmp.path()}}};
  ThreadedProcess process;
  LinuxChangeWatch watch(files, process, false);
  watch.Watch({"X:\\MSGFAST.BBS"});
  EXPECT_FALSE(watch.Stamp("X:\\MSGFAST.BBS").exists);
  std::thread maker([&] {
    std::this_thread::sleep_for(100ms);
    Append(tmp / "MSGFAST.BBS", "new");
  });
  // Far longer than the test runs: only the notice can end it in time.
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(watch.WaitForChange(60000), Wake::kChanged);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  maker.join();
  const FileStamp s = watch.Stamp("X:\\MSGFAST.BBS");
  EXPECT_TRUE(s.exists);
  EXPECT_EQ(s.size, 3u);
}

TEST(LinuxChangeWatch, ARequestMadeBeforeTheWaitEndsItAtOnce) {
  TempDir tmp;
  Append(tmp / "F", "x");
  LinuxFileSystem files{DriveMap{{'X', tmp.path()}}};
  ThreadedProcess process;
  process.request = 1;
  LinuxChangeWatch watch(files, process, false);
  watch.Watch({"X:\\F"});
  EXPECT_EQ(watch.WaitForChange(60000), Wake::kTermination);
}

}  // namespace
}  // namespace gleaner::platform
