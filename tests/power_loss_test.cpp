// Power cuts at every point of a run: each run is cut at one of the calls
// that change the disk, what was not durable is dropped, and a second run
// goes on from what is left. No message may be lost or partly written, and
// none exported twice beyond the messages of one commit window.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>

#include "fixture/ezy_fixture.h"
#include "harness.h"
#include "platform/console.h"
#include "run/run.h"
#include "support/le.h"
#include "testing/fake_process.h"
#include "testing/memory_file_system.h"
#include "testing/power_loss_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

constexpr int kMessages = 12;
constexpr char kOut[] = "C:\\OUT";
constexpr char kRegister[] = "C:\\EZY\\GLEANER.DUP";

// The installation's files, built on a host directory once and copied into
// each memory disk as C:\EZY\...
std::map<std::string, Bytes> InstallationFiles() {
  TempDir dir;
  fixture::InstallationSpec layout;
  layout.msg_base_path = "C:\\EZY\\MSGBASE\\";
  fixture::BoardSpec board;
  for (int i = 1; i <= kMessages; ++i)
    board.messages.push_back(
        fixture::Message("Sysop", "Sender " + std::to_string(i), "S", "text " + std::to_string(i) + "\r"));
  layout.boards = {board};
  fixture::WriteInstallation(dir.path() + "/EZY", dir.path() + "/EZY/MSGBASE", layout);
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
    if (!e.is_regular_file()) continue;
    std::string dos = "C:\\" + fs::relative(e.path(), dir.path()).string();
    for (char& c : dos) c = c == '/' ? '\\' : c;
    files[dos] = fixture::ReadFile(e.path().string());
  }
  return files;
}

struct Disk {
  explicit Disk(const std::map<std::string, Bytes>& files) {
    for (const auto& [name, bytes] : files) memory.PutFile(name, bytes);
    memory.MakeDirectory(kOut);
  }
  // One run of gleaner on `fs`, the clock going `clock_step` ms per reading.
  int Run(platform::FileSystem& fs, std::int64_t clock_step) {
    platform::FakeProcess process({"C:\\OUT\\", "1", "Sysop"});
    process.SetEnvironment("EZY", "C:\\EZY");
    process.SetClockStep(clock_step);
    platform::QueuedKeys keys;
    platform::Console console{nullptr, keys};
    platform::Platform p{fs, process, console};
    return run::RunGleaner(p);
  }
  std::vector<std::string> StoredNames() const {
    std::vector<std::string> names;
    for (const std::string& n : memory.Entries(kOut)) names.push_back(n);
    return names;
  }
  platform::MemoryFileSystem memory;
};

TEST(PowerLoss, EveryCutLosesNothingAndRepeatsAtMostOneCommitWindow) {
  const auto files = InstallationFiles();
  // The stored messages of a run without a cut, by content.
  std::map<Bytes, int> message_of;
  {
    Disk clean(files);
    ASSERT_EQ(clean.Run(clean.memory, 100), 0);
    for (const std::string& n : clean.StoredNames())
      message_of[*clean.memory.GetFile(std::string(kOut) + "\\" + n)] = static_cast<int>(message_of.size());
    ASSERT_EQ(message_of.size(), static_cast<std::size_t>(kMessages));
  }

  // 100 ms a reading: a commit after every message. 25 ms: one every fourth.
  for (const std::int64_t step : {100, 25}) {
    SCOPED_TRACE("clock step " + std::to_string(step));
    const int window = static_cast<int>((100 + step - 1) / step);
    std::uint64_t points = 0;
    {
      Disk d(files);
      platform::PowerLossFileSystem power(d.memory);
      ASSERT_EQ(d.Run(power, step), 0);
      points = power.ChangingCalls();
    }
    int trials = 0, lost = 0, duplicated = 0, partial = 0, worst = 0;
    std::uint64_t sync_points = 0;
    for (std::uint64_t cut = 1; cut <= points + 1; ++cut) {
      SCOPED_TRACE("cut at call " + std::to_string(cut));
      Disk d(files);
      {
        platform::PowerLossFileSystem power(d.memory);
        power.CutPowerAt(cut);
        d.Run(power, step);
        sync_points = std::max(sync_points, power.SyncCalls());
        power.DropUnsynced();
      }
      EXPECT_EQ(d.memory.OpenHandleCount(), 0u);
      ASSERT_EQ(d.Run(d.memory, step), 0);
      ++trials;

      std::map<int, int> copies;
      for (const std::string& n : d.StoredNames()) {
        const auto bytes = d.memory.GetFile(std::string(kOut) + "\\" + n);
        const auto it = message_of.find(*bytes);
        if (n.front() == '.' || it == message_of.end()) {
          ++partial;
          ADD_FAILURE() << "not a whole stored message: " << n;
          continue;
        }
        ++copies[it->second];
      }
      int extra = 0;
      for (int m = 0; m < kMessages; ++m) {
        if (copies[m] == 0) ++lost;
        if (copies[m] > 1) extra += copies[m] - 1;
      }
      EXPECT_EQ(static_cast<int>(copies.size()), kMessages);
      EXPECT_LE(extra, window);
      duplicated += extra;
      worst = std::max(worst, extra);
      // The register: whole records, each message once.
      const Bytes reg = d.memory.GetFile(kRegister).value_or(Bytes{});
      EXPECT_EQ(reg.size(), 4u * kMessages);
    }
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(partial, 0);
    std::cout << "[ PowerLoss ] clock step " << step << " ms: " << trials << " cuts (" << sync_points
              << " sync points a run), lost " << lost << ", partial " << partial << ", duplicated " << duplicated
              << " in all, at most " << worst << " in one cut (window " << window << ")\n";
  }
}

}  // namespace
}  // namespace gleaner::testing
