// A message's text is streamed as TextLength states it, in bounded blocks,
// never past the end of the board's text file.
#include "ezycom/message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "support/le.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_file_system.h"

namespace gleaner::ezycom {
namespace {

using Bytes = std::vector<std::uint8_t>;
namespace mh = message_header;

// Both names are assigned to the files directly, so no area record, config or BoardFileName takes
// part in these tests.
constexpr char kHeaders[] = "C:\\MH00001.BBS";
constexpr char kTexts[] = "C:\\MT00001.BBS";
// Larger than kOffset plus the longest length tested in full, 10 + 1'000'000, so that text still
// ends inside the file.
constexpr std::uint32_t kTextFileSize = 1'100'000;
constexpr std::int32_t kOffset = 10;

// `files` is declared before `open` because OpenBoard's two files are built on it.
struct Board {
  platform::MemoryFileSystem files;
  OpenBoard open{files};
  Bytes texts = Bytes(kTextFileSize);

  explicit Board(std::int32_t length, std::int32_t offset = kOffset) {
    // The letters run from 'A' to 'W' and repeat only every 23 bytes, so a lost or doubled block
    // of 32768 bytes (16 more than a multiple of 23) shows up in a comparison. None of them equals
    // 0x0D or 0x00, so the end marking cannot be mistaken for text.
    for (std::size_t i = 0; i < texts.size(); ++i) texts[i] = static_cast<std::uint8_t>('A' + (i * 7) % 23);
    MessageHeader header{};
    // The cast keeps the bit pattern, so a negative value comes back negative through HeaderView's
    // signed read.
    le::PutU32(header, mh::kTextOffset, static_cast<std::uint32_t>(offset));
    le::PutU32(header, mh::kTextLength, static_cast<std::uint32_t>(length));
    EXPECT_TRUE(files.PutFile(kHeaders, std::span<const std::uint8_t>(header)));
    EXPECT_TRUE(files.PutFile(kTexts, std::span<const std::uint8_t>(texts)));
    open.header_file.Assign(kHeaders);
    open.text_file.Assign(kTexts);
    EXPECT_EQ(open.header_file.Reset(platform::open_mode::kReadDenyNone, mh::kSize), 0);
    // With a record size of 1, Seek counts bytes, as TextOffset does.
    EXPECT_EQ(open.text_file.Reset(platform::open_mode::kReadDenyNone, 1), 0);
  }

