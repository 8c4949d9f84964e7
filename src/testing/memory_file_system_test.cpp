#include "testing/memory_file_system.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux_file_system.h"

namespace gleaner::platform {
namespace {

constexpr std::uint8_t kRead = open_mode::kReadDenyNone;
constexpr std::uint8_t kReadWrite = open_mode::kReadWriteDenyNone;
constexpr std::uint8_t kExclusive = open_mode::kWriteDenyAll;

// Reads a whole open file from its start.
std::string ReadAll(FileSystem& fs, Handle h) {
  std::string out(4096, '\0');
  std::size_t done = 0;
  EXPECT_EQ(fs.Seek(h, 0), dos::kOk);
  EXPECT_EQ(fs.Read(h, out.data(), out.size(), done), dos::kOk);
  out.resize(done);
  return out;
}

int OpenResult(FileSystem& fs, std::string_view name, std::uint8_t mode = kRead) {
  Handle h = kNoHandle;
  const int rc = fs.Open(name, mode, h);
  if (rc == dos::kOk) fs.Close(h);
  return rc;
}

std::vector<std::string> FoundNames(FileSystem& fs, std::string_view pattern, std::uint8_t attributes, int& rc) {
  std::vector<FindEntry> found;
  rc = fs.Find(pattern, attributes, found);
  std::vector<std::string> names;
  for (const FindEntry& e : found) names.push_back(e.name);
  return names;
}

TEST(MemoryFileSystemTest, NamesResolveAsDosNames) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\Ezy\\Config.Ezy", "cfg"));
  ASSERT_TRUE(fs.PutFile("D:\\DATA\\A.BIN", "a"));
  fs.SetCurrentDirectory("C:\\EZY");
  const struct {
    const char* name;
    int expected;
  } cases[] = {
      {"C:\\EZY\\CONFIG.EZY", dos::kOk},
      {"c:/ezy/config.ezy", dos::kOk},    // case and '/' do not matter
      {"\\EZY\\\\CONFIG.EZY", dos::kOk},  // the current drive; empty components drop out
      {"CONFIG.EZY", dos::kOk},           // relative to the current directory
      {"C:CONFIG.EZY", dos::kOk},
      {"..\\..\\EZY\\.\\CONFIG.EZY", dos::kOk},        // ".." stays at the root
      {"C:\\NOWHERE\\..\\EZY\\CONFIG.EZY", dos::kOk},  // ".." is taken from the name
      {"D:A.BIN", dos::kFileNotFound},                 // other drives: relative to their root
      {"D:DATA\\A.BIN", dos::kOk},
      {"C:\\EZY\\MISSING.EZY", dos::kFileNotFound},
      {"C:\\MISSING\\CONFIG.EZY", dos::kPathNotFound},
      {"C:\\EZY\\CONFIG.EZY\\X", dos::kPathNotFound},  // a file where a directory is needed
      {"E:\\CONFIG.EZY", dos::kPathNotFound},          // a drive that does not exist
      {"C:\\EZY", dos::kAccessRefused},                // a directory where a file is expected
      {"C:\\EZY\\", dos::kAccessRefused},
      {"C:\\", dos::kAccessRefused},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenResult(fs, c.name), c.expected) << c.name;
  EXPECT_EQ(OpenResult(fs, std::string_view("CONFIG.EZY\0", 11)), dos::kFileNotFound);
  EXPECT_EQ(OpenResult(fs, "C:\\" + std::string(256, 'A')), dos::kPathNotFound);

