// What the fault sweep and the hostile-base tests need around a run: the
// whole program in-process with every file call logged against the file it
// touched, the screen as it was shown, the register's records and the
// checksum of a header as it lies in its board file.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixture/ezy_fixture.h"
#include "harness.h"
#include "inprocess.h"
#include "testing/queued_keys.h"

namespace gleaner::testing::sweep {

// One file call as it reached the disk.
using platform::Call;

// RunGleaner in the installation's root on the real disk, faults injected
// above the call log, so that the log shows the calls that reached the disk.
struct TracedRun {
  TracedRun(const Installation& inst, std::vector<std::string> args);
  int Run();
  // Every row that left the screen, then the 25 rows as they stand, trailing
  // blanks trimmed (CP437).
  std::vector<std::string> Lines() const;

  const Installation& inst;
  platform::LinuxFileSystem real;
  platform::FaultyFileSystem log{real};  // never faults: the calls that reached the disk
  platform::FaultyFileSystem faulty{static_cast<platform::FileSystem&>(log)};
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  RowRecorder recorder;
  platform::Console console{&recorder, keys};
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text);
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);


// The checksum the register keeps for message `message` (1-based) of
// `board`, from the header as it lies in the board's header file.
std::uint32_t ChecksumOnDisk(const Installation& inst, std::uint16_t board, std::uint16_t message);

// A name the output directory may hold for a stored message: digits and ".MSG".
bool IsStoredMessageName(const std::string& name);

// Every regular file below `dir` (relative name, contents), sorted, except
// those named in `skip` and those below a directory named there.
std::vector<std::pair<std::string, fixture::Bytes>> Snapshot(const std::string& dir,
                                                             const std::vector<std::string>& skip = {});

}  // namespace gleaner::testing::sweep
