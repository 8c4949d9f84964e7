#include "export/fast_index_reader.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/dos_file.h"
#include "support/le.h"
#include "support/program_end.h"
#include "testing/faulty_file_system.h"
#include "testing/file_system_wrapper.h"
#include "testing/memory_file_system.h"

namespace gleaner::exporting {
namespace {

using Bytes = std::vector<std::uint8_t>;
using platform::FileOp;
constexpr std::uint32_t kBlock = FastIndexReader::kBlockRecords;
const std::string kName = "C:\\EZY\\MSGBASE\\MSGFAST.BBS";

// Records whose name key is their own number plus `base`.
Bytes Index(std::uint32_t records, std::uint32_t base = 0) {
  Bytes b(static_cast<std::size_t>(records) * 8);
  for (std::uint32_t n = 0; n < records; ++n) {
    le::PutU32(b, n * 8, base + n);
    le::PutU16(b, n * 8 + 4, 1);
    le::PutU16(b, n * 8 + 6, static_cast<std::uint16_t>(n + 1));
  }
  return b;
}

// Another node at work on the file: `before_read` runs just before each
// read reaches the file, after the size the reader took for it.
class NodeAtWork final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  std::function<void()> before_read;

  int Read(platform::Handle h, void* buffer, std::size_t count, std::size_t& done) override {
    if (before_read) before_read();
    return FileSystemWrapper::Read(h, buffer, count, done);
  }
};

struct Env {
  platform::MemoryFileSystem memory;
  NodeAtWork node{memory};
  platform::FaultyFileSystem files{node};  // counts the reader's calls
  platform::DosFile file{files};

  explicit Env(const Bytes& bytes) {
    memory.PutFile(kName, bytes);
    file.Assign(kName);
    EXPECT_EQ(file.Reset(platform::open_mode::kReadDenyNone, 8), 0);
  }
  // Every record until the end, as the scan asks for them, by name key.
  std::vector<std::uint32_t> Keys(FastIndexReader& reader, std::uint32_t from = 0) {
    std::vector<std::uint32_t> keys;
    for (std::uint32_t n = from;; ++n) {
      const auto record = reader.Record(n);
      if (record.empty()) break;
      EXPECT_EQ(record.size(), 8u);
      keys.push_back(le::U32(record, 0));
    }
    return keys;
  }
};

std::vector<std::uint32_t> Numbers(std::uint32_t from, std::uint32_t count) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 0; i < count; ++i) v.push_back(from + i);
  return v;
}

// A client that shows a size a moment old, and reads no further, as a FUSE
// or network client may: the size the server has comes only when asked.
class StaleClient final : public platform::FileSystemWrapper {
 public:
  using FileSystemWrapper::FileSystemWrapper;
  int Open(std::string_view name, std::uint8_t mode, platform::Handle& h) override {
    const int rc = FileSystemWrapper::Open(name, mode, h);
    if (rc == 0) FileSystemWrapper::Size(h, shown_);
    return rc;
  }
  int Size(platform::Handle, std::uint64_t& size) override {
    size = shown_;
    return 0;
  }
  int FreshSize(platform::Handle h, std::uint64_t& size) override {
    const int rc = FileSystemWrapper::Size(h, size);
    shown_ = size;
    return rc;
  }
  bool SizeMayBeStale(platform::Handle) override { return true; }

 private:
  std::uint64_t shown_ = 0;
};

TEST(FastIndexReader, RecordsAppendedOnAnotherMachineAreReadThoughTheClientShowsTheOldSize) {
  platform::MemoryFileSystem memory;
  StaleClient client{memory};
  memory.PutFile(kName, Index(3));
  platform::DosFile file{client};
  file.Assign(kName);
  ASSERT_EQ(file.Reset(platform::open_mode::kReadDenyNone, 8), 0);
  memory.AppendFile(kName, Index(2, 3));  // records 3 and 4, written on another machine
  FastIndexReader reader(file);
  std::vector<std::uint32_t> keys;
  for (std::uint32_t n = 0;; ++n) {
    const std::span<const std::uint8_t> r = reader.Record(n);
    if (r.empty()) break;
    keys.push_back(le::U32(r, 0));
  }
  EXPECT_EQ(keys, (std::vector<std::uint32_t>{0, 1, 2, 3, 4}));
}