  int rc = 0;
  EXPECT_EQ(FoundNames(fs, "c:\\ezy\\*.*", attr::kAnyFile, rc), std::vector<std::string>{"Config.Ezy"});
  EXPECT_EQ(fs.FullPath("config.ezy"), "C:\\EZY\\CONFIG.EZY");
  EXPECT_EQ(fs.FullPath("d:data\\"), "D:\\DATA\\");
  EXPECT_EQ(fs.CurrentDirectory(), "C:\\EZY");
}

TEST(MemoryFileSystemTest, HelpersPutAndGetWholeFiles) {
  MemoryFileSystem fs;
  EXPECT_EQ(fs.GetFile("C:\\A\\B.TXT"), std::nullopt);
  ASSERT_TRUE(fs.PutFile("C:\\A\\B.TXT", "one"));
  EXPECT_EQ(fs.GetText("c:\\a\\b.txt"), "one");
  const std::vector<std::uint8_t> more{'+', 0, 0xFE};
  ASSERT_TRUE(fs.AppendFile("C:\\A\\B.TXT", more));
  EXPECT_EQ(fs.GetFile("C:\\A\\B.TXT"), (std::vector<std::uint8_t>{'o', 'n', 'e', '+', 0, 0xFE}));
  EXPECT_FALSE(fs.PutFile("C:\\A", "x"));            // a directory has that name
  EXPECT_FALSE(fs.PutFile("C:\\A\\B.TXT\\C", "x"));  // a file is in the way
  EXPECT_FALSE(fs.PutFile("C:\\A\\", "x"));
  EXPECT_FALSE(fs.PutFile(std::string_view("C:\\N\0L", 6), "x"));
  EXPECT_TRUE(fs.MakeDirectory("C:\\A\\EMPTY\\"));
  EXPECT_EQ(fs.Entries("C:\\A"), (std::vector<std::string>{"B.TXT", "EMPTY"}));
  EXPECT_TRUE(fs.Entries("C:\\NONE").empty());
  EXPECT_FALSE(fs.SetAttributes("C:\\A\\EMPTY", attr::kHidden));

  // A handle sees the bytes a helper puts in place, as when another program rewrites the file.
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\A\\B.TXT", kRead, h), dos::kOk);
  ASSERT_TRUE(fs.PutFile("C:\\A\\B.TXT", "two"));
  EXPECT_EQ(ReadAll(fs, h), "two");
  EXPECT_EQ(fs.Close(h), dos::kOk);
}

TEST(MemoryFileSystemTest, SharingConflictsAsDosOpensDo) {
  const struct {
    std::uint8_t first, second;
    int expected;
  } cases[] = {
      {kRead, kRead, dos::kOk},
      {kRead, kReadWrite, dos::kOk},
      {kReadWrite, kRead, dos::kOk},
      {kRead, kExclusive, dos::kAccessDenied},
      {kExclusive, kRead, dos::kAccessDenied},
      {kExclusive, kExclusive, dos::kAccessDenied},
      {0x12, 0x40, dos::kAccessDenied},
      {0x10, 0x40, dos::kAccessDenied},  // read access, deny read and write
  };
  for (const auto& c : cases) {
    MemoryFileSystem fs;
    ASSERT_TRUE(fs.PutFile("C:\\F", "x"));
    Handle a = kNoHandle, b = kNoHandle;
    ASSERT_EQ(fs.Open("C:\\F", c.first, a), dos::kOk);
    EXPECT_EQ(fs.Open("C:\\F", c.second, b), c.expected) << int(c.first) << " then " << int(c.second);
    if (b != kNoHandle) fs.Close(b);
    // Closing releases the lock; any open then succeeds.
    EXPECT_EQ(fs.Close(a), dos::kOk);
    EXPECT_EQ(OpenResult(fs, "C:\\F", c.second), dos::kOk);
  }
}

TEST(MemoryFileSystemTest, NewFilesWriteOnlyAndNoneWhereNoFileCanBe) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\F", "old"));
  Handle h = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.CreateTemporary("C:\\", h, temp), dos::kOk);
  // The handle of a new file writes but does not read.
  std::size_t done = 0;
  char c = 0;
  EXPECT_EQ(fs.Read(h, &c, 1, done), dos::kAccessRefused);
  EXPECT_EQ(fs.Write(h, "new", 3, done), dos::kOk);
  fs.Close(h);
  EXPECT_EQ(fs.GetText(temp), "new");
  ASSERT_EQ(fs.Erase(temp), dos::kOk);

  // Written under a case variant, a file keeps its spelling.
  ASSERT_EQ(fs.Open("C:\\f", kReadWrite, h), dos::kOk);
  EXPECT_EQ(fs.Write(h, "NEW", 3, done), dos::kOk);
  fs.Close(h);
  EXPECT_EQ(fs.GetText("C:\\F"), "NEW");
  int rc = 0;
  EXPECT_EQ(FoundNames(fs, "C:\\*", attr::kAnyFile, rc), std::vector<std::string>{"F"});  // spelling kept

  ASSERT_TRUE(fs.MakeDirectory("C:\\DIR"));
  EXPECT_EQ(fs.Open("C:\\DIR", kReadWrite, h), dos::kAccessRefused);
  EXPECT_EQ(fs.CreateTemporary("C:\\NONE", h, temp), dos::kPathNotFound);
  EXPECT_EQ(fs.LinkNew("C:\\F", std::string_view("C:\\N\0", 5)), dos::kPathNotFound);
  EXPECT_EQ(h, kNoHandle);
}

