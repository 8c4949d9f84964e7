// What every FileSystem promises, held against the real one and the doubles
// alike: the memory file system is only worth its speed if it behaves like
// the disk, and a layer that forwards (the fault injector with no fault
// set, the power-loss model with the power on) must keep every promise of
// what it wraps. What only one implementation does stays in its own tests.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "harness.h"
#include "platform/file_system.h"
#include "platform/linux_file_system.h"
#include "testing/faulty_file_system.h"
#include "testing/memory_file_system.h"
#include "testing/power_loss_file_system.h"

namespace gleaner::platform {
namespace {

// Short names for the modes the tests use most. An open with kExclusive is expected to conflict
// with any other open of the same file, while the other two get along with each other.
constexpr std::uint8_t kRead = open_mode::kReadDenyNone;
constexpr std::uint8_t kReadWrite = open_mode::kReadWriteDenyNone;
constexpr std::uint8_t kExclusive = open_mode::kWriteDenyAll;

// Each implementation maps drive X: to an empty directory and puts files in
// place behind the file system's back, as another program would. `rel` is a
// name below X:\ with '\' between its parts, spelled as it is to be stored.
class OnLinux {
 public:
  FileSystem& fs() { return disk_; }
  void Put(const std::string& rel, std::string_view content) {
    const std::filesystem::path path = Host(rel);
    std::filesystem::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  void MakeDirectory(const std::string& rel) { std::filesystem::create_directories(Host(rel)); }
  std::optional<std::string> Get(const std::string& rel) const {
    std::ifstream in(Host(rel), std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Another program's record lock: an open of its own, whose lock conflicts
  // with those of every other open, in this process too.
  void LockBytes(const std::string& rel, std::uint64_t start, std::uint64_t length) {
    const int fd = open(Host(rel).c_str(), O_RDWR | O_CLOEXEC);
    ASSERT_NE(fd, -1);
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = static_cast<off_t>(start);
    fl.l_len = static_cast<off_t>(length);
    ASSERT_EQ(fcntl(fd, F_OFD_SETLK, &fl), 0);
    lockers_.push_back(fd);
  }
  void UnlockBytes() {
    for (int fd : lockers_) close(fd);
    lockers_.clear();
  }
  void MakeReadOnly(const std::string& rel) {
    std::filesystem::permissions(Host(rel),
                                 std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                                     std::filesystem::perms::others_write,
                                 std::filesystem::perm_options::remove);
  }
  ~OnLinux() { UnlockBytes(); }

 private:
  std::vector<int> lockers_;
  // Takes its argument by value because it rewrites the separators: "out\F" becomes out/F below
  // the temporary directory.
  std::string Host(std::string rel) const {
    for (char& c : rel)
      if (c == '\\') c = '/';
    return dir_ / rel;
  }
  // Must stay ahead of disk_, whose drive map is built from its path.
  testing::TempDir dir_;
  LinuxFileSystem disk_{DriveMap{{'X', dir_.path()}}};
};

class InMemory {
 public:
  InMemory() { memory_.MakeDirectory("X:\\"); }
  FileSystem& fs() { return memory_; }
  void Put(const std::string& rel, std::string_view content) { memory_.PutFile("X:\\" + rel, content); }
  void MakeDirectory(const std::string& rel) { memory_.MakeDirectory("X:\\" + rel); }
  std::optional<std::string> Get(const std::string& rel) const { return memory_.GetText("X:\\" + rel); }
  void LockBytes(const std::string& rel, std::uint64_t start, std::uint64_t length) {
    ASSERT_TRUE(memory_.LockBytes("X:\\" + rel, start, length));
  }
  void UnlockBytes() {
    for (const std::string& name : memory_.Entries("X:\\")) memory_.UnlockBytes("X:\\" + name);
  }
  void MakeReadOnly(const std::string& rel) { memory_.SetAttributes("X:\\" + rel, attr::kReadOnly); }

 protected:
  // Protected rather than private, so that PowerOnInMemory can hand the memory file system itself
  // to its layer.
  MemoryFileSystem memory_;
};

// A layer over `Inner`, files put in place below it.
template <typename Inner, typename Layer>
class Layered : public Inner {
 public:
  FileSystem& fs() { return layer_; }

 private:
  // The qualified call is needed: a plain fs() would return the layer that is just being built.
  // The base class is complete by now, so what it returns can be wrapped.
  Layer layer_{Inner::fs()};
};

// The power-loss model wraps a MemoryFileSystem itself.
class PowerOnInMemory : public InMemory {
 public:
  FileSystem& fs() { return layer_; }

 private:
  PowerLossFileSystem layer_{memory_};
};

template <typename Impl>
class FileSystemContract : public ::testing::Test {
 protected:
  FileSystem& fs() { return impl_.fs(); }
  void Put(const std::string& rel, std::string_view content) { impl_.Put(rel, content); }
  void MakeDirectory(const std::string& rel) { impl_.MakeDirectory(rel); }
  std::optional<std::string> Get(const std::string& rel) const { return impl_.Get(rel); }
  void LockBytes(const std::string& rel, std::uint64_t start, std::uint64_t length) {
    impl_.LockBytes(rel, start, length);
  }
  void UnlockBytes() { impl_.UnlockBytes(); }
  void MakeReadOnly(const std::string& rel) { impl_.MakeReadOnly(rel); }

  // The DOS result of opening `name`; closed again at once.
  int OpenResult(std::string_view name, std::uint8_t mode = kRead) {
    // The close keeps a successful open from holding a lock that would disturb the opens that
    // follow.
    Handle h = kNoHandle;
    const int rc = fs().Open(name, mode, h);
    if (rc == dos::kOk) fs().Close(h);
    return rc;
  }
  // Opens, reads everything, closes; the DOS result of the open.
  int OpenAndRead(std::string_view name, std::string& content) {
    // Emptied first, so a failed open does not leave the content of an earlier call. Once the open
    // has worked, the value returned is that of the last read.
    content.clear();
    Handle h = kNoHandle;
    int rc = fs().Open(name, kRead, h);
    if (rc != dos::kOk) return rc;
    char buf[256];
    std::size_t done = 0;
    // A read that does not fill the buffer is the end of the file. A file of exactly 256 bytes
    // therefore takes a second read, which gives 0 bytes.
    do {
      rc = fs().Read(h, buf, sizeof buf, done);
      content.append(buf, done);
    } while (rc == dos::kOk && done == sizeof buf);
    fs().Close(h);
    return rc;
  }
  // Reads a whole open file from its start.
  std::string ReadAll(Handle h) {
    // A single read of at most 4096 bytes, so the files checked with this must not be longer. The
    // seek moves the handle's position, which ends up after what was read.
    std::string out(4096, '\0');
    std::size_t done = 0;
    EXPECT_EQ(fs().Seek(h, 0), dos::kOk);
    EXPECT_EQ(fs().Read(h, out.data(), out.size(), done), dos::kOk);
    out.resize(done);
    return out;
  }
  // Keeps the order in which Find returned the entries. The result goes out through rc, so that a
  // caller can tell an empty match from a missing directory.
  std::vector<std::string> FoundNames(std::string_view pattern, std::uint8_t attributes, int& rc) {
    std::vector<FindEntry> found;
    rc = fs().Find(pattern, attributes, found);
    std::vector<std::string> names;
    for (const FindEntry& e : found) names.push_back(e.name);
    return names;
  }
  // A new file at `name` holding `content`, made as the program makes one.
  void Create(std::string_view name, std::string_view content) {
    // The assertions here return from this helper alone; the calling test carries on after a
    // failure.
    Handle h = kNoHandle;
    std::string temp;
    ASSERT_EQ(fs().CreateTemporary("X:\\", h, temp), dos::kOk);
    std::size_t done = 0;
    ASSERT_EQ(fs().Write(h, content.data(), content.size(), done), dos::kOk);
    ASSERT_EQ(fs().Close(h), dos::kOk);
    // The link gives the file a second name, and the erase then takes the temporary one away,
    // which leaves `name` as the only one.
    ASSERT_EQ(fs().LinkNew(temp, name), dos::kOk);
    ASSERT_EQ(fs().Erase(temp), dos::kOk);
  }

 private:
  Impl impl_;
};

using Implementations = ::testing::Types<OnLinux, InMemory, Layered<OnLinux, FaultyFileSystem>,
                                         Layered<InMemory, FaultyFileSystem>, PowerOnInMemory>;

class ImplementationName {
 public:
  // GoogleTest calls this with each type of the suite and puts the string in the test's name. The
  // last line is reached without a check, so a type added to Implementations needs its own branch,
  // or it is reported as the power-loss model.
  template <typename T>
  static std::string GetName(int) {
    if (std::is_same_v<T, OnLinux>) return "Linux";
    if (std::is_same_v<T, InMemory>) return "Memory";
    if (std::is_same_v<T, Layered<OnLinux, FaultyFileSystem>>) return "FaultyOverLinux";
    if (std::is_same_v<T, Layered<InMemory, FaultyFileSystem>>) return "FaultyOverMemory";
    return "PowerLossOverMemory";
  }
};
TYPED_TEST_SUITE(FileSystemContract, Implementations, ImplementationName);

TYPED_TEST(FileSystemContract, NamesResolveAsDosNames) {
  // Stored in mixed case, so neither the upper-case nor the lower-case names below match it letter
  // for letter.
  this->Put("Ezy\\Config.Ezy", "ezycom");
  const struct {
    const char* name;
    int expected;
  } cases[] = {
      {"X:\\EZY\\CONFIG.EZY", dos::kOk},
      {"x:/ezy/config.ezy", dos::kOk},  // case and '/' do not matter
      {"x:/Ezy/Config.Ezy", dos::kOk},
      {"X:\\EZY\\\\CONFIG.EZY", dos::kOk},  // empty components drop out
      // ".." at a drive's root stays there: a name cannot leave its mapping.
      {"X:\\..\\..\\EZY\\.\\CONFIG.EZY", dos::kOk},
      {"X:\\NOWHERE\\..\\EZY\\CONFIG.EZY", dos::kOk},  // ".." is taken from the name
      {"X:\\SUB\\..\\.\\EZY\\CONFIG.EZY", dos::kOk},
      {"X:\\EZY\\MISSING.EZY", dos::kFileNotFound},
      {"X:\\MISSING\\CONFIG.EZY", dos::kPathNotFound},
      {"X:\\EZY\\CONFIG.EZY\\X", dos::kPathNotFound},  // a file where a directory is needed
      {"Q:\\CONFIG.EZY", dos::kPathNotFound},          // a drive that does not exist
      {"X:\\EZY", dos::kAccessRefused},                // a directory where a file is expected
      {"X:\\EZY\\", dos::kAccessRefused},
      {"X:\\", dos::kAccessRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(this->OpenResult(c.name), c.expected) << c.name;
  std::string content;
  EXPECT_EQ(this->OpenAndRead("x:\\ezy\\CONFIG.ezy", content), dos::kOk);
  EXPECT_EQ(content, "ezycom");
  // The length of 19 covers the 17 characters of the name and two NULs, the written one and the
  // literal's own terminator. A name cut off at the first NUL would open the existing file, so the
  // whole view has to count.
  EXPECT_EQ(this->OpenResult(std::string_view("X:\\EZY\\CONFIG.EZY\0", 19)), dos::kFileNotFound);
  // One component of 256 characters, longer than the 255 bytes a Linux file name can have. The
  // expected answer is a bad path, not a missing file.
  EXPECT_EQ(this->OpenResult("X:\\" + std::string(256, 'A')), dos::kPathNotFound);
  int rc = 0;
  // The search gives back the spelling on the disk, not that of the pattern.
  EXPECT_EQ(this->FoundNames("x:\\ezy\\*.*", attr::kAnyFile, rc), std::vector<std::string>{"Config.Ezy"});
}

// A missing directory is 3, a missing file 2, for every call that takes a name.
TYPED_TEST(FileSystemContract, MissingDirectoryIs3MissingFileIs2) {
  FileSystem& fs = this->fs();
  this->Put("CONFIG.EZY", "x");
  Handle h = kNoHandle;
  EXPECT_EQ(fs.Open("X:\\NOPE\\CONFIG.EZY", kRead, h), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(fs.Open("X:\\NOPE.EZY", kRead, h), dos::kFileNotFound);
  EXPECT_EQ(fs.Open("X:\\CONFIG.EZY\\A", kRead, h), dos::kPathNotFound);  // a file as a directory
  std::string temp;
  EXPECT_EQ(fs.CreateTemporary("X:\\NOPE", h, temp), dos::kPathNotFound);
  EXPECT_EQ(fs.Erase("X:\\NOPE.EZY"), dos::kFileNotFound);
  EXPECT_EQ(fs.Erase("X:\\NOPE\\NOPE.EZY"), dos::kPathNotFound);
  std::vector<FindEntry> found;
  EXPECT_EQ(fs.Find("X:\\NOPE\\*.*", attr::kAnyFile, found), dos::kPathNotFound);
  EXPECT_EQ(fs.Find("X:\\NOPE.*", attr::kAnyFile, found), dos::kNoMoreFiles);
  EXPECT_TRUE(found.empty());

  // A drive that is not mapped does not exist.
  EXPECT_EQ(fs.Open("Q:\\CONFIG.EZY", kRead, h), dos::kPathNotFound);
  EXPECT_EQ(fs.Find("Q:\\*.*", attr::kAnyFile, found), dos::kPathNotFound);
  EXPECT_EQ(fs.CreateTemporary("Q:\\", h, temp), dos::kPathNotFound);

  // A flush of names no directory holds is never reported as made.
  EXPECT_EQ(fs.SyncDirectory("X:\\NOPE\\"), dos::kPathNotFound);
  EXPECT_EQ(fs.SyncDirectory("Q:\\"), dos::kPathNotFound);
  EXPECT_EQ(fs.SyncDirectory("X:\\"), dos::kOk);
}

// The modes in the order of DOS's sharing table: compatibility, deny all,
// deny write, deny read, deny none, each with read, write and read-write
// access.
constexpr std::uint8_t kTableModes[15] = {0x00, 0x01, 0x02, 0x10, 0x11, 0x12, 0x20, 0x21,
                                          0x22, 0x30, 0x31, 0x32, 0x40, 0x41, 0x42};

// Whether a second open succeeds while the first is open, on a file that is
// not read-only: DOS's SHARE table, row the first open, column the second,
// as it stands in the DOS references (its critical-error answers are
// refusals too).
constexpr const char* kShareTable[15] = {
    //  C   A   W   R   N      second open: R W RW of each sharing mode
    "YYY NNN NNN NNN NNN",  // compatibility  R
    "YYY NNN NNN NNN NNN",  //                W
    "YYY NNN NNN NNN NNN",  //                RW
    "NNN NNN NNN NNN NNN",  // deny all       R
    "NNN NNN NNN NNN NNN",  //                W
    "NNN NNN NNN NNN NNN",  //                RW
    "NNN NNN YNN NNN YNN",  // deny write     R
    "NNN NNN NNN YNN YNN",  //                W
    "NNN NNN NNN NNN YNN",  //                RW
    "NNN NNN NYN NNN NYN",  // deny read      R
    "NNN NNN NNN NYN NYN",  //                W
    "NNN NNN NNN NNN NYN",  //                RW
    "NNN NNN YYY NNN YYY",  // deny none      R
    "NNN NNN NNN YYY YYY",  //                W
    "NNN NNN NNN NNN YYY",  //                RW
};

bool TableSays(int first, int second) {
  const char cell = kShareTable[first][second + second / 3];
  return cell == 'Y';
}

TYPED_TEST(FileSystemContract, SharingConflictsAsDosOpensDo) {
  FileSystem& fs = this->fs();
  this->Put("F", "x");
  for (int first = 0; first < 15; ++first) {
    for (int second = 0; second < 15; ++second) {
      Handle a = kNoHandle, b = kNoHandle;
      ASSERT_EQ(fs.Open("X:\\F", kTableModes[first], a), dos::kOk) << int(kTableModes[first]);
      const int rc = fs.Open("X:\\F", kTableModes[second], b);
      EXPECT_EQ(rc, TableSays(first, second) ? dos::kOk : dos::kAccessDenied)
          << std::hex << "0x" << int(kTableModes[first]) << " then 0x" << int(kTableModes[second]);
      if (b != kNoHandle) fs.Close(b);
      ASSERT_EQ(fs.Close(a), dos::kOk);
    }
  }
  // Closing released every lock: any open succeeds again.
  for (std::uint8_t mode : kTableModes) EXPECT_EQ(this->OpenResult("X:\\F", mode), dos::kOk) << int(mode);
  // A sharing mode DOS does not know is no valid mode.
  EXPECT_EQ(this->OpenResult("X:\\F", 0x50), dos::kInvalidAccessCode);
  EXPECT_EQ(this->OpenResult("X:\\F", 0x43), dos::kInvalidAccessCode);
}

// On a read-only file DOS takes a compatibility-mode open for reading as
// deny-write, so that it shares with the readers that deny writing or
// nothing (the table's cells that depend on the attribute).
TYPED_TEST(FileSystemContract, ReadersOfAReadOnlyFileShareAsDosReadersDo) {
  FileSystem& fs = this->fs();
  this->Put("R", "x");
  this->MakeReadOnly("R");
  constexpr int kReaders[] = {0, 3, 6, 9, 12};  // the read-access rows of the table
  constexpr const char* kReadOnlyTable[5] = {"YNYNY", "NNNNN", "YNYNY", "NNNNN", "YNYNY"};
  for (int i = 0; i < 5; ++i) {
    for (int j = 0; j < 5; ++j) {
      Handle a = kNoHandle, b = kNoHandle;
      ASSERT_EQ(fs.Open("X:\\R", kTableModes[kReaders[i]], a), dos::kOk);
      EXPECT_EQ(fs.Open("X:\\R", kTableModes[kReaders[j]], b),
                kReadOnlyTable[i][j] == 'Y' ? dos::kOk : dos::kAccessDenied)
          << std::hex << "0x" << int(kTableModes[kReaders[i]]) << " then 0x" << int(kTableModes[kReaders[j]]);
      if (b != kNoHandle) fs.Close(b);
      fs.Close(a);
    }
  }
}

// Another program's record lock holds up a read of its bytes, not the open
// nor a read of other bytes; a deny-all open waits for every lock.
TYPED_TEST(FileSystemContract, ARecordAnotherProgramLocksIsNotReadUntilItLetsGo) {
  FileSystem& fs = this->fs();
  this->Put("MSGFAST.BBS", "0123456789abcdefXXXXXXXX");  // three 8-byte records
  this->LockBytes("MSGFAST.BBS", 8, 8);
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\MSGFAST.BBS", kRead, h), dos::kOk);
  char buf[24];
  std::size_t done = 99;
  EXPECT_EQ(fs.Read(h, buf, 8, done), dos::kOk);  // the record before it
  EXPECT_EQ(std::string(buf, done), "01234567");
  EXPECT_EQ(fs.Read(h, buf, 8, done), dos::kLockViolation);
  EXPECT_EQ(done, 0u);
  this->UnlockBytes();
  EXPECT_EQ(fs.Read(h, buf, 8, done), dos::kOk);  // where the refused read left it
  EXPECT_EQ(std::string(buf, done), "89abcdef");

  this->LockBytes("MSGFAST.BBS", 8, 8);
  ASSERT_EQ(fs.Seek(h, 0), dos::kOk);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kLockViolation);  // a block that holds it
  ASSERT_EQ(fs.Seek(h, 16), dos::kOk);
  EXPECT_EQ(fs.Read(h, buf, 8, done), dos::kOk);  // the record after it
  EXPECT_EQ(std::string(buf, done), "XXXXXXXX");
  EXPECT_EQ(this->OpenResult("X:\\MSGFAST.BBS", kExclusive), dos::kAccessDenied);
  fs.Close(h);
  this->UnlockBytes();
  EXPECT_EQ(this->OpenResult("X:\\MSGFAST.BBS", kExclusive), dos::kOk);
}

TYPED_TEST(FileSystemContract, LocksInsideOneProcess) {
  FileSystem& fs = this->fs();
  this->Put("gleaner.dup", "1234");
  Handle exclusive = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", kExclusive, exclusive), dos::kOk);
  Handle h = kNoHandle;
  EXPECT_EQ(fs.Open("X:\\GLEANER.DUP", kRead, h), dos::kAccessDenied);
  EXPECT_EQ(fs.Open("X:\\GLEANER.DUP", kExclusive, h), dos::kAccessDenied);
  // Neither refused open may leave a handle behind.
  EXPECT_EQ(h, kNoHandle);
  ASSERT_EQ(fs.Close(exclusive), dos::kOk);

  Handle shared1 = kNoHandle, shared2 = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", kRead, shared1), dos::kOk);
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", kReadWrite, shared2), dos::kOk);  // shared + shared
  EXPECT_EQ(fs.Open("X:\\GLEANER.DUP", kExclusive, h), dos::kAccessDenied);
  fs.Close(shared1);
  fs.Close(shared2);
  // Works only after both shared handles are gone; a lock left behind by either would still refuse
  // it.
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", kExclusive, h), dos::kOk);
  fs.Close(h);

  // The modes that need a wider descriptor for their lock still lock.
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", 0x10, exclusive), dos::kOk);  // read, deny all
  EXPECT_EQ(fs.Open("X:\\GLEANER.DUP", kRead, h), dos::kAccessDenied);
  std::size_t done = 0;
  EXPECT_EQ(fs.Write(exclusive, "x", 1, done), dos::kAccessRefused);  // still read-only to DOS
  fs.Close(exclusive);
  // The write-only counterpart of the case above: an open that denies nothing still has to hold
  // off an exclusive one.
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", 0x41, shared1), dos::kOk);  // write, deny none
  EXPECT_EQ(fs.Open("X:\\GLEANER.DUP", kExclusive, h), dos::kAccessDenied);
  fs.Close(shared1);
}

TYPED_TEST(FileSystemContract, ReadWriteSeekSizeSyncClose) {
  FileSystem& fs = this->fs();
  std::size_t done = 0;
  std::uint64_t size = 0;
  char buf[16];
  Handle w = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.CreateTemporary("X:\\", w, temp), dos::kOk);
  EXPECT_EQ(fs.Write(w, "hello", 5, done), dos::kOk);
  EXPECT_EQ(done, 5u);
  EXPECT_EQ(fs.Size(w, size), dos::kOk);
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(fs.Sync(w), dos::kOk);
  EXPECT_EQ(fs.Read(w, buf, 1, done), dos::kAccessRefused);  // a new file is write-only, as in DOS
  EXPECT_EQ(fs.Close(w), dos::kOk);
  // Each successful close uses the handle up, so both a second close and a write through it are
  // refused.
  EXPECT_EQ(fs.Close(w), dos::kInvalidHandle);  // never closed twice
  EXPECT_EQ(fs.Write(w, "x", 1, done), dos::kInvalidHandle);
  ASSERT_EQ(fs.LinkNew(temp, "X:\\DATA.BIN"), dos::kOk);
  EXPECT_EQ(this->Get("DATA.BIN"), "hello");

  Handle r = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\data.bin", kRead, r), dos::kOk);
  // Skipping one byte of "hello" leaves "ello", 4 bytes for a buffer of 16.
  EXPECT_EQ(fs.Seek(r, 1), dos::kOk);
  EXPECT_EQ(fs.Read(r, buf, sizeof buf, done), dos::kOk);  // the end of the file is no error
  EXPECT_EQ(std::string(buf, done), "ello");
  EXPECT_EQ(fs.Read(r, buf, sizeof buf, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(fs.Write(r, "x", 1, done), dos::kAccessRefused);
  EXPECT_EQ(fs.Close(r), dos::kOk);

  // A handle that was never ours is refused and left alone.
  EXPECT_EQ(fs.Close(1), dos::kInvalidHandle);
  // Handle 1 has the same number as the process's standard output. Asking the system for its flags
  // shows that the refused close did not close that descriptor.
  EXPECT_NE(fcntl(1, F_GETFD), -1);
  // A number that no open in this test has returned.
  EXPECT_EQ(fs.Seek(12345, 0), dos::kInvalidHandle);
  EXPECT_EQ(fs.Size(12345, size), dos::kInvalidHandle);
  EXPECT_EQ(fs.Sync(12345), dos::kInvalidHandle);
}

TYPED_TEST(FileSystemContract, SeekReadWriteAndSize) {
  FileSystem& fs = this->fs();
  this->Put("F", "");
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\F", kReadWrite, h), dos::kOk);
  std::size_t done = 0;
  ASSERT_EQ(fs.Write(h, "abcdef", 6, done), dos::kOk);
  ASSERT_EQ(fs.Seek(h, 2), dos::kOk);
  // Overwrites "cd" in the middle and leaves the rest: "abcdef" becomes "abXYef".
  ASSERT_EQ(fs.Write(h, "XY", 2, done), dos::kOk);
  ASSERT_EQ(fs.Seek(h, 10), dos::kOk);  // past the end: the gap becomes zeros
  ASSERT_EQ(fs.Write(h, "Z", 1, done), dos::kOk);
  std::uint64_t size = 0;
  ASSERT_EQ(fs.Size(h, size), dos::kOk);
  // The file ended at 6 and the single byte went to offset 10, so offsets 6 to 9 are the gap and
  // the length is 11.
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(fs.Sync(h), dos::kOk);
  fs.Close(h);
  // The length is given because the expected text contains NULs, at which a plain literal would
  // end.
  EXPECT_EQ(this->Get("F"), std::string("abXYef\0\0\0\0Z", 11));

  ASSERT_EQ(fs.Open("X:\\F", kReadWrite, h), dos::kOk);
  char buf[8];
  ASSERT_EQ(fs.Seek(h, 8), dos::kOk);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kOk);  // short at the end: no error
  // Offsets 8, 9 and 10 are what is left of the 11 bytes.
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  // Moving far past the end is allowed and does not count as an error; the read there simply gets
  // nothing.
  ASSERT_EQ(fs.Seek(h, 1u << 30), dos::kOk);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  // All 64 bits set, which would be -1 as a signed offset. Such a position must be refused, not
  // wrapped round.
  EXPECT_EQ(fs.Seek(h, ~std::uint64_t{0}), 25);
  fs.Close(h);
}

TYPED_TEST(FileSystemContract, BadHandlesAndAccess) {
  FileSystem& fs = this->fs();
  this->Put("F", "abc");
  char buf[4];
  std::size_t done = 0;
  std::uint64_t size = 0;
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\F", kRead, h), dos::kOk);
  EXPECT_EQ(fs.Write(h, "x", 1, done), dos::kAccessRefused);
  ASSERT_EQ(fs.Close(h), dos::kOk);

  // Four kinds of bad handle: one already closed, the "none" value, 0, which is standard input as
  // a plain descriptor number, and one that was not handed out here.
  for (Handle bad : {h, kNoHandle, Handle{0}, Handle{1000}}) {
    EXPECT_EQ(fs.Seek(bad, 0), dos::kInvalidHandle);
    EXPECT_EQ(fs.Read(bad, buf, 1, done), dos::kInvalidHandle);
    EXPECT_EQ(fs.Write(bad, "x", 1, done), dos::kInvalidHandle);
    EXPECT_EQ(fs.Size(bad, size), dos::kInvalidHandle);
    EXPECT_EQ(fs.Sync(bad), dos::kInvalidHandle);
    EXPECT_EQ(fs.Close(bad), dos::kInvalidHandle);
  }
  EXPECT_EQ(fs.Open("X:\\F", 0x43, h), 12);  // no such access code
}

// Written under a case variant, a file keeps its spelling; a new name gets
// the program's.
TYPED_TEST(FileSystemContract, WritingUsesAnExistingCaseVariant) {
  FileSystem& fs = this->fs();
  this->Put("Gleaner.Dup", "old");
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\GLEANER.DUP", open_mode::kReadWriteDenyAll, h), dos::kOk);
  std::size_t done = 0;
  // As long as "old", so the outcome depends on which file is written and not on how a longer old
  // content is treated.
  EXPECT_EQ(fs.Write(h, "new", 3, done), dos::kOk);
  fs.Close(h);
  int rc = 0;
  // A single entry in the old spelling: the open found the existing file and did not put
  // GLEANER.DUP beside it.
  EXPECT_EQ(this->FoundNames("X:\\*", attr::kAnyFile, rc), std::vector<std::string>{"Gleaner.Dup"});
  EXPECT_EQ(this->Get("Gleaner.Dup"), "new");

  this->Create("X:\\NewFile.TXT", "");
  EXPECT_EQ(this->FoundNames("X:\\*", attr::kAnyFile, rc), (std::vector<std::string>{"Gleaner.Dup", "NewFile.TXT"}));
  EXPECT_EQ(this->Get("NewFile.TXT"), "");

  // The handle of a new file writes but does not read.
  std::string temp;
  // Asks for a write-only handle again, this time in a directory that already holds other files.
  ASSERT_EQ(fs.CreateTemporary("X:\\", h, temp), dos::kOk);
  char c = 0;
  EXPECT_EQ(fs.Read(h, &c, 1, done), dos::kAccessRefused);
  EXPECT_EQ(fs.Write(h, "new", 3, done), dos::kOk);
  fs.Close(h);
  ASSERT_EQ(fs.LinkNew(temp, "X:\\CHECK"), dos::kOk);
  EXPECT_EQ(this->Get("CHECK"), "new");
  ASSERT_EQ(fs.Erase(temp), dos::kOk);

  this->MakeDirectory("DIR");
  EXPECT_EQ(fs.Open("X:\\DIR", kReadWrite, h), dos::kAccessRefused);
  h = kNoHandle;
  EXPECT_EQ(fs.CreateTemporary("X:\\NONE", h, temp), dos::kPathNotFound);
  // The view's length of 5 takes in the NUL after the four characters of the name. As a new name
  // this is refused as a bad path, whereas opening a name with a NUL gives "file not found".
  EXPECT_EQ(fs.LinkNew("X:\\CHECK", std::string_view("X:\\N\0", 5)), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);
}

TYPED_TEST(FileSystemContract, TemporaryLinkedToANewNameNeverReplacing) {
  FileSystem& fs = this->fs();
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.CreateTemporary("X:\\", h, temp), dos::kOk);
  EXPECT_TRUE(temp.starts_with("X:\\.gleaner-")) << temp;
  std::size_t done = 0;
  ASSERT_EQ(fs.Write(h, "message", 7, done), dos::kOk);
  ASSERT_EQ(fs.Sync(h), dos::kOk);
  ASSERT_EQ(fs.Close(h), dos::kOk);

  // The temporary name is hidden from an ordinary search.
  std::vector<FindEntry> found;
  EXPECT_EQ(fs.Find("X:\\*", attr::kArchive, found), dos::kNoMoreFiles);
  ASSERT_EQ(fs.Find("X:\\*", attr::kAnyFile, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].attributes & attr::kHidden, attr::kHidden);

  ASSERT_EQ(fs.LinkNew(temp, "X:\\1.MSG"), dos::kOk);
  EXPECT_EQ(this->Get("1.MSG"), "message");
  EXPECT_EQ(fs.LinkNew(temp, "X:\\1.MSG"), dos::kFileExists);
  EXPECT_EQ(fs.LinkNew(temp, "x:\\1.msg"), dos::kFileExists);  // a case variant is the same name
  this->Put("2.msg", "someone else's");
  EXPECT_EQ(fs.LinkNew(temp, "X:\\2.MSG"), dos::kFileExists);
  EXPECT_EQ(this->Get("2.msg"), "someone else's");
  this->MakeDirectory("OUT");
  EXPECT_EQ(fs.LinkNew(temp, "X:\\OUT"), dos::kFileExists);  // so is a directory
  EXPECT_EQ(fs.LinkNew(temp, "X:\\NOPE\\3.MSG"), dos::kPathNotFound);
  EXPECT_EQ(fs.LinkNew("X:\\GONE.TMP", "X:\\3.MSG"), dos::kFileNotFound);
  // Where the caller knows no other spelling exists, the name as spelled is
  // the one checked, and it is still never replaced.
  EXPECT_EQ(fs.LinkNew(temp, "X:\\1.MSG", true), dos::kFileExists);
  EXPECT_EQ(this->Get("1.MSG"), "message");
  EXPECT_EQ(fs.LinkNew(temp, "X:\\NOPE\\3.MSG", true), dos::kPathNotFound);
  EXPECT_EQ(fs.LinkNew("X:\\GONE.TMP", "X:\\3.MSG", true), dos::kFileNotFound);
  ASSERT_EQ(fs.LinkNew(temp, "X:\\4.MSG", true), dos::kOk);
  EXPECT_EQ(this->Get("4.MSG"), "message");

  ASSERT_EQ(fs.Erase(temp), dos::kOk);
  EXPECT_EQ(fs.Erase(temp), dos::kFileNotFound);
  ASSERT_EQ(fs.Find("X:\\*", attr::kAnyFile, found), dos::kOk);
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].name, "1.MSG");
  EXPECT_EQ(found[1].name, "2.msg");
  EXPECT_EQ(found[2].name, "4.MSG");
  EXPECT_EQ(found[3].name, "OUT");
}

TYPED_TEST(FileSystemContract, TemporaryNamesAreHiddenAndNamedAfterTheirDirectory) {
  FileSystem& fs = this->fs();
  this->MakeDirectory("out");
  const struct {
    const char* dir;
    const char* prefix;
  } cases[] = {{"x:\\out", "x:\\out\\.gleaner-"}, {"x:\\OUT\\", "x:\\OUT\\.gleaner-"}, {"x:/out/", "x:/out/.gleaner-"}};
  std::vector<std::string> temps;
  for (const auto& c : cases) {
    Handle h = kNoHandle;
    std::string temp;
    ASSERT_EQ(fs.CreateTemporary(c.dir, h, temp), dos::kOk) << c.dir;
    // The directory comes back as the caller spelled it, case and slashes included. A separator is
    // added only where the spelling lacks one.
    EXPECT_TRUE(temp.starts_with(c.prefix)) << temp;
    EXPECT_TRUE(temp.ends_with(".tmp")) << temp;
    for (const std::string& t : temps) {
      EXPECT_NE(temp, t);
      // The three spellings of the directory already make the full names differ. Comparing the
      // parts from ".gleaner-" on shows that the file names themselves are distinct.
      EXPECT_NE(temp.substr(temp.find(".gleaner-")), t.substr(t.find(".gleaner-")));
    }
    std::size_t done = 0;
    EXPECT_EQ(fs.Write(h, "t", 1, done), dos::kOk);
    fs.Close(h);
    EXPECT_EQ(this->Get("out\\" + temp.substr(temp.find(".gleaner-"))), "t") << temp;
    temps.push_back(temp);
  }
  int rc = 0;
  EXPECT_TRUE(this->FoundNames("X:\\OUT\\*", attr::kArchive, rc).empty());
  EXPECT_EQ(rc, dos::kNoMoreFiles);
  // Asking for hidden files brings out all three, which also shows that the three spellings led to
  // the same directory.
  EXPECT_EQ(this->FoundNames("X:\\OUT\\*", attr::kHidden, rc).size(), 3u);
  EXPECT_EQ(fs.Erase(temps[0]), dos::kOk);
  // Rewrites the whole name in upper case, so the erase has to match it without regard to case.
  for (char& c : temps[1]) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  EXPECT_EQ(fs.Erase(temps[1]), dos::kOk);  // found again in any case
  EXPECT_EQ(fs.Erase(temps[2]), dos::kOk);
  EXPECT_TRUE(this->FoundNames("X:\\OUT\\*", attr::kAnyFile, rc).empty());

  Handle h = kNoHandle;
  // Filled beforehand, so the check below proves that a failed call empties the name.
  std::string temp = "stale";
  EXPECT_EQ(fs.CreateTemporary("X:\\MISSING", h, temp), dos::kPathNotFound);
  EXPECT_EQ(temp, "");
}

TYPED_TEST(FileSystemContract, EraseTakesTheNameInAnyCaseButNotAnOpenFile) {
  FileSystem& fs = this->fs();
  this->Put("Old.Msg", "still here");
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\OLD.MSG", kRead, h), dos::kOk);
  // The name goes although h is still open. The content must stay readable through that handle
  // until it is closed, as with an unlinked file on Linux.
  EXPECT_EQ(fs.Erase("x:\\old.msg"), dos::kOk);
  // nullopt rather than "", so the file is really gone and not just emptied.
  EXPECT_EQ(this->Get("Old.Msg"), std::nullopt);
  EXPECT_EQ(this->ReadAll(h), "still here");
  EXPECT_EQ(fs.Close(h), dos::kOk);
  EXPECT_EQ(fs.Erase("X:\\OLD.MSG"), dos::kFileNotFound);
  EXPECT_EQ(fs.Erase("X:\\NONE\\F"), dos::kPathNotFound);
}

// A new register: made under its own name, never over another file.
TYPED_TEST(FileSystemContract, ANewFileIsMadeUnderItsNameNeverReplacing) {
  FileSystem& fs = this->fs();
  this->Put("gleaner.dup", "1234");
  Handle h = kNoHandle;
  EXPECT_EQ(fs.CreateNew("X:\\GLEANER.DUP", h), dos::kFileExists);  // a case variant is the name
  EXPECT_EQ(h, kNoHandle);
  EXPECT_EQ(this->Get("gleaner.dup"), "1234");
  EXPECT_EQ(fs.CreateNew("X:\\NODIR\\NEW.DUP", h), dos::kPathNotFound);
  ASSERT_EQ(fs.CreateNew("X:\\NEW.DUP", h), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(fs.Write(h, "ab", 2, done), dos::kOk);
  EXPECT_EQ(fs.Close(h), dos::kOk);
  EXPECT_EQ(this->Get("NEW.DUP"), "ab");
  int rc = 0;
  EXPECT_EQ(this->FoundNames("X:\\*.DUP", attr::kAnyFile, rc), (std::vector<std::string>{"NEW.DUP", "gleaner.dup"}));
}

// The take-back of a number another writer spells otherwise: only the name
// as this writer spelled it goes, never the other writer's.
TYPED_TEST(FileSystemContract, AnExactEraseTakesTheNameAsSpelledOnly) {
  this->Put("7.msg", "theirs");
  EXPECT_EQ(this->fs().EraseExact("X:\\7.MSG"), dos::kFileNotFound);
  EXPECT_EQ(this->Get("7.msg"), "theirs");
  EXPECT_EQ(this->fs().EraseExact("X:\\7.msg"), dos::kOk);
  EXPECT_EQ(this->Get("7.msg"), std::nullopt);
  EXPECT_EQ(this->fs().EraseExact("X:\\NODIR\\7.msg"), dos::kPathNotFound);
}

TYPED_TEST(FileSystemContract, DirectoryIsFoundButNotOpened) {
  FileSystem& fs = this->fs();
  this->MakeDirectory("Msgbase");
  std::vector<FindEntry> found;
  // FileExists on a directory's name is true (search attribute 0x3F).
  ASSERT_EQ(fs.Find("X:\\MSGBASE", attr::kAnyFile, found), dos::kOk);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].name, "Msgbase");
  // Compared for equality: a plain directory carries this attribute and no other.
  EXPECT_EQ(found[0].attributes, attr::kDirectory);
  // A search for ordinary files does not return directories, even when the name matches exactly.
  EXPECT_EQ(fs.Find("X:\\MSGBASE", attr::kArchive, found), dos::kNoMoreFiles);
  // Nor is the directory itself found by a name that ends in it.
  EXPECT_EQ(fs.Find("X:\\MSGBASE\\", attr::kAnyFile, found), dos::kNoMoreFiles);
  EXPECT_EQ(fs.Find("X:\\MSGBASE\\.", attr::kAnyFile, found), dos::kNoMoreFiles);

  Handle h = kNoHandle;
  EXPECT_EQ(fs.Open("X:\\MSGBASE", kRead, h), dos::kAccessRefused);
  EXPECT_EQ(fs.Open("X:\\MSGBASE", kReadWrite, h), dos::kAccessRefused);
  EXPECT_EQ(fs.Open("X:\\MSGBASE\\", kRead, h), dos::kAccessRefused);
  EXPECT_EQ(fs.Erase("X:\\MSGBASE"), dos::kAccessRefused);
  EXPECT_EQ(h, kNoHandle);
  // Code turns the result into the number DOS programs see; a refused access comes out as 5.
  EXPECT_EQ(dos::Code(dos::kAccessRefused), 5);
}

TYPED_TEST(FileSystemContract, FreeSpaceIsNeverNegative) {
  const std::int64_t free = this->fs().FreeSpace();
  EXPECT_GE(free, 0);
  // The largest signed 32-bit number. A disk with more room than that must still report no more
  // than this.
  EXPECT_LE(free, 0x7FFFFFFF);
}

// One script of calls, each result pinned: the doubles give what the disk gives.
TYPED_TEST(FileSystemContract, AScriptOfCallsGivesTheDosResults) {
  FileSystem& fs = this->fs();
  // The steps below share these variables by reference: a handle or temporary name set by one step
  // is used by later ones, so their order cannot be changed freely.
  Handle a = kNoHandle, b = kNoHandle;
  std::string temp;
  std::size_t done = 0;
  std::uint64_t size = 0;
  char buf[16];
  std::vector<FindEntry> found;
  // Steps that also check a count fold both numbers into one, result * 100 + count. Since success
  // is 0, writing ten bytes gives 10, while an error code of 5 with no bytes would give 500.
  const struct {
    const char* step;
    std::function<int()> call;
    int expected;
  } steps[] = {
      {"create", [&] { return fs.CreateTemporary("X:\\", a, temp); }, dos::kOk},
      {"write", [&] { return fs.Write(a, "0123456789", 10, done) * 100 + static_cast<int>(done); }, 10},
      {"close", [&] { return fs.Close(a); }, dos::kOk},
      {"link", [&] { return fs.LinkNew(temp, "X:\\Data.Bin"); }, dos::kOk},
      {"erase", [&] { return fs.Erase(temp); }, dos::kOk},
      {"open", [&] { return fs.Open("x:\\DATA.BIN", kRead, a); }, dos::kOk},
      {"open exclusive", [&] { return fs.Open("X:\\data.bin", kExclusive, b); }, dos::kAccessDenied},
      {"seek", [&] { return fs.Seek(a, 7); }, dos::kOk},
      {"read", [&] { return fs.Read(a, buf, sizeof buf, done) * 100 + static_cast<int>(done); }, 3},
      {"size", [&] { return fs.Size(a, size) * 100 + static_cast<int>(size); }, 10},
      {"write read-only", [&] { return fs.Write(a, "x", 1, done); }, dos::kAccessRefused},
      {"close", [&] { return fs.Close(a); }, dos::kOk},
      {"close again", [&] { return fs.Close(a); }, dos::kInvalidHandle},
      {"open missing dir", [&] { return fs.Open("X:\\NONE\\DATA.BIN", kRead, b); }, dos::kPathNotFound},
      {"open missing file", [&] { return fs.Open("X:\\NONE.BIN", kRead, b); }, dos::kFileNotFound},
      {"open root", [&] { return fs.Open("X:\\", kRead, b); }, dos::kAccessRefused},
      {"open unmapped", [&] { return fs.Open("Q:\\DATA.BIN", kRead, b); }, dos::kPathNotFound},
      {"create on X:", [&] { return fs.CreateTemporary("X:", b, temp); }, dos::kOk},
      {"close", [&] { return fs.Close(b); }, dos::kOk},
      {"link over", [&] { return fs.LinkNew(temp, "X:\\DATA.BIN"); }, dos::kFileExists},
      {"link new", [&] { return fs.LinkNew(temp, "X:\\1.MSG"); }, dos::kOk},
      {"erase temporary", [&] { return fs.Erase(temp); }, dos::kOk},
      {"erase again", [&] { return fs.Erase(temp); }, dos::kFileNotFound},
      {"find all", [&] { return fs.Find("X:\\*.*", attr::kAnyFile, found) * 100 + static_cast<int>(found.size()); }, 2},
      {"find msg", [&] { return fs.Find("X:\\*.MSG", attr::kArchive, found) * 100 + static_cast<int>(found.size()); },
       1},
      {"find none", [&] { return fs.Find("X:\\*.TXT", attr::kArchive, found); }, dos::kNoMoreFiles},
      {"find missing dir", [&] { return fs.Find("X:\\NONE\\*.*", attr::kArchive, found); }, dos::kPathNotFound},
      {"find root", [&] { return fs.Find("X:\\", attr::kAnyFile, found); }, dos::kNoMoreFiles},
      {"erase root", [&] { return fs.Erase("X:\\"); }, dos::kAccessRefused},
  };
  // The calls are made here, one after the other; building the table only stored them.
  for (const auto& s : steps) EXPECT_EQ(s.call(), s.expected) << s.step;
  // This file was linked from the second temporary, into which nothing was written. It therefore
  // exists but is empty, which Get tells apart from missing.
  EXPECT_EQ(this->Get("1.MSG"), "");
}

}  // namespace
}  // namespace gleaner::platform
