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

namespace gleaner::testing::sweep {

// One file call as it reached the disk: the operation and the DOS name of
// the file (for handle calls, the name the handle was opened under; for a
// search, its pattern; for a link, the new name).
struct Call {
  platform::FileOp op;
  std::string file;
};

// Passes every call on to `inner` and logs it.
class CallLog final : public platform::FileSystem {
 public:
  explicit CallLog(platform::FileSystem& inner) : inner_(inner) {}
  const std::vector<Call>& Calls() const { return calls_; }

  int Open(std::string_view name, std::uint8_t mode, platform::Handle& handle) override;
  int Create(std::string_view name, platform::Handle& handle) override;
  int CreateTemporary(std::string_view dir, platform::Handle& handle, std::string& temp_name) override;
  int LinkNew(std::string_view from, std::string_view to) override;
  int Seek(platform::Handle handle, std::uint64_t position) override;
  int Read(platform::Handle handle, void* buffer, std::size_t count, std::size_t& done) override;
  int Write(platform::Handle handle, const void* buffer, std::size_t count, std::size_t& done) override;
  int Size(platform::Handle handle, std::uint64_t& size) override;
  int Sync(platform::Handle handle) override;
  int Close(platform::Handle handle) override;
  int Erase(std::string_view name) override;
  int Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<platform::FindEntry>& found) override;
  std::int64_t FreeSpace() override { return inner_.FreeSpace(); }
  std::string CurrentDirectory() override { return inner_.CurrentDirectory(); }
  std::string FullPath(std::string_view name) override { return inner_.FullPath(name); }

 private:
  void Log(platform::FileOp op, std::string_view file) { calls_.push_back({op, std::string(file)}); }
  std::string NameOf(platform::Handle handle) const;

  platform::FileSystem& inner_;
  std::vector<Call> calls_;
  std::map<platform::Handle, std::string> names_;
};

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
  CallLog log{real};
  platform::FaultyFileSystem faulty{log};
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  RowRecorder recorder;
  platform::Console console{&recorder, keys};
};

bool HasLine(const std::vector<std::string>& lines, const std::string& text);
bool HasLineStartingWith(const std::vector<std::string>& lines, const std::string& prefix);

// The whole records of a register file, in file order.
std::vector<std::uint32_t> RegisterEntries(const fixture::Bytes& file);
fixture::Bytes RegisterFile(const std::vector<std::uint32_t>& entries);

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