TEST(MemoryFileSystemTest, ReadOnlyFilesRefuseWritesForGood) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\RO", "keep"));
  ASSERT_TRUE(fs.SetAttributes("C:\\RO", attr::kReadOnly));
  Handle h = kNoHandle;
  EXPECT_EQ(OpenResult(fs, "C:\\RO", kRead), dos::kOk);
  EXPECT_EQ(fs.Open("C:\\RO", kReadWrite, h), dos::kAccessRefused);
  EXPECT_EQ(fs.Open("C:\\RO", kExclusive, h), dos::kAccessRefused);
  EXPECT_EQ(fs.GetText("C:\\RO"), "keep");
}

TEST(MemoryFileSystemTest, BadHandlesAndAccess) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\F", "abc"));
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\F", kRead, h), dos::kOk);
  std::size_t done = 0;
  char buf[4];
  EXPECT_EQ(fs.Write(h, "x", 1, done), dos::kAccessRefused);
  ASSERT_EQ(fs.Close(h), dos::kOk);

  std::uint64_t size = 0;
  for (Handle bad : {h, kNoHandle, Handle{0}, Handle{1000}}) {
    EXPECT_EQ(fs.Seek(bad, 0), dos::kInvalidHandle);
    EXPECT_EQ(fs.Read(bad, buf, 1, done), dos::kInvalidHandle);
    EXPECT_EQ(fs.Write(bad, "x", 1, done), dos::kInvalidHandle);
    EXPECT_EQ(fs.Size(bad, size), dos::kInvalidHandle);
    EXPECT_EQ(fs.Sync(bad), dos::kInvalidHandle);
    EXPECT_EQ(fs.Close(bad), dos::kInvalidHandle);
  }
  EXPECT_EQ(fs.Open("C:\\F", 0x43, h), 12);  // no such access code
  EXPECT_EQ(fs.OpenHandleCount(), 0u);
}

TEST(MemoryFileSystemTest, SeekReadWriteAndSize) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\F", ""));
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\F", kReadWrite, h), dos::kOk);
  std::size_t done = 0;
  ASSERT_EQ(fs.Write(h, "abcdef", 6, done), dos::kOk);
  ASSERT_EQ(fs.Seek(h, 2), dos::kOk);
  ASSERT_EQ(fs.Write(h, "XY", 2, done), dos::kOk);
  ASSERT_EQ(fs.Seek(h, 10), dos::kOk);  // past the end: the gap becomes zeros
  ASSERT_EQ(fs.Write(h, "Z", 1, done), dos::kOk);
  std::uint64_t size = 0;
  ASSERT_EQ(fs.Size(h, size), dos::kOk);
  EXPECT_EQ(size, 11u);
  EXPECT_EQ(fs.Sync(h), dos::kOk);
  fs.Close(h);
  EXPECT_EQ(fs.GetText("C:\\F"), std::string("abXYef\0\0\0\0Z", 11));

  ASSERT_EQ(fs.Open("C:\\F", kReadWrite, h), dos::kOk);
  char buf[8];
  ASSERT_EQ(fs.Seek(h, 8), dos::kOk);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kOk);  // short at the end: no error
  EXPECT_EQ(done, 3u);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  ASSERT_EQ(fs.Seek(h, 1u << 30), dos::kOk);
  EXPECT_EQ(fs.Read(h, buf, sizeof buf, done), dos::kOk);
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(fs.Seek(h, ~std::uint64_t{0}), 25);
  fs.Close(h);
}

