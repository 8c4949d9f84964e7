// The one platform of the in-process tests: drive E: maps to a host
// directory (a fresh one of its own, or an installation's root), every file
// call passes a fault injector on its way to the real file services, and the
// process and the console are doubles the test sets and reads. RunGleaner
// runs on it whole, or a unit under test takes `p`.
//
// Its variants are one line each: host conventions of their own
// (GLEANER_X_BITS=samba, say), the program's parameters and environment of
// an installation, and a log of the calls that reached the disk (below the
// faults, so that a faulted call is not on it) for a fault sweep.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/console.h"
#include "platform/linux_file_system.h"
#include "platform/platform.h"
#include "testing/fake_process.h"
#include "testing/faulty_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::testing {

// Records the rows that leave the screen, as the plain transcript does.
class RowRecorder : public platform::ConsoleOutput {
 public:
  void RowLeaving(const platform::Row& row) override { left.push_back(row); }
  void Present(const platform::ScreenModel&) override {}
  void Finish(const platform::ScreenModel&) override {}
  void Text(std::string_view text, bool) override { text_.append(text); }
  std::vector<platform::Row> left;
  std::string text_;  // the lines outside the screen: the summary
};

enum class CallLog { kOff, kOn };

struct TestPlatform {
  // Drive E: at a fresh temporary directory, removed with the platform.
  TestPlatform() : TestPlatform(platform::LinuxFileSystem::Conventions{}) {}
  explicit TestPlatform(platform::LinuxFileSystem::Conventions conventions);
  // Drive E: at the installation's root; the program's parameters are `args`,
  // its environment the installation's.
  TestPlatform(const Installation& inst, std::vector<std::string> args, CallLog log = CallLog::kOff);
  TestPlatform(const TestPlatform&) = delete;
  TestPlatform& operator=(const TestPlatform&) = delete;

  // Runs RunGleaner in the root directory.
  int Run();
  const platform::ScreenModel& Screen() const { return console.Screen(); }
  std::string RowText(int row) const;  // trailing blanks trimmed
  // Every row that left the screen, then the 25 rows as they stand, trailing
  // blanks trimmed (CP437).
  std::vector<std::string> Lines() const;

 private:
  TestPlatform(std::unique_ptr<TempDir> own, std::string root, platform::LinuxFileSystem::Conventions conventions,
               CallLog log);
  platform::FileSystem& BelowTheFaults(CallLog log);

  std::unique_ptr<TempDir> own_dir_;

 public:
  std::string root;
  platform::LinuxFileSystem disk;
  // With CallLog::kOn: never faults; the calls that reached the disk.
  std::optional<platform::FaultyFileSystem> log;
  platform::FaultyFileSystem files;
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  RowRecorder recorder;
  platform::Console console{&recorder, keys};
  platform::Platform p{files, process, console};
};

}  // namespace gleaner::testing