TEST(FastIndexReader, WholeRecordsOnlyAcrossBlockBoundaries) {
  struct Case {
    std::size_t bytes;
    std::uint32_t records;
    std::uint64_t reads;  // one per block, each twice the one before, up to 16 first blocks
  };
  const Case cases[] = {
      {0, 0, 0},
      {1, 0, 0},
      {7, 0, 0},
      {8, 1, 1},
      {9, 1, 1},
      {8 * 9, 9, 1},
      {8 * kBlock, kBlock, 1},
      {8 * kBlock + 7, kBlock, 1},
      {8 * (kBlock + 1), kBlock + 1, 2},
      {8 * (kBlock + 1) + 1, kBlock + 1, 2},
      {8 * (2 * kBlock + 1), 2 * kBlock + 1, 2},
      {8 * (3 * kBlock), 3 * kBlock, 2},
      {8 * (3 * kBlock + 1), 3 * kBlock + 1, 3},
      {8 * (47 * kBlock + 1), 47 * kBlock + 1, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    Bytes bytes = Index(static_cast<std::uint32_t>(c.bytes / 8) + 1);
    bytes.resize(c.bytes);
    Env env(bytes);
    FastIndexReader reader(env.file);
    EXPECT_EQ(env.Keys(reader), Numbers(0, c.records));
    EXPECT_EQ(env.files.Calls(FileOp::kRead), c.reads);
    // A size at the start and the one that shows the end, however many
    // blocks lie between (on a local disk no server is asked again).
    EXPECT_EQ(env.files.Calls(FileOp::kSize), c.records == 0 ? 1u : 2u);
  }
}

// Read-ahead grows while no pick comes and starts small again after one.
TEST(FastIndexReader, ABlockDroppedAtAPickStartsTheReadAheadSmallAgain) {
  Env env(Index(8 * kBlock));
  FastIndexReader reader(env.file);
  ASSERT_FALSE(reader.Record(0).empty());
  EXPECT_FALSE(reader.InHand(kBlock));
  ASSERT_FALSE(reader.Record(kBlock).empty());
  EXPECT_TRUE(reader.InHand(3 * kBlock - 1));  // the second block is twice the first
  EXPECT_FALSE(reader.InHand(3 * kBlock));
  reader.Drop();
  ASSERT_FALSE(reader.Record(kBlock + 1).empty());
  EXPECT_TRUE(reader.InHand(2 * kBlock));
  EXPECT_FALSE(reader.InHand(2 * kBlock + 1));  // a first block's size again
  EXPECT_EQ(env.files.Calls(FileOp::kRead), 3u);
}

TEST(FastIndexReader, RecordsAppendedWhileABlockIsInHandAreReadAfterIt) {
  Env env(Index(3));
  FastIndexReader reader(env.file);
  ASSERT_FALSE(reader.Record(0).empty());
  // Appended behind the block: two whole records and half of a third.
  Bytes late = Index(3, 100);
  late.resize(20);
  env.memory.AppendFile(kName, late);
  EXPECT_EQ(env.Keys(reader, 1), (std::vector<std::uint32_t>{1, 2, 100, 101}));
  // The third record completed: the next fresh size shows it.
  const Bytes rest = Index(3, 100);
  env.memory.AppendFile(kName, Bytes(rest.begin() + 20, rest.end()));
  EXPECT_EQ(env.Keys(reader, 5), (std::vector<std::uint32_t>{102}));
}

TEST(FastIndexReader, ADroppedBlockIsReadAfreshFromTheFileAsItStands) {
  Env env(Index(4));
  FastIndexReader reader(env.file);
  ASSERT_EQ(le::U32(reader.Record(0), 0), 0u);
  // Rewritten by another node, and cut after the third record.
  Bytes now = Index(3, 500);
  env.memory.PutFile(kName, now);
  reader.Drop();
  EXPECT_EQ(env.Keys(reader, 1), (std::vector<std::uint32_t>{501, 502}));
  now.resize(13);
  env.memory.PutFile(kName, now);
  reader.Drop();
  EXPECT_TRUE(reader.Record(2).empty());
}

// A file cut between the size query and the read: what the read still finds
// is used, and the next fresh size decides; no record at all where the size
// said one was is the stop of a short read, as reading that one record gives.
TEST(FastIndexReader, AFileCutUnderTheReadEndsAsAReadOfOneRecordWould) {
  struct Case {
    const char* name;
    std::size_t cut_to;  // bytes, cut just before the first read
    std::vector<std::uint32_t> keys;
    bool stops;
  };
  const Case cases[] = {
      {"two records left", 16, {0, 1}, false},
      {"two and a piece", 21, {0, 1}, false},
      {"a piece left", 5, {}, true},
      {"nothing left", 0, {}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Bytes full = Index(10);
    Env env(full);
    bool cut = false;
    env.node.before_read = [&] {
      if (cut) return;
      cut = true;
      env.memory.PutFile(kName, Bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(c.cut_to)));
    };
    FastIndexReader reader(env.file);
    try {
      EXPECT_EQ(env.Keys(reader), c.keys);
      EXPECT_FALSE(c.stops);
    } catch (const ProgramEnd& end) {
      EXPECT_TRUE(c.stops);
      EXPECT_TRUE(end.runtime_stop);
      EXPECT_EQ(end.code, 100);
      EXPECT_EQ(end.place, "read " + kName);
    }
  }
}

TEST(FastIndexReader, SkipToPassesOverTheRecordsInHandWhoseKeyIsNoneWanted) {
  Env env(Index(10));
  FastIndexReader reader(env.file);
  ASSERT_FALSE(reader.Record(0).empty());
  ezycom::NameKeys five_and_seven{}, none{}, ninety_nine{};
  five_and_seven[0].keys = {7, 0, 0};
  five_and_seven[3].keys = {99, 5, 0};
  ninety_nine[0].keys = {99, 0, 0};
  struct Case {
    std::uint32_t from;
    const ezycom::NameKeys& names;
    std::uint32_t to;
  };
  const Case cases[] = {
      {0, five_and_seven, 5}, {5, five_and_seven, 5}, {6, five_and_seven, 7},   {8, five_and_seven, 10},
      {0, none, 10},          {3, ninety_nine, 10},   {10, five_and_seven, 10}, {12, five_and_seven, 12},
  };
  for (const Case& c : cases) EXPECT_EQ(reader.SkipTo(c.from, KeyMatch(c.names)), c.to) << c.from;
  EXPECT_EQ(env.files.Calls(FileOp::kRead), 1u);  // the block in hand only
}

// The compare over a whole block, for names of one, two and three keys: a
// key at the last record of a block, at the first of the next and at the
// last of the file is found, and so is one in records appended meanwhile.
TEST(FastIndexReader, SkipToFindsKeysAtTheEdgesOfBlocksAndInRecordsAppendedDuringTheWalk) {
  const std::uint32_t last = 2 * kBlock + 4;
  Bytes bytes = Index(last + 1, 1000);
  le::PutU32(bytes, (kBlock - 1) * 8, 7);
  le::PutU32(bytes, kBlock * 8, 11);
  le::PutU32(bytes, last * 8, 9);
  Env env(bytes);
  FastIndexReader reader(env.file);
  ezycom::NameKeys names{};
  names[0].keys = {8, 9, 0};
  names[1].keys = {11, 0, 0};
  names[2].keys = {5, 6, 7};
  const KeyMatch match(names);
  std::vector<std::uint32_t> found;
  for (std::uint32_t n = 0; !reader.Record(n).empty();) {
    n = reader.SkipTo(n, match);
    if (!reader.InHand(n)) continue;
    if (n == kBlock - 1) {
      // Another node appends three records while the first block is in hand.
      Bytes late = Index(3, 2000);
      le::PutU32(late, 8, 8);
      env.memory.AppendFile(kName, late);
    }
    found.push_back(n++);
  }
  EXPECT_EQ(found, (std::vector<std::uint32_t>{kBlock - 1, kBlock, last, last + 2}));
  // The second block (twice the first) as far as the size taken at the start
  // went, then the records appended after it, once a size shows them.
  EXPECT_EQ(env.files.Calls(FileOp::kRead), 3u);
}

TEST(FastIndexReader, AFailedSizeOrReadIsARuntimeStopWithItsCode) {
  struct Case {
    FileOp op;
    std::uint64_t nth;
    const char* place;
  };
  // The second size and read come with the second block.
  const Case cases[] = {{FileOp::kSize, 1, "size "}, {FileOp::kSize, 2, "size "}, {FileOp::kRead, 2, "read "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.place) + std::to_string(c.nth));
    Env env(Index(kBlock + 3));
    env.files.FailNth(c.op, c.nth, platform::dos::kReadFault);
    FastIndexReader reader(env.file);
    try {
      env.Keys(reader);
      ADD_FAILURE() << "no stop";
    } catch (const ProgramEnd& end) {
      EXPECT_TRUE(end.runtime_stop);
      EXPECT_EQ(end.code, platform::dos::kReadFault);
      EXPECT_EQ(end.place, c.place + kName);
    }
  }
}

}  // namespace
}  // namespace gleaner::exporting