TEST(MemoryFileSystemTest, CapacityMakesTheDiskFull) {
  MemoryFileSystem fs;
  fs.SetCapacity(10);
  ASSERT_TRUE(fs.PutFile("C:\\OLD", "1234"));
  ASSERT_TRUE(fs.PutFile("C:\\NEW", ""));
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\NEW", kReadWrite, h), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(fs.Write(h, "abcdefgh", 8, done), dos::kDiskFull);
  EXPECT_EQ(done, 6u);  // what fitted was written
  // Overwriting takes no room; a write at a huge position takes none either.
  ASSERT_EQ(fs.Seek(h, 0), dos::kOk);
  EXPECT_EQ(fs.Write(h, "AB", 2, done), dos::kOk);
  ASSERT_EQ(fs.Seek(h, std::uint64_t{1} << 40), dos::kOk);
  EXPECT_EQ(fs.Write(h, "x", 1, done), dos::kDiskFull);
  EXPECT_EQ(done, 0u);
  fs.Close(h);
  EXPECT_EQ(fs.GetText("C:\\NEW"), "ABcdef");
  // An erased file gives its room back; a linked one counts once.
  ASSERT_EQ(fs.LinkNew("C:\\NEW", "C:\\SAME"), dos::kOk);
  ASSERT_EQ(fs.Erase("C:\\OLD"), dos::kOk);
  ASSERT_EQ(fs.Open("C:\\NEW", kReadWrite, h), dos::kOk);
  ASSERT_EQ(fs.Seek(h, 6), dos::kOk);
  EXPECT_EQ(fs.Write(h, "ghij", 4, done), dos::kOk);
  fs.Close(h);
}

TEST(MemoryFileSystemTest, HandleLimitGivesTooManyOpenFiles) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\F", "x"));
  fs.SetHandleLimit(1);
  Handle a = kNoHandle, b = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.Open("C:\\F", kRead, a), dos::kOk);
  EXPECT_EQ(fs.Open("C:\\F", kRead, b), dos::kTooManyOpenFiles);
  EXPECT_EQ(fs.CreateTemporary("C:\\", b, temp), dos::kTooManyOpenFiles);
  EXPECT_EQ(fs.Entries("C:\\").size(), 1u);  // nothing was made
  fs.Close(a);
  EXPECT_EQ(OpenResult(fs, "C:\\F"), dos::kOk);
}

