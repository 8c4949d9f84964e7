// Positions kept by the handle table: every read and write is positioned,
// and each handle has a position of its own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include "harness.h"
#include "platform/linux_file_system.h"

namespace gleaner::platform {
namespace {

using testing::TempDir;

std::string HostText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(LinuxPositionedIo, ReadsAndWritesGoWhereTheHandleStandsAndMoveItOn) {
  TempDir tmp;
  LinuxFileSystem fs{DriveMap{{'X', tmp.path()}}};
  Handle w = kNoHandle;
  std::string temp;
  ASSERT_EQ(fs.CreateTemporary("X:\\", w, temp), dos::kOk);
  std::size_t done = 0;
  ASSERT_EQ(fs.Write(w, "abcdef", 6, done), dos::kOk);
  ASSERT_EQ(fs.Write(w, "gh", 2, done), dos::kOk);  // after the first write
  ASSERT_EQ(fs.Seek(w, 10), dos::kOk);              // past the end: the gap reads as zeros
  ASSERT_EQ(fs.Write(w, "Z", 1, done), dos::kOk);
  ASSERT_EQ(fs.Seek(w, 2), dos::kOk);
  ASSERT_EQ(fs.Write(w, "C", 1, done), dos::kOk);
  ASSERT_EQ(fs.Close(w), dos::kOk);
  ASSERT_EQ(fs.LinkNew(temp, "X:\\F.BIN"), dos::kOk);
  ASSERT_EQ(fs.Erase(temp), dos::kOk);  // as the writer does: one name, which a writable open needs
  EXPECT_EQ(HostText(tmp / "F.BIN"), std::string("abCdefgh\0\0Z", 11));

  // Two handles on one file, each with its own position, and a read-write
  // handle whose write follows its read.
  Handle a = kNoHandle, b = kNoHandle;
  ASSERT_EQ(fs.Open("X:\\F.BIN", open_mode::kReadDenyNone, a), dos::kOk);
  ASSERT_EQ(fs.Open("X:\\F.BIN", open_mode::kReadWriteDenyNone, b), dos::kOk);
  char buf[4];
  ASSERT_EQ(fs.Seek(a, 4), dos::kOk);
  ASSERT_EQ(fs.Read(b, buf, 2, done), dos::kOk);
  EXPECT_EQ(std::string(buf, done), "ab");
  ASSERT_EQ(fs.Read(a, buf, 2, done), dos::kOk);
  EXPECT_EQ(std::string(buf, done), "ef");
  ASSERT_EQ(fs.Write(b, "xy", 2, done), dos::kOk);  // at 2, where b's read ended
  ASSERT_EQ(fs.Read(a, buf, 2, done), dos::kOk);    // a goes on at 6
  EXPECT_EQ(std::string(buf, done), "gh");
  ASSERT_EQ(fs.Seek(a, 100), dos::kOk);
  ASSERT_EQ(fs.Read(a, buf, 2, done), dos::kOk);  // past the end: nothing, no error
  EXPECT_EQ(done, 0u);
  EXPECT_EQ(fs.Close(a), dos::kOk);
  EXPECT_EQ(fs.Close(b), dos::kOk);
  EXPECT_EQ(HostText(tmp / "F.BIN"), std::string("abxyefgh\0\0Z", 11));
}

}  // namespace
}  // namespace gleaner::platform
