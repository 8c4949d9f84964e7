#include "run/startup.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/console.h"
#include "support/exit_codes.h"
#include "support/program_end.h"
#include "support/text.h"
#include "testing/fake_process.h"
#include "testing/memory_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::run {
namespace {

// The free-space check: too little ends the run; a disk that tells nothing
// of its space (0 blocks) is warned of, and the run goes on.
TEST(PrepareStartUp, TooLittleFreeSpaceRefusesAndAnUnknownOneWarns) {
  platform::MemoryFileSystem files;
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  platform::Console console{nullptr, keys};
  platform::Platform p{files, process, console};

  files.SetFreeSpace(-1);
  EXPECT_EQ(PrepareStartUp(p, "GLEANER"),
            "! The current directory's disk tells no free space: the 256K check is skipped");
  EXPECT_TRUE(process.InterruptsIgnored());

  files.SetFreeSpace(262144);
  EXPECT_EQ(PrepareStartUp(p, "GLEANER"), "");

  files.SetFreeSpace(262143);
  try {
    PrepareStartUp(p, "GLEANER");
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, exit_code::kRefused);
  }
  std::string row = console.Screen().RowText(1);
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1),
            "\xFE Sorry, at least 256K of free disk space is needed to run GLEANER");
  // The Linux line names the directory whose disk was measured.
  EXPECT_EQ(console.Screen().RowText(2) + TrimRight(console.Screen().RowText(3)),
            "  Linux: 255K free on the disk of the current directory " + files.CurrentDirectory() +
                ": make room there, or start gleaner in a directory on another disk");
}

}  // namespace
}  // namespace gleaner::run