  // The text as the stream delivers it, and the largest piece it came in.
  bool Stream(Bytes& text, std::size_t& largest, std::size_t block = kTextBlock) {
    MessageHeader header{};
    if (!ReadMessageHeader(open, 1, header)) return false;
    Bytes buffer(block);
    largest = 0;
    // Each piece is copied at once because StreamText reuses the buffer. `text` is appended to, so
    // callers pass it in empty.
    return StreamText(open, header, buffer, [&](std::span<const std::uint8_t> piece) {
      largest = std::max(largest, piece.size());
      text.insert(text.end(), piece.begin(), piece.end());
    });
  }
};

TEST(StreamText, EveryLengthGoesOutWholeInBoundedBlocks) {
  // The lengths lie on both sides of the 16-bit limit and of one block. 70000 goes out as 32766,
  // 32766 and 4468 bytes, two bytes being held back after each of the first two reads.
  const std::int32_t lengths[] = {1000, 65000, 65001, 65535, 65536, 70000, 1'000'000};
  for (std::int32_t length : lengths) {
    SCOPED_TRACE(length);
    Board b(length);
    Bytes text;
    std::size_t largest = 0;
    ASSERT_TRUE(b.Stream(text, largest));
    EXPECT_EQ(text, Bytes(b.texts.begin() + kOffset, b.texts.begin() + kOffset + length));
    EXPECT_LE(largest, kTextBlock);  // a megabyte never sits in memory at once
  }
}

TEST(StreamText, ATextPastTheFileEndStopsThereWithTheEndMarking) {
  struct Case {
    std::int32_t offset;
    std::size_t block;
    std::size_t held;  // bytes the file holds from the offset on
  };
  // With a block of 3, two held bytes leave room for one new byte per read: 98 single bytes go
  // out, then the two marked ones.
  const Case cases[] = {
      {static_cast<std::int32_t>(kTextFileSize) - 100, kTextBlock, 100},
      {static_cast<std::int32_t>(kTextFileSize) - 100, 3, 100},  // the marking spans pieces
      {static_cast<std::int32_t>(kTextFileSize) - 1, kTextBlock, 1},
      {static_cast<std::int32_t>(kTextFileSize), kTextBlock, 0},
      {static_cast<std::int32_t>(kTextFileSize) + 5000, kTextBlock, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    // A length of 200'000 passes the file's end from every offset above.
    Board b(200'000, c.offset);
    Bytes text;
    std::size_t largest = 0;
    ASSERT_TRUE(b.Stream(text, largest, c.block));
    ASSERT_EQ(text.size(), c.held);  // nothing invented behind the file's end
    if (c.held >= 2) {
      EXPECT_TRUE(std::equal(text.begin(), text.end() - 2, b.texts.begin() + c.offset));
      EXPECT_EQ(text[c.held - 2], 0x0D);
      EXPECT_EQ(text[c.held - 1], 0x00);
    } else if (c.held == 1) {
      EXPECT_EQ(text[0], 0x00);
    }
    EXPECT_LE(largest, c.block);
  }
}

// A client that shows each file at its size when opened and reads no
// further until the size is asked of the server, as a FUSE client may.
class ClientKeepingSizes final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  int Open(std::string_view name, std::uint8_t mode, platform::Handle& h) override {
    const int rc = FileSystemWrapper::Open(name, mode, h);
    // The size is noted once here, so bytes appended later stay hidden until FreshSize.
    if (rc == 0) FileSystemWrapper::Size(h, shown_[h]);
    return rc;
  }
  int Seek(platform::Handle h, std::uint64_t position) override {
    at_[h] = position;
    return FileSystemWrapper::Seek(h, position);
  }
  int Read(platform::Handle h, void* buffer, std::size_t count, std::size_t& done) override {
    // Without the comparison, a position past the shown size would wrap the unsigned subtraction
    // to a huge count.
    const std::uint64_t left = shown_[h] > at_[h] ? shown_[h] - at_[h] : 0;
    const int rc = FileSystemWrapper::Read(h, buffer, std::min<std::uint64_t>(count, left), done);
    at_[h] += done;
    return rc;
  }
  int FreshSize(platform::Handle h, std::uint64_t& size) override {
    const int rc = FileSystemWrapper::Size(h, size);
    // Raising the shown size is what lets the next Read go further.
    shown_[h] = size;
    return rc;
  }
  bool SizeMayBeStale(platform::Handle) override { return true; }

 private:
  std::map<platform::Handle, std::uint64_t> shown_, at_;
};

TEST(StreamText, ATextAnotherMachineWroteJustNowIsReadWholeThoughTheClientShowsLess) {
  platform::MemoryFileSystem memory;
  ClientKeepingSizes client{memory};
  MessageHeader header{};
  le::PutU32(header, mh::kTextOffset, 0);
  le::PutU32(header, mh::kTextLength, 8);
  ASSERT_TRUE(memory.PutFile(kHeaders, std::span<const std::uint8_t>(header)));
  ASSERT_TRUE(memory.PutFile(kTexts, std::string_view("Hall")));
  OpenBoard open{client};
  open.header_file.Assign(kHeaders);
  open.text_file.Assign(kTexts);
  ASSERT_EQ(open.header_file.Reset(platform::open_mode::kReadDenyNone, mh::kSize), 0);
  ASSERT_EQ(open.text_file.Reset(platform::open_mode::kReadDenyNone, 1), 0);
  const Bytes rest = {'o', ' ', 'd', 'u'};
  // Appended only after Reset has noted 4 bytes. The first read gets "Hall", passes on "Ha" and
  // holds "ll"; the fresh size 8 is above position 4, so reading resumes and "llo du" follows,
  // with no end marking put over "ll".
  ASSERT_TRUE(memory.AppendFile(kTexts, rest));  // the rest, a moment later
  Bytes text;
  Bytes buffer(kTextBlock);
  ASSERT_TRUE(StreamText(open, header, buffer, [&](std::span<const std::uint8_t> piece) {
    text.insert(text.end(), piece.begin(), piece.end());
  }));
  EXPECT_EQ(std::string(text.begin(), text.end()), "Hallo du");
}

TEST(StreamText, ANegativeLengthOrOffsetIsAnEmptyText) {
  // One pair has a bad length with a good offset, the others the reverse, so each check in
  // StreamText is reached by itself.
  for (const auto& [length, offset] : {std::pair{-1, 0}, std::pair{100, -5}, std::pair{100, -1}}) {
    Board b(length, offset);
    Bytes text;
    std::size_t largest = 0;
    EXPECT_TRUE(b.Stream(text, largest)) << length << " at " << offset;
    EXPECT_TRUE(text.empty()) << length << " at " << offset;
  }
}

}  // namespace
}  // namespace gleaner::ezycom
