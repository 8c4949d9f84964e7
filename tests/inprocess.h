// Running the whole program inside the test process, on the real file
// services of a temporary directory (optionally behind a fault injector), a
// fake process and a console model the test can read.
#pragma once

#include <memory>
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

struct InProcess {
  explicit InProcess(const Installation& inst, std::vector<std::string> args);
  // Runs RunGleaner in the installation's root directory.
  int Run();
  const platform::ScreenModel& Screen() const { return console.Screen(); }
  std::string RowText(int row) const;  // trailing blanks trimmed

  const Installation& inst;
  platform::LinuxFileSystem real;
  platform::FaultyFileSystem faulty{real};
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  RowRecorder recorder;
  platform::Console console{&recorder, keys};
};

}  // namespace gleaner::testing