TEST(MemoryFileSystemTest, LinkNewNeverReplaces) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\OUT\\A", "data"));
  ASSERT_TRUE(fs.PutFile("C:\\OUT\\1.MSG", "taken"));
  EXPECT_EQ(fs.LinkNew("C:\\OUT\\A", "C:\\OUT\\1.MSG"), dos::kFileExists);
  EXPECT_EQ(fs.LinkNew("C:\\OUT\\A", "c:\\out\\1.msg"), dos::kFileExists);  // a case variant is the same name
  EXPECT_EQ(fs.LinkNew("C:\\OUT\\A", "C:\\OUT"), dos::kFileExists);         // so is a directory
  EXPECT_EQ(fs.GetText("C:\\OUT\\1.MSG"), "taken");
  EXPECT_EQ(fs.LinkNew("C:\\OUT\\NONE", "C:\\OUT\\2.MSG"), dos::kFileNotFound);
  EXPECT_EQ(fs.LinkNew("C:\\OUT\\A", "C:\\NONE\\2.MSG"), dos::kPathNotFound);

  ASSERT_EQ(fs.LinkNew("C:\\OUT\\A", "C:\\OUT\\2.msg"), dos::kOk);
  // Both names are one file: its bytes, its attributes and its lock.
  ASSERT_TRUE(fs.SetAttributes("C:\\OUT\\A", attr::kSystem));
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\OUT\\A", kExclusive, h), dos::kOk);
  EXPECT_EQ(OpenResult(fs, "C:\\OUT\\2.MSG"), dos::kAccessDenied);
  std::size_t done = 0;
  ASSERT_EQ(fs.Write(h, "DA", 2, done), dos::kOk);
  fs.Close(h);
  EXPECT_EQ(fs.GetText("C:\\OUT\\2.MSG"), "DAta");
  int rc = 0;
  EXPECT_TRUE(FoundNames(fs, "C:\\OUT\\2.MSG", attr::kArchive, rc).empty());
}

TEST(MemoryFileSystemTest, TemporaryFilesAreHiddenAndNamedAfterTheirDirectory) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.MakeDirectory("C:\\OUT"));
  ASSERT_TRUE(fs.MakeDirectory("D:\\"));
  const struct {
    const char* dir;
    const char* prefix;
  } cases[] = {
      {"C:\\OUT", "C:\\OUT\\.gleaner-"}, {"c:/out/", "c:/out/.gleaner-"}, {"", ".gleaner-"}, {"D:", "D:.gleaner-"}};
  for (const auto& c : cases) {
    Handle h = kNoHandle;
    std::string temp;
    ASSERT_EQ(fs.CreateTemporary(c.dir, h, temp), dos::kOk) << c.dir;
    EXPECT_TRUE(temp.starts_with(c.prefix)) << temp;
    std::size_t done = 0;
    EXPECT_EQ(fs.Write(h, "t", 1, done), dos::kOk);
    fs.Close(h);
    EXPECT_EQ(fs.GetText(temp), "t") << temp;
  }
  int rc = 0;
  EXPECT_TRUE(FoundNames(fs, "C:\\OUT\\*", attr::kArchive, rc).empty());
  EXPECT_EQ(rc, dos::kNoMoreFiles);
  EXPECT_EQ(FoundNames(fs, "C:\\OUT\\*", attr::kHidden, rc).size(), 2u);
  Handle h = kNoHandle;
  std::string temp = "stale";
  EXPECT_EQ(fs.CreateTemporary("C:\\NONE", h, temp), dos::kPathNotFound);
  EXPECT_EQ(temp, "");
}

TEST(MemoryFileSystemTest, EraseTakesTheNameButNotAnOpenFile) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\F", "still here"));
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\F", kRead, h), dos::kOk);
  EXPECT_EQ(fs.Erase("c:\\f"), dos::kOk);
  EXPECT_EQ(fs.GetFile("C:\\F"), std::nullopt);
  EXPECT_EQ(ReadAll(fs, h), "still here");
  EXPECT_EQ(fs.Close(h), dos::kOk);
  EXPECT_EQ(fs.Erase("C:\\F"), dos::kFileNotFound);
  EXPECT_EQ(fs.Erase("C:\\NONE\\F"), dos::kPathNotFound);
  ASSERT_TRUE(fs.MakeDirectory("C:\\DIR"));
  EXPECT_EQ(fs.Erase("C:\\DIR"), dos::kAccessRefused);
}

