#include "testing/memory_file_system.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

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
  // Absolute names resolve as the contract of every file system says; a
  // name without a drive or a root is taken against the current directory
  // set here.
  const struct {
    const char* name;
    int expected;
  } cases[] = {
      {"\\EZY\\\\CONFIG.EZY", dos::kOk},  // the current drive; empty components drop out
      {"CONFIG.EZY", dos::kOk},           // relative to the current directory
      {"C:CONFIG.EZY", dos::kOk},        {"..\\..\\EZY\\.\\CONFIG.EZY", dos::kOk},  // ".." stays at the root
      {"D:A.BIN", dos::kFileNotFound},  // other drives: relative to their root
      {"D:DATA\\A.BIN", dos::kOk},
  };
  for (const auto& c : cases) EXPECT_EQ(OpenResult(fs, c.name), c.expected) << c.name;
  EXPECT_EQ(OpenResult(fs, std::string_view("CONFIG.EZY\0", 11)), dos::kFileNotFound);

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

// What bad handles and access codes return is the contract's; here, that
// none of those calls leaves a handle open.
TEST(MemoryFileSystemTest, BadHandlesAndAccessLeaveNoHandleOpen) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\F", "abc"));
  Handle h = kNoHandle;
  ASSERT_EQ(fs.Open("C:\\F", kRead, h), dos::kOk);
  std::size_t done = 0;
  EXPECT_EQ(fs.Write(h, "x", 1, done), dos::kAccessRefused);
  ASSERT_EQ(fs.Close(h), dos::kOk);
  for (Handle bad : {h, kNoHandle, Handle{0}, Handle{1000}}) EXPECT_EQ(fs.Close(bad), dos::kInvalidHandle);
  EXPECT_EQ(fs.Open("C:\\F", 0x43, h), 12);  // no such access code
  EXPECT_EQ(fs.OpenHandleCount(), 0u);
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

// A link never replaces (the contract); the two names are then one file.
// (The disk refuses to write a file of two names, so this is the double's.)
TEST(MemoryFileSystemTest, LinkedNamesAreOneFile) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.PutFile("C:\\OUT\\A", "data"));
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

TEST(MemoryFileSystemTest, TemporaryFilesAreNamedAfterTheCurrentDirectory) {
  MemoryFileSystem fs;
  ASSERT_TRUE(fs.MakeDirectory("D:\\"));
  // Named after a directory given in full as the contract says; here, after
  // the current directory and a drive's own.
  const struct {
    const char* dir;
    const char* prefix;
  } cases[] = {{"", ".gleaner-"}, {"D:", "D:.gleaner-"}};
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
  EXPECT_TRUE(FoundNames(fs, "C:\\*", attr::kArchive, rc).empty());
  EXPECT_EQ(rc, dos::kNoMoreFiles);
  EXPECT_EQ(FoundNames(fs, "C:\\*", attr::kHidden, rc).size(), 1u);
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

}  // namespace
}  // namespace gleaner::platform
