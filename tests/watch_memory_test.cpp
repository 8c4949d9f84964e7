// A run that stays, over many passes in-process: the resident set does not
// grow, the files watched are the fast index and MESSAGES.EZY, and the
// register is read again only when its stamp changed.
#include <gtest/gtest.h>
#include <unistd.h>

#include <csignal>
#include <fstream>

#include "external_support.h"
#include "fake_change_watch.h"
#include "platform/linux_file_system.h"
#include "process_support.h"
#include "run/run.h"
#include "testing/fake_process.h"
#include "testing/queued_keys.h"

namespace gleaner::testing {
namespace {

class NoOutput : public platform::ConsoleOutput {
 public:
  void RowLeaving(const platform::Row&) override {}
  void Present(const platform::ScreenModel&) override {}
  void Finish(const platform::ScreenModel&) override {}
};

long ResidentKiB() {
  std::ifstream statm("/proc/self/statm");
  long size = 0, resident = 0;
  statm >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// The whole program in the installation's root, with `watch` between passes.
struct WatchingRun {
  WatchingRun(ManyMessages& base, FakeChangeWatch::WaitHook wait, FakeChangeWatch::StampHook stamp)
      : b(base), files(platform::DriveMap{{'E', base.inst.root}}), watch(std::move(wait), std::move(stamp)) {
    std::vector<std::string> params{"/usr/bin/gleaner", "--watch"};
    for (const std::string& a : b.Args()) params.push_back(a);
    process.SetParameters(params);
    for (const auto& [k, v] : b.inst.Env()) process.SetEnvironment(k, v);
  }
  int Run() {
    char old[4096];
    if (!getcwd(old, sizeof old) || chdir(b.inst.root.c_str()) != 0) return -1;
    platform::Platform p{files, process, console, &watch};
    const int code = run::RunGleaner(p);
    if (chdir(old) != 0) return -1;
    return code;
  }
  ManyMessages& b;
  platform::LinuxFileSystem files;
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  NoOutput output;
  platform::Console console{&output, keys};
  FakeChangeWatch watch;
};

TEST(WatchPasses, TenThousandPassesKeepTheResidentSetFlat) {
  ManyMessages b(2, 3, 1);
  constexpr int kPasses = 10000;
  int passes = 0;
  long rss_at_1000 = 0, rss_at_10000 = 0;
  WatchingRun* self = nullptr;
  WatchingRun r(
      b,
      [&](int) {
        ++passes;
        if (passes == 1000) rss_at_1000 = ResidentKiB();
        // Midway a new message comes in, and is exported by the next pass.
        if (passes == 5000) fixture::AppendFile(b.inst.fast_index(), b.LateIndexRecords(1));
        if (passes < kPasses) return platform::ChangeWatch::Wake::kChanged;
        rss_at_10000 = ResidentKiB();
        self->process.SetTerminationRequest(SIGTERM);
        return platform::ChangeWatch::Wake::kTermination;
      },
      [](std::string_view) {
        return platform::FileStamp{true, 1, 2, 3, 4};
      });
  self = &r;
  EXPECT_EQ(r.Run(), 128 + SIGTERM);
  EXPECT_EQ(passes, kPasses);
  EXPECT_EQ(r.watch.watch_calls, kPasses);
  EXPECT_EQ(b.Count().exports, Once({b.IndexedIds(1), b.IndexedIds(2), b.LateIds(1)}));
  EXPECT_EQ(b.Registered(), Once({b.IndexedIds(1), b.IndexedIds(2), b.LateIds(1)}));
  std::cout << "[ WatchPasses ] resident set after pass 1000: " << rss_at_1000
            << " KiB, after pass 10000: " << rss_at_10000 << " KiB\n";
#ifdef GLEANER_ASAN
  // AddressSanitizer keeps freed memory in quarantine: the resident set
  // tells nothing about leaks there (LeakSanitizer checks those at exit).
  GTEST_SKIP() << "resident set not compared under AddressSanitizer";
#else
  EXPECT_LE(rss_at_10000 - rss_at_1000, 256) << "KiB grown between pass 1000 and pass 10000";
#endif
}

TEST(WatchPasses, TheRegisterIsReadAgainOnlyWhenItsStampChanged) {
  ManyMessages b(1, 3, 1);
  int passes = 0;
  std::uint64_t register_stamp = 1;
  WatchingRun* self = nullptr;
  WatchingRun r(
      b,
      [&](int interval_ms) {
        EXPECT_EQ(interval_ms, 10000);
        ++passes;
        if (passes == 1) {
          // Someone else records 1.4 and the stamp shows it: read again, 1.4 is a DUPE.
          fixture::AppendFile(b.inst.register_file(), fixture::EncodeRegister({b.Checksum("1.4")}));
          fixture::AppendFile(b.inst.fast_index(), b.LateIndexRecords(1));
          ++register_stamp;
        } else if (passes == 2) {
          // The entries overwritten by hand, the size and the stamp as they
          // were: the entries in memory stand...
          fixture::WriteFile(b.inst.register_file(), fixture::EncodeRegister({0, 0, 0, 0}));
        } else if (passes == 3) {
          EXPECT_EQ(b.Count().total, 3);  // pass 3 exported nothing again
          // ...until the stamp shows the change.
          ++register_stamp;
        } else {
          self->process.SetTerminationRequest(SIGTERM);
          return platform::ChangeWatch::Wake::kTermination;
        }
        return platform::ChangeWatch::Wake::kChanged;
      },
      [&](std::string_view name) {
        return platform::FileStamp{true, 1, 2, name.ends_with("GLEANER.DUP") ? register_stamp : 0, 4};
      });
  self = &r;
  EXPECT_EQ(r.Run(), 128 + SIGTERM);
  ASSERT_EQ(r.watch.watched.size(), 2u);
  EXPECT_EQ(r.watch.watched[0], Installation::dos_fast_index());
  EXPECT_EQ(r.watch.watched[1], "E:\\EZY\\MESSAGES.EZY");
  // Pass 1 exported 1.1-1.3, pass 2 saw 1.4 as a DUPE, pass 3 kept its
  // entries, pass 4 read the overwritten register and exported all four.
  EXPECT_EQ(b.Count().exports, (std::map<std::string, int>{{"1.1", 2}, {"1.2", 2}, {"1.3", 2}, {"1.4", 1}}));
}

}  // namespace
}  // namespace gleaner::testing