TEST(MemoryFileSystemTest, FindFiltersByPatternAndAttributes) {
  MemoryFileSystem fs;
  for (const char* name : {"C:\\OUT\\2.MSG", "C:\\OUT\\10.msg", "C:\\OUT\\1.MSGX", "C:\\OUT\\A.B.MSG",
                           "C:\\OUT\\HID.MSG", "C:\\OUT\\SYS.MSG", "C:\\OUT\\RO.MSG", "C:\\OUT\\.DOT.MSG"})
    ASSERT_TRUE(fs.PutFile(name, "x"));
  ASSERT_TRUE(fs.MakeDirectory("C:\\OUT\\DIR.MSG"));
  ASSERT_TRUE(fs.PutFile("C:\\OUT\\DIR.MSG\\DEEP.MSG", "x"));
  ASSERT_TRUE(fs.SetAttributes("C:\\OUT\\HID.MSG", attr::kHidden));
  ASSERT_TRUE(fs.SetAttributes("C:\\OUT\\SYS.MSG", attr::kSystem));
  ASSERT_TRUE(fs.SetAttributes("C:\\OUT\\RO.MSG", attr::kReadOnly));

  using Names = std::vector<std::string>;
  const struct {
    const char* pattern;
    std::uint8_t attributes;
    Names expected;
    int rc;
  } cases[] = {
      {"C:\\OUT\\*.MSG", attr::kArchive, {"10.msg", "2.MSG", "A.B.MSG", "RO.MSG"}, dos::kOk},
      {"C:\\OUT\\*.MSG", attr::kHidden, {".DOT.MSG", "10.msg", "2.MSG", "A.B.MSG", "HID.MSG", "RO.MSG"}, dos::kOk},
      {"C:\\OUT\\*.MSG", attr::kSystem, {"10.msg", "2.MSG", "A.B.MSG", "RO.MSG", "SYS.MSG"}, dos::kOk},
      {"C:\\OUT\\*.MSG", attr::kDirectory, {"10.msg", "2.MSG", "A.B.MSG", "DIR.MSG", "RO.MSG"}, dos::kOk},
      {"C:\\OUT\\?.MSG", attr::kArchive, {"2.MSG"}, dos::kOk},
      {"C:\\OUT\\2.MSG", attr::kArchive, {"2.MSG"}, dos::kOk},
      {"C:\\OUT\\*.TXT", attr::kAnyFile, {}, dos::kNoMoreFiles},
      {"C:\\OUT\\", attr::kAnyFile, {}, dos::kNoMoreFiles},  // the directory itself
      {"C:\\OUT\\.", attr::kAnyFile, {}, dos::kNoMoreFiles},
      {"C:\\NONE\\*.MSG", attr::kAnyFile, {}, dos::kPathNotFound},
      {"C:\\OUT", attr::kAnyFile, {"OUT"}, dos::kOk},
      {"C:\\OUT", attr::kArchive, {}, dos::kNoMoreFiles},
  };
  for (const auto& c : cases) {
    int rc = -1;
    EXPECT_EQ(FoundNames(fs, c.pattern, c.attributes, rc), c.expected) << c.pattern << " " << int(c.attributes);
    EXPECT_EQ(rc, c.rc) << c.pattern;
  }
  std::vector<FindEntry> found;
  ASSERT_EQ(fs.Find("C:\\OUT\\RO.MSG", attr::kAnyFile, found), dos::kOk);
  EXPECT_EQ(found[0].attributes, attr::kArchive | attr::kReadOnly);
  EXPECT_EQ(found[0].size, 1u);
}

TEST(MemoryFileSystemTest, FreeSpaceIsSetAndCapped) {
  MemoryFileSystem fs;
  EXPECT_EQ(fs.FreeSpace(), 0x7FFFFFFF);
  fs.SetFreeSpace(std::int64_t{1} << 40);
  EXPECT_EQ(fs.FreeSpace(), 0x7FFFFFFF);
  fs.SetFreeSpace(100000);
  EXPECT_EQ(fs.FreeSpace(), 100000);
  fs.SetFreeSpace(-1);
  EXPECT_EQ(fs.FreeSpace(), -1);
}

