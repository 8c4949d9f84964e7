/*
 * Checks the fault injector over a real Linux directory mapped to drive X:. The tests set faults
 * on fs_, make calls through it, and then compare what came back with the counters, the recorded
 * events and the files on the host. WriteTwoPieces is the sample workload: it runs once clean to
 * learn the number of calls, then again with one of them failing each time. Two further tests hold
 * the macro list against the text of the FileSystem header and check that each operation has a
 * name.
 */
#include "testing/faulty_file_system.h"

#include <gtest/gtest.h>

#include <cctype>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/linux_file_system.h"

namespace gleaner::platform {
namespace {

class FaultyFileSystemTest : public ::testing::Test {
 protected:
  // With an empty dir_ the host paths built below would start at the root, as in "/A.TXT". A fatal
  // failure here keeps the test body from running.
  void SetUp() override { ASSERT_FALSE(dir_.empty()); }

  // Reads past the injector, so it adds nothing to the counts. A missing file gives "" just as an
  // empty one does.
  std::string HostContent(const std::string& name) {
    std::ifstream in(dir_ + "/" + name, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // What a temporary ("X:\.gleaner-....tmp") holds.
  std::string TemporaryContent(const std::string& temp) { return HostContent(temp.substr(temp.rfind('\\') + 1)); }

  // The order of these four members matters: each one is built from the one before it, and they
  // are destroyed in reverse.
  testing::TempDir tmp_;
  std::string dir_ = tmp_.path();  // before real_, which maps X: to it
  LinuxFileSystem real_{DriveMap{{'X', dir_}}};
  FaultyFileSystem fs_{real_};
};

// Writes "ab" then "cd" to a temporary, synced, and links it as X:\OUT.BIN:
// the result of the first failing step, 0 when all went well.
int WriteTwoPieces(FileSystem& fs) {
  Handle h = kNoHandle;
  std::string temp;
  // Returns at once, as there is no handle to close yet.
  if (int rc = fs.CreateTemporary("X:\\", h, temp)) return rc;
  std::size_t done = 0;
  int rc = fs.Write(h, "ab", 2, done);
  if (rc == dos::kOk) rc = fs.Write(h, "cd", 2, done);
  if (rc == dos::kOk) rc = fs.Sync(h);
  // Closes even after a failed write or sync, since the handle is still open; the next line lets
  // the earlier error win over that of the close.
  const int close_rc = fs.Close(h);
  if (rc == dos::kOk) rc = close_rc;
  // Linked last, so X:\OUT.BIN appears only once its content is written, synced and closed.
  if (rc == dos::kOk) rc = fs.LinkNew(temp, "X:\\OUT.BIN");
  return rc;
}

TEST_F(FaultyFileSystemTest, CleanRunForwardsAndCounts) {
  EXPECT_EQ(WriteTwoPieces(fs_), dos::kOk);
  EXPECT_EQ(HostContent("OUT.BIN"), "abcd");
  EXPECT_EQ(fs_.Calls(FileOp::kCreateTemporary), 1u);
  EXPECT_EQ(fs_.Calls(FileOp::kLinkNew), 1u);
  EXPECT_EQ(fs_.Calls(FileOp::kWrite), 2u);
  EXPECT_EQ(fs_.Calls(FileOp::kSync), 1u);
  EXPECT_EQ(fs_.Calls(FileOp::kClose), 1u);
  EXPECT_EQ(fs_.Calls(FileOp::kOpen), 0u);
  EXPECT_EQ(fs_.Failures(), 0u);
  fs_.ResetCounts();
  EXPECT_EQ(fs_.Calls(FileOp::kWrite), 0u);
}

TEST_F(FaultyFileSystemTest, NthCallFailsOnce) {
  std::ofstream(dir_ + "/A.TXT") << "x";
  fs_.FailNth(FileOp::kOpen, 2, dos::kAccessDenied);
  Handle h = kNoHandle;
  ASSERT_EQ(fs_.Open("X:\\A.TXT", open_mode::kReadDenyNone, h), dos::kOk);
  fs_.Close(h);
  EXPECT_EQ(fs_.Open("X:\\A.TXT", open_mode::kReadDenyNone, h), dos::kAccessDenied);
  // The variable still held the number of the closed handle; the failed open has reset it.
  EXPECT_EQ(h, kNoHandle);
  ASSERT_EQ(fs_.Open("X:\\A.TXT", open_mode::kReadDenyNone, h), dos::kOk);
  fs_.Close(h);
  // The refused second open counts as well: one good, one failed, one good.
  EXPECT_EQ(fs_.Calls(FileOp::kOpen), 3u);
  EXPECT_EQ(fs_.Failures(), 1u);
}

TEST_F(FaultyFileSystemTest, FailFromTheNthCallOn) {
  fs_.FailFrom(FileOp::kWrite, 2, dos::kDiskFull);
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  std::size_t done = 99;
  EXPECT_EQ(fs_.Write(h, "ab", 2, done), dos::kOk);
  EXPECT_EQ(fs_.Write(h, "cd", 2, done), dos::kDiskFull);
  // The first write left 2 here; the failed one has set it back to 0.
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(fs_.Write(h, "ef", 2, done), dos::kDiskFull);
  EXPECT_EQ(fs_.Close(h), dos::kOk);
  EXPECT_EQ(TemporaryContent(temp), "ab");
  EXPECT_EQ(fs_.Failures(), 2u);

  // The write counter stays at 3. The next write is call 4 and would still match the persistent
  // fault if that were not removed.
  fs_.ClearFaults();
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  EXPECT_EQ(fs_.Write(h, "ok", 2, done), dos::kOk);
  fs_.Close(h);
}

TEST_F(FaultyFileSystemTest, ShortTransfers) {
  // Disk full part-way: 3 of 5 bytes reach the disk.
  fs_.Inject({FileOp::kWrite, 1, dos::kDiskFull, false, 3});
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(fs_.Write(h, "hello", 5, done), dos::kDiskFull);
  // The count tells how much got through although the call failed: the smaller of 5 and 3.
  EXPECT_EQ(done, 3u);
  fs_.Close(h);
  EXPECT_EQ(TemporaryContent(temp), "hel");

  // Disk full at once: nothing written.
  fs_.ClearFaults();
  // One write has been counted already, so without this a fault set for write 1 would not strike.
  fs_.ResetCounts();
  fs_.Inject({FileOp::kWrite, 1, dos::kDiskFull, false, 0});
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  EXPECT_EQ(fs_.Write(h, "hello", 5, done), dos::kDiskFull);
  EXPECT_EQ(done, 0u);
  fs_.Close(h);
  EXPECT_EQ(TemporaryContent(temp), "");

  // A file that ends early: a silent short read.
  std::ofstream(dir_ + "/IN.BIN") << "abcdef";
  // The error is kOk, so the caller can notice the short read only by comparing the 2 bytes
  // received with the 6 asked for.
  fs_.Inject({FileOp::kRead, 1, dos::kOk, false, 2});
  ASSERT_EQ(fs_.Open("X:\\IN.BIN", open_mode::kReadDenyNone, h), dos::kOk);
  char buf[8];
  EXPECT_EQ(fs_.Read(h, buf, 6, done), dos::kOk);
  EXPECT_EQ(std::string(buf, done), "ab");
  // A read error after one byte.
  fs_.Inject({FileOp::kRead, 2, dos::kReadFault, false, 1});
  // The bytes passed through moved the file position: after "ab" the next byte is "c", and the
  // read after this one starts at "d".
  EXPECT_EQ(fs_.Read(h, buf, 4, done), dos::kReadFault);
  EXPECT_EQ(std::string(buf, done), "c");
  EXPECT_EQ(fs_.Read(h, buf, 8, done), dos::kOk);  // the third read is clean again
  EXPECT_EQ(std::string(buf, done), "def");
  fs_.Close(h);
}

TEST_F(FaultyFileSystemTest, SweepFailsEachCallOfACleanRunInTurn) {
  ASSERT_EQ(WriteTwoPieces(fs_), dos::kOk);
  const FileOp ops[] = {FileOp::kCreateTemporary, FileOp::kWrite, FileOp::kSync, FileOp::kClose};
  int runs = 0;
  for (FileOp op : ops) {
    // Taken from the clean run on fs_. Each failing run below uses an injector of its own, whose
    // counters start at 0, so the numbers match.
    const std::uint64_t calls = fs_.Calls(op);
    ASSERT_GT(calls, 0u) << FileOpName(op);
    for (std::uint64_t n = 1; n <= calls; ++n) {
      FaultyFileSystem faulty(real_);
      faulty.FailNth(op, n, dos::kWriteFault);
      // OUT.BIN is still there from the clean run, but the injected error ends each of these runs
      // before LinkNew is reached.
      EXPECT_EQ(WriteTwoPieces(faulty), dos::kWriteFault) << FileOpName(op) << " #" << n;
      EXPECT_EQ(faulty.Failures(), 1u);
      ++runs;
    }
  }
  // One CreateTemporary, two writes, one sync and one close.
  EXPECT_EQ(runs, 5);
}

TEST_F(FaultyFileSystemTest, AFailedCloseStillCloses) {
  fs_.FailNth(FileOp::kClose, 1, dos::kWriteFault);
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  EXPECT_EQ(fs_.Close(h), dos::kWriteFault);
  // Asks the wrapped file system directly, which would still accept the handle if the failed close
  // had not reached it.
  EXPECT_EQ(real_.Close(h), dos::kInvalidHandle);  // already closed: nothing leaked
}

TEST_F(FaultyFileSystemTest, RecordsNames) {
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kOk);
  fs_.Close(h);
  ASSERT_EQ(fs_.LinkNew(temp, "X:\\1.MSG"), dos::kOk);
  // The successful link above was call 1, so the next one is call 2.
  fs_.FailNth(FileOp::kLinkNew, 2, dos::kFileExists);
  EXPECT_EQ(fs_.LinkNew(temp, "X:\\2.MSG"), dos::kFileExists);
  ASSERT_EQ(fs_.Erase(temp), dos::kOk);
  EXPECT_EQ(fs_.Open("X:\\NONE.TXT", open_mode::kReadDenyNone, h), dos::kFileNotFound);
  std::vector<FindEntry> found;
  EXPECT_EQ(fs_.Find("X:\\*.MSG", attr::kArchive, found), dos::kOk);
  // Only 1.MSG is found, because the faulted link did not create 2.MSG.
  EXPECT_EQ(found.size(), 1u);

  EXPECT_EQ(fs_.NamesOf(FileOp::kCreateTemporary), (std::vector<std::string>{temp}));
  EXPECT_EQ(fs_.NamesOf(FileOp::kLinkNew), (std::vector<std::string>{"X:\\1.MSG", "X:\\2.MSG"}));
  EXPECT_EQ(fs_.NamesOf(FileOp::kLinkNew, true), (std::vector<std::string>{"X:\\1.MSG"}));
  EXPECT_EQ(fs_.NamesOf(FileOp::kErase), (std::vector<std::string>{temp}));
  // An ordinary failure from the file system below is recorded like an injected one.
  EXPECT_EQ(fs_.NamesOf(FileOp::kOpen), (std::vector<std::string>{"X:\\NONE.TXT"}));
  EXPECT_TRUE(fs_.NamesOf(FileOp::kOpen, true).empty());
  EXPECT_EQ(fs_.NamesOf(FileOp::kFind), (std::vector<std::string>{"X:\\*.MSG"}));
  ASSERT_FALSE(fs_.Events().empty());
  EXPECT_EQ(fs_.Events().front().op, FileOp::kCreateTemporary);
  fs_.ClearEvents();
  EXPECT_TRUE(fs_.Events().empty());
}

TEST_F(FaultyFileSystemTest, FaultedCallsReachNothing) {
  std::ofstream(dir_ + "/KEEP.TXT") << "k";
  fs_.FailNth(FileOp::kErase, 1, dos::kAccessRefused);
  EXPECT_EQ(fs_.Erase("X:\\KEEP.TXT"), dos::kAccessRefused);
  EXPECT_EQ(HostContent("KEEP.TXT"), "k");
  fs_.FailNth(FileOp::kCreateTemporary, 1, dos::kDiskFull);
  Handle h = kNoHandle;
  std::string temp;
  EXPECT_EQ(fs_.CreateTemporary("X:\\", h, temp), dos::kDiskFull);
  EXPECT_EQ(h, kNoHandle);
  // No temporary is listed beside KEEP.TXT, so the failed creation did not reach the disk.
  EXPECT_EQ(testing::ListDir(dir_), std::vector<std::string>{"KEEP.TXT"});
  fs_.FailNth(FileOp::kFind, 1, dos::kPathNotFound);
  std::vector<FindEntry> found;
  EXPECT_EQ(fs_.Find("X:\\*.*", attr::kAnyFile, found), dos::kPathNotFound);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(fs_.Find("X:\\*.*", attr::kAnyFile, found), dos::kOk);
}

TEST_F(FaultyFileSystemTest, FreeSpaceCanBeSet) {
  EXPECT_GE(fs_.FreeSpace(), 0);
  fs_.SetFreeSpace(1000);
  EXPECT_EQ(fs_.FreeSpace(), 1000);
  fs_.SetFreeSpace(std::nullopt);
  EXPECT_GE(fs_.FreeSpace(), 0);
  // FullPath takes no part in fault injection; this shows that it still works through the layer.
  EXPECT_EQ(fs_.FullPath("x:\\a"), "X:\\A");
}

TEST_F(FaultyFileSystemTest, FailsDirectoryFlushesAndCleanUps) {
  fs_.FailNth(FileOp::kSyncDirectory, 1, dos::kWriteFault);
  EXPECT_EQ(fs_.SyncDirectory("X:\\"), dos::kWriteFault);
  EXPECT_EQ(fs_.SyncDirectory("X:\\"), dos::kOk);
  EXPECT_EQ(fs_.Calls(FileOp::kSyncDirectory), 2u);

  // A temporary no open holds any more is stale: a failed clean-up leaves it.
  Handle h = kNoHandle;
  std::string temp;
  // Made and closed through real_, so that the file exists without the injector's counters being
  // touched.
  ASSERT_EQ(real_.CreateTemporary("X:\\", h, temp), dos::kOk);
  ASSERT_EQ(real_.Close(h), dos::kOk);
  fs_.FailNth(FileOp::kRemoveStaleTemporaries, 1, dos::kAccessRefused);
  EXPECT_EQ(fs_.RemoveStaleTemporaries("X:\\"), 0);
  // The second clean-up removes the one temporary that the failed first one left behind.
  EXPECT_EQ(fs_.RemoveStaleTemporaries("X:\\"), 1);
  EXPECT_EQ(fs_.Calls(FileOp::kRemoveStaleTemporaries), 2u);

  fs_.FailNth(FileOp::kWatchNames, 1, dos::kAccessRefused);
  EXPECT_EQ(fs_.WatchNames("X:\\*.MSG"), nullptr);
  EXPECT_EQ(fs_.Calls(FileOp::kWatchNames), 1u);
  // One each for SyncDirectory, RemoveStaleTemporaries and WatchNames.
  EXPECT_EQ(fs_.Failures(), 3u);
}

// The list of calls is held against the interface's declarations, so that a
// call added to FileSystem without its row fails here, not silently in a
// sweep that never fails it.
TEST(FileSystemCalls, EveryCallOfTheInterfaceIsOnTheList) {
  std::ifstream in(std::string(GLEANER_SOURCE_DIR) + "/src/platform/file_system.h");
  ASSERT_TRUE(in) << "src/platform/file_system.h cannot be read";
  std::string text, line;
  bool inside = false;
  while (std::getline(in, line)) {
    // Collects the text between the line that opens the class and the "};" at the start of a line.
    // Comments are cut off first, so that "virtual " or a parenthesis inside one is not taken for
    // a declaration.
    if (line.rfind("class FileSystem {", 0) == 0) inside = true;
    else if (inside && line.rfind("};", 0) == 0) break;
    else if (inside) text += line.substr(0, line.find("//")) + "\n";
  }
  // Each declaration's name: the word before the first '(' after "virtual".
  std::vector<std::string> declared;
  for (std::size_t at = text.find("virtual "); at != std::string::npos; at = text.find("virtual ", at + 1)) {
    std::size_t end = text.find('(', at);
    if (end == std::string::npos) break;
    while (end > at && text[end - 1] == ' ') --end;
    // Walks back over letters, digits and underscores: for "virtual int Open(" it stops before the
    // O and yields "Open".
    std::size_t begin = end;
    while (begin > at && (std::isalnum(static_cast<unsigned char>(text[begin - 1])) || text[begin - 1] == '_')) --begin;
    if (text[begin - 1] != '~') declared.push_back(text.substr(begin, end - begin));  // not the destructor
  }

// Variadic because THROUGH rows pass two arguments; the first, the name of the call, is the one
// listed.
#define GLEANER_CALL_NAME_(call, ...) #call,
  const std::vector<std::string> listed = {
      GLEANER_FILE_SYSTEM_CALLS(GLEANER_CALL_NAME_, GLEANER_CALL_NAME_, GLEANER_CALL_NAME_)};
#undef GLEANER_CALL_NAME_
  // Comparing the vectors checks the order too, so a row in the wrong place fails as well as a
  // lacking one.
  EXPECT_EQ(declared, listed) << "GLEANER_FILE_SYSTEM_CALLS (src/testing/faulty_file_system.h) needs a row per call";
}

TEST(FileOpNames, AllNamed) {
  // The enumerators take their values from 0 upwards without gaps, so each index below the count
  // is a valid FileOp.
  for (std::size_t i = 0; i < kFileOpCount; ++i) EXPECT_NE(FileOpName(static_cast<FileOp>(i)), "?");
}

}  // namespace
}  // namespace gleaner::platform
