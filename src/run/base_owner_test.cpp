/*
 * Checks which user a run started as root switches to, and how it ends when no switch is possible.
 * The tests set the effective user, the accounts, GLEANER_USER and the directory's owner on
 * doubles, call ActAsBaseOwner, then read back the recorded switches and the text on the console's
 * rows. A refusal arrives as a thrown ProgramEnd, so its exit code can be caught and compared.
 */
#include "run/base_owner.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "platform/console.h"
#include "support/exit_codes.h"
#include "support/program_end.h"
#include "testing/fake_process.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::run {
namespace {

using namespace platform;

// The memory double with owners: EzyCom's directory belongs to `owner`.
class OwnedFiles : public FileSystemWrapper {
 public:
  explicit OwnedFiles(FileSystem& target) : FileSystemWrapper(target) {}
  bool OwnerOf(std::string_view, std::uint32_t& uid, std::uint32_t& gid) override {
    if (!owner) return false;
    uid = owner->first;
    gid = owner->second;
    return true;
  }
  // The uid, then the gid. Empty makes OwnerOf fail, which ActAsBaseOwner takes as a directory
  // that cannot be looked at.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> owner;
};

// Members are built in the order declared, so `p` has to stay below the files, process and console
// it is made from.
struct BaseOwnerTest : ::testing::Test {
  MemoryFileSystem memory;
  OwnedFiles files{memory};
  FakeProcess process;
  QueuedKeys keys;
  Console console{nullptr, keys};
  Platform p{files, process, console};

  // The exit code a refusal ends with, or -1 when the call returns.
  int Outcome(ActingAs& as) {
    try {
      as = ActAsBaseOwner(p, "C:\\EZY\\");
      return -1;
    } catch (const ProgramEnd& end) {
      // The throw comes before the assignment, so `as` keeps its old contents on a refusal.
      return end.code;
    }
  }
  std::string Row(int row) const {
    std::string text = console.Screen().RowText(row);
    // On a blank row find_last_not_of gives npos, and npos + 1 wraps to 0, so the result is empty.
    return text.substr(0, text.find_last_not_of(' ') + 1);
  }
};

TEST_F(BaseOwnerTest, WhomARunActsAs) {
  const struct {
    const char* name;
    std::uint32_t euid;
    std::optional<std::pair<std::uint32_t, std::uint32_t>> owner;
    const char* gleaner_user;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> became;
    bool warned;
  } cases[] = {
      {"not root: nothing changes", 1000, std::pair{4242u, 4242u}, "", {}, false},
      {"root: the directory's owner and group", 0, std::pair{4242u, 100u}, "", {{4242, 100}}, false},
      {"root over a base of root's: a warning", 0, std::pair{0u, 0u}, "", {}, true},
      {"GLEANER_USER wins over the owner", 0, std::pair{4242u, 4242u}, "fido", {{1001, 1002}}, false},
      {"GLEANER_USER=root by choice: no warning", 0, std::pair{0u, 0u}, "root", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new process double per case keeps one case's switches out of the next one's BecameUsers.
    FakeProcess fresh;
    fresh.SetEffectiveUser(c.euid);
    fresh.AddAccount("fido", 1001, 1002);
    fresh.AddAccount("root", 0, 0);
    fresh.SetEnvironment("GLEANER_USER", c.gleaner_user);
    Platform q{files, fresh, console};
    files.owner = c.owner;
    const ActingAs as = ActAsBaseOwner(q, "C:\\EZY\\");
    // Both numbers count: the pair 4242, 100 shows the group comes from the directory and is no
    // copy of the uid.
    EXPECT_EQ(fresh.BecameUsers(), c.became);
    EXPECT_EQ(as.switched, !c.became.empty());
    EXPECT_EQ(!as.warning.empty(), c.warned) << as.warning;
  }
}

TEST_F(BaseOwnerTest, ARootRunWhoseBaseCannotBeLookedAtEndsThere) {
  process.SetEffectiveUser(0);
  files.owner.reset();
  ActingAs as;
  EXPECT_EQ(Outcome(as), exit_code::kRefused);
  EXPECT_EQ(Row(1), "\xFE System Path Invalid.");
  // The refusal has to come before any attempt to change users.
  EXPECT_TRUE(process.BecameUsers().empty());
}

TEST_F(BaseOwnerTest, AUserThatCannotBeHadEndsTheRunWithWhatToSet) {
  process.SetEffectiveUser(0);
  process.SetEnvironment("GLEANER_USER", "nobody-here");
  ActingAs as;
  EXPECT_EQ(Outcome(as), exit_code::kRefused);
  EXPECT_EQ(Row(1), "\xFE GLEANER_USER names no user of this system: nobody-here");
  EXPECT_TRUE(process.BecameUsers().empty());

  // The system refuses the switch (no right to change users): the run ends
  // rather than going on as root.
  Console fresh(nullptr, keys);
  // An unused console makes row 1 the first line of this second refusal.
  Platform q{files, process, fresh};
  // An empty value counts as unset, so the directory's owner is the one tried.
  process.SetEnvironment("GLEANER_USER", "");
  process.SetBecomeUserResult(EPERM);
  files.owner = std::pair{4242u, 4242u};
  try {
    ActAsBaseOwner(q, "C:\\EZY\\");
    ADD_FAILURE() << "returned";
  } catch (const ProgramEnd& end) {
    EXPECT_EQ(end.code, exit_code::kRefused);
  }
  std::string row = fresh.Screen().RowText(1);
  EXPECT_EQ(row.substr(0, row.find_last_not_of(' ') + 1), "\xFE Cannot act as user 4242, the owner of C:\\EZY\\");
}

}  // namespace
}  // namespace gleaner::run