// The same calls on the real file system and on the double give the same
// results: the double is only worth its speed if it behaves like the disk.
TEST(MemoryFileSystemTest, AgreesWithTheLinuxFileSystem) {
  char tmpl[] = "/tmp/gleaner-memory-XXXXXX";
  const char* made = mkdtemp(tmpl);
  ASSERT_NE(made, nullptr);
  const std::string dir = made;
  LinuxFileSystem disk(DriveMap{{'X', dir}});
  MemoryFileSystem memory;
  ASSERT_TRUE(memory.MakeDirectory("X:\\"));

  using Step = std::function<int(FileSystem&)>;
  struct Script {
    Handle a = kNoHandle, b = kNoHandle;
    std::string temp;
  };
  Script on_disk, in_memory;
  auto run = [&](FileSystem& fs, Script& s) {
    std::vector<int> results;
    std::size_t done = 0;
    std::uint64_t size = 0;
    char buf[16];
    std::vector<FindEntry> found;
    const Step steps[] = {
        [&](FileSystem& f) { return f.CreateTemporary("X:\\", s.a, s.temp); },
        [&](FileSystem& f) { return f.Write(s.a, "0123456789", 10, done) * 100 + static_cast<int>(done); },
        [&](FileSystem& f) { return f.Close(s.a); },
        [&](FileSystem& f) { return f.LinkNew(s.temp, "X:\\Data.Bin"); },
        [&](FileSystem& f) { return f.Erase(s.temp); },
        [&](FileSystem& f) { return f.Open("x:\\DATA.BIN", kRead, s.a); },
        [&](FileSystem& f) { return f.Open("X:\\data.bin", kExclusive, s.b); },
        [&](FileSystem& f) { return f.Seek(s.a, 7); },
        [&](FileSystem& f) { return f.Read(s.a, buf, sizeof buf, done) * 100 + static_cast<int>(done); },
        [&](FileSystem& f) { return f.Size(s.a, size) * 100 + static_cast<int>(size); },
        [&](FileSystem& f) { return f.Write(s.a, "x", 1, done); },
        [&](FileSystem& f) { return f.Close(s.a); },
        [&](FileSystem& f) { return f.Close(s.a); },
        [&](FileSystem& f) { return f.Open("X:\\NONE\\DATA.BIN", kRead, s.b); },
        [&](FileSystem& f) { return f.Open("X:\\NONE.BIN", kRead, s.b); },
        [&](FileSystem& f) { return f.Open("X:\\", kRead, s.b); },
        [&](FileSystem& f) { return f.Open("Q:\\DATA.BIN", kRead, s.b); },
        [&](FileSystem& f) { return f.CreateTemporary("X:", s.b, s.temp); },
        [&](FileSystem& f) { return f.Close(s.b); },
        [&](FileSystem& f) { return f.LinkNew(s.temp, "X:\\DATA.BIN"); },
        [&](FileSystem& f) { return f.LinkNew(s.temp, "X:\\1.MSG"); },
        [&](FileSystem& f) { return f.Erase(s.temp); },
        [&](FileSystem& f) { return f.Erase(s.temp); },
        [&](FileSystem& f) { return f.Find("X:\\*.*", attr::kAnyFile, found) * 100 + static_cast<int>(found.size()); },
        [&](FileSystem& f) {
          return f.Find("X:\\*.MSG", attr::kArchive, found) * 100 + static_cast<int>(found.size());
        },
        [&](FileSystem& f) { return f.Find("X:\\*.TXT", attr::kArchive, found); },
        [&](FileSystem& f) { return f.Find("X:\\NONE\\*.*", attr::kArchive, found); },
        [&](FileSystem& f) { return f.Find("X:\\", attr::kAnyFile, found); },
        [&](FileSystem& f) { return f.Erase("X:\\"); },
    };
    for (const Step& step : steps) results.push_back(step(fs));
    return results;
  };
  const std::vector<int> disk_results = run(disk, on_disk);
  const std::vector<int> memory_results = run(memory, in_memory);
  EXPECT_EQ(memory_results, disk_results);
  EXPECT_EQ(memory.GetText("X:\\1.MSG"), "");
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace gleaner::platform
