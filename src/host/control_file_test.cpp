/*
 * Checks the decoding of the control file on images built in memory, then its reading from a real
 * directory. Image makes a record with a valid stamp, and the plain tests change single fields and
 * compare what ControlFile returns. The ReadControlFileTest cases write such a record to disk and
 * read it through a real or a failing file system, with faked sleeps and queued keys. That fixture
 * changes the current directory of the whole process, so these tests must not run in parallel
 * threads.
 */
#include "host/control_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "ezycom/name_key.h"
#include "platform/console.h"
#include "platform/linux_file_system.h"
#include "support/le.h"
#include "support/program_end.h"
#include "testing/fake_process.h"
#include "testing/faulty_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::host {
namespace {

namespace cf = control_file;

// One table entry as stored; its index is one less than the position the lookup returns.
struct ZoneNet {
  std::uint16_t zone, net;
  std::uint8_t index;
};

// Builds a record that is zero except for the accepted stamp. The setters return the image so that
// calls can be chained, and Build copies the bytes, so later changes do not reach a ControlFile
// already built.
class Image {
 public:
  Image() : bytes_(cf::kSize, 0) {
    le::PutU16(bytes_, cf::kStampLow, cf::kStampLowValue);
    le::PutU16(bytes_, cf::kStampHigh, cf::kStampHighValue);
  }
  // Names count from 1: name 1 has its length byte at offset 69, name 2 at 105.
  Image& Name(int i, std::string_view name) {
    le::PutShortString(bytes_, cf::kNames + cf::kNameStride * static_cast<std::size_t>(i - 1), cf::kNameCapacity, name);
    return *this;
  }
  Image& Disable(int i, std::uint8_t flag = 1) {
    le::PutU8(bytes_, cf::kDisableBase + static_cast<std::size_t>(i), flag);
    return *this;
  }
  Image& ZoneNetEntry(int i, ZoneNet e) {
    // Five bytes an entry: entry 1 has its zone at 6793, its net at 6795 and its index at 6797.
    const std::size_t at = cf::kZoneNetBase + 5 * static_cast<std::size_t>(i);
    le::PutU16(bytes_, at, e.zone);
    le::PutU16(bytes_, at + 2, e.net);
    le::PutU8(bytes_, at + 4, e.index);
    return *this;
  }
  std::vector<std::uint8_t>& Bytes() { return bytes_; }
  ControlFile Build() const { return ControlFile(bytes_); }

 private:
  std::vector<std::uint8_t> bytes_;
};

TEST(ControlFile, VersionStamp) {
  EXPECT_TRUE(Image().Build().StampAccepted());
  {
    Image image;  // the stamp as bytes: 04 27 46 20
    image.Bytes()[4] = 0x04;
    image.Bytes()[5] = 0x27;
    image.Bytes()[6] = 0x46;
    image.Bytes()[7] = 0x20;
    EXPECT_TRUE(image.Build().StampAccepted());
  }
  struct Bad {
    std::size_t offset;
    std::uint8_t byte;
  };
  // Each case spoils one byte of a good stamp, so both bytes of both words are shown to count.
  for (const Bad& bad : {Bad{4, 0x05}, Bad{5, 0x26}, Bad{6, 0x47}, Bad{7, 0x21}, Bad{4, 0x27}}) {
    Image image;
    image.Bytes()[bad.offset] = bad.byte;
    EXPECT_FALSE(image.Build().StampAccepted()) << "offset " << bad.offset;
  }
  EXPECT_FALSE(ControlFile(std::vector<std::uint8_t>(cf::kSize, 0)).StampAccepted());
}

TEST(ControlFile, OutputPathAndBoardList) {
  struct Case {
    std::string field, path;
  };
  const Case cases[] = {
      {"", ""},  // no lone backslash: the current directory
      {"d:\\mail\\in", "D:\\MAIL\\IN\\"},
      {"D:\\OUT\\", "D:\\OUT\\"},
      {"c:\\m\x81ll  ", "C:\\M\x81LL\\"},
  };
  // In the last case only the ASCII letters are raised, 0x81 stays as it is, and the trailing
  // blanks go before the backslash is added.
  for (const Case& c : cases) {
    Image image;
    le::PutShortString(image.Bytes(), cf::kOutputPath, cf::kOutputPathCapacity, c.field);
    EXPECT_EQ(image.Build().OutputPath(), c.path) << c.field;
  }
  {
    // A length byte beyond the field is held to its 43 characters.
    Image image;
    le::PutU8(image.Bytes(), cf::kOutputPath, 200);
    // Sixty letters run past the 43 of the field, so reading too far would show up as extra
    // letters. They also cover the start of the board list, which this image is not asked for.
    for (std::size_t i = 1; i <= 60; ++i) le::PutU8(image.Bytes(), cf::kOutputPath + i, 'a');
    EXPECT_EQ(image.Build().OutputPath(), std::string(43, 'A') + "\\");
  }
  {
    Image image;
    le::PutShortString(image.Bytes(), cf::kBoardList, cf::kBoardListCapacity, "12-20;23 ");
    EXPECT_EQ(image.Build().BoardList(), "12-20;23 ");  // unchanged, blank kept
    // 255 is the most a length byte can express, so this fills the field completely.
    const std::string longest(255, '9');
    le::PutShortString(image.Bytes(), cf::kBoardList, cf::kBoardListCapacity, longest);
    EXPECT_EQ(image.Build().BoardList(), longest);
  }
}

TEST(ControlFile, NameKeysSkipEmptyAndDisabledNames) {
  Image image;
  const std::string names[10] = {"Anke_D\x81rr", "Sysop", "Disabled One", "d", "e", "f", "g", "", "i", "j"};
  for (int i = 1; i <= 10; ++i) image.Name(i, names[i - 1]);
  // The flag 0xFF shows that any nonzero value disables a name, not just 1.
  image.Disable(3).Disable(10, 0xFF);
  ezycom::NameKeys expected{};
  for (int i = 1; i <= 10; ++i)
    if (!names[i - 1].empty()) expected[static_cast<std::size_t>(i - 1)] = ezycom::NameKeysOf(names[i - 1]);
  // Names 3 and 10 are at indexes 2 and 9; name 8 is empty and keeps its zero keys.
  expected[2] = {};
  expected[9] = {};
  EXPECT_EQ(image.Build().Keys(), expected);
  // The stored name, with an underscore and 0x81, has the same first key as its upper-case form
  // with a blank and 0x9A.
  EXPECT_EQ(image.Build().Keys()[0].keys[0], ezycom::NameKey("ANKE D\x9ARR"));
}

TEST(ControlFile, NameLengthByteHeldToItsField) {
  Image image;
  // Name 1's length byte says 36; only 35 characters belong to it, the 36th
  // byte is name 2's length byte.
  le::PutU8(image.Bytes(), cf::kNames, 36);
  // Name 2's length byte stays 0, so taking 36 characters would add a zero to the name and change
  // its keys.
  for (std::size_t i = 1; i <= 35; ++i) le::PutU8(image.Bytes(), cf::kNames + i, 'N');
  EXPECT_EQ(image.Build().Keys()[0], ezycom::NameKeysOf(std::string(35, 'N')));
}

TEST(ControlFile, LookupAddressIndex) {
  struct Query {
    Address address;
    std::uint8_t index;
  };
  struct Case {
    std::string what;
    std::vector<ZoneNet> table;  // entries from 1
    std::vector<Query> queries;
  };
  // Expected values are the stored index plus one. In the second case net 100 meets its own entry
  // (2 + 1 = 3), while net 200 falls through to the any-net entry (1 + 1 = 2). In the third, zone
  // 3 stands behind the zone-0 entry and is not reached, so the answer is 1. In the empty table
  // 0:0 matches the zeroed first entry (0 + 1), and 1:1 gets the default, which is also 1.
  const std::vector<Case> cases = {
      {"any net in zone 2",
       {{2, 0xFFFF, 3}, {0, 0, 0}},
       {{{2, 5, 1, 0}, 4}, {{2, 0xFFFF, 0, 0}, 4}, {{1, 5, 1, 0}, 1}}},
      {"net before any net",
       {{1, 100, 2}, {1, 0xFFFF, 1}, {0, 0, 0}},
       {{{1, 100, 7, 0}, 3}, {{1, 200, 7, 0}, 2}, {{2, 100, 7, 0}, 1}}},
      // The zone-0 entry is compared before it ends the table.
      {"zone 0 entry",
       {{1, 100, 2}, {0, 7, 9}, {3, 0xFFFF, 4}},
       {{{0, 7, 0, 0}, 10}, {{0, 8, 0, 0}, 1}, {{3, 1, 0, 0}, 1}}},
      {"index wraps to 8 bits", {{5, 0xFFFF, 255}, {0, 0, 0}}, {{{5, 1, 0, 0}, 0}}},
      {"empty table", {}, {{{0, 0, 0, 0}, 1}, {{1, 1, 0, 0}, 1}}},
  };
  for (const Case& c : cases) {
    Image image;
    for (std::size_t i = 0; i < c.table.size(); ++i) image.ZoneNetEntry(static_cast<int>(i + 1), c.table[i]);
    const ControlFile file = image.Build();
    for (const Query& q : c.queries)
      EXPECT_EQ(file.LookupAddressIndex(q.address), q.index)
          << c.what << ": " << q.address.zone << ':' << q.address.net;
  }
}

TEST(ControlFile, LookupStopsAfterEntry80) {
  Image image;
  // Zone 100 + i has index i, so zone 180 is found in entry 80 and gives 81. Reading an 81st entry
  // would give 41 for 7:7 instead of the default 1.
  for (int i = 1; i <= 80; ++i)
    image.ZoneNetEntry(i, {static_cast<std::uint16_t>(100 + i), 1, static_cast<std::uint8_t>(i)});
  // Where an 81st entry would be (bytes that belong to the host): it must never be read.
  image.ZoneNetEntry(81, {7, 7, 40});
  const ControlFile file = image.Build();
  EXPECT_EQ(file.LookupAddressIndex({180, 1, 0, 0}), 81);  // entry 80 is still searched
  EXPECT_EQ(file.LookupAddressIndex({101, 1, 0, 0}), 2);
  EXPECT_EQ(file.LookupAddressIndex({7, 7, 0, 0}), 1);
}

TEST(ControlFile, AddressEntries) {
  Image image;
  // Fills each position a one-byte k can name, 0 included, with values that differ by entry and by
  // field, so a wrong offset or stride cannot pass. The last entry ends well before the zone and
  // net table.
  for (int k = 0; k <= 255; ++k) {
    const std::size_t at = cf::kAddressBase + 8 * static_cast<std::size_t>(k);
    le::PutU16(image.Bytes(), at, static_cast<std::uint16_t>(k + 1));
    le::PutU16(image.Bytes(), at + 2, static_cast<std::uint16_t>(1000 + k));
    le::PutU16(image.Bytes(), at + 4, static_cast<std::uint16_t>(2000 + k));
    le::PutU16(image.Bytes(), at + 6, static_cast<std::uint16_t>(0xFF00 + k));
  }
  const ControlFile file = image.Build();
  for (int k : {1, 2, 200, 255}) {
    const Address a = file.AddressEntry(static_cast<std::uint8_t>(k));
    EXPECT_EQ(a.zone, k + 1);
    EXPECT_EQ(a.net, 1000 + k);
    EXPECT_EQ(a.node, 2000 + k);
    EXPECT_EQ(a.point, 0xFF00 + k);
  }
  // Entry 1 is at offset 429: the first address of the host.
  le::PutU16(image.Bytes(), 429, 2);
  le::PutU16(image.Bytes(), 431, 2490);
  le::PutU16(image.Bytes(), 433, 1002);
  le::PutU16(image.Bytes(), 435, 0);
  const Address first = image.Build().AddressEntry(1);
  EXPECT_EQ(first.zone, 2);
  EXPECT_EQ(first.net, 2490);
  EXPECT_EQ(first.node, 1002);
  EXPECT_EQ(first.point, 0);
}

// The current directory is a fresh directory for the test, where SETUP.VX
// is looked for; both go afterwards.
class ReadControlFileTest : public ::testing::Test {
 protected:
  ReadControlFileTest() : saved_(std::filesystem::current_path()) {
    std::random_device random;
    dir_ = std::filesystem::temp_directory_path() / ("gleaner-setup-" + std::to_string(random()));
    std::filesystem::create_directory(dir_);
    std::filesystem::current_path(dir_);
  }
  // The error_code overloads keep the destructor from throwing. The old directory is restored
  // first, so the process is not left standing in a directory that is being removed.
  ~ReadControlFileTest() override {
    std::error_code ec;
    std::filesystem::current_path(saved_, ec);
    std::filesystem::remove_all(dir_, ec);
  }

  void WriteSetup(const std::string& host_name, const std::vector<std::uint8_t>& bytes) {
    // Binary mode writes the bytes unaltered, and opening truncates, so a loop can replace a
    // longer file with a shorter one.
    std::ofstream out(dir_ / host_name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  }

  // Reads through `files`; a program end is returned in `end`.
  ControlFileRead Read(platform::FileSystem& files, std::optional<ControlFile>& out, std::optional<ProgramEnd>& end) {
    platform::Platform p{files, process_, console_};
    try {
      return ReadControlFile(p, out);
    } catch (const ProgramEnd& e) {
      end = e;
    }
    // Reached only after a program end, where the value means nothing; a test has to look at `end`
    // before it trusts the result.
    return ControlFileRead::kAbsent;
  }

  std::filesystem::path saved_, dir_;
  // No drive is mapped: the tests use the bare file name, which is looked for in the current
  // directory.
  platform::LinuxFileSystem files_{platform::DriveMap{}};
  platform::FakeProcess process_;
  platform::QueuedKeys keys_;
  platform::Console console_{nullptr, keys_};
};

TEST_F(ReadControlFileTest, AbsentFile) {
  std::optional<ControlFile> out = Image().Build();  // left over: must be dropped
  std::optional<ProgramEnd> end;
  EXPECT_EQ(Read(files_, out, end), ControlFileRead::kAbsent);
  EXPECT_FALSE(end);
  EXPECT_FALSE(out);
}

TEST_F(ReadControlFileTest, HoldsTheRecord) {
  Image image;
  image.Name(1, "Anke_D\x81rr").Name(2, "Sysop").ZoneNetEntry(1, {2, 0xFFFF, 3});
  le::PutShortString(image.Bytes(), cf::kOutputPath, cf::kOutputPathCapacity, "d:\\mail\\in");
  le::PutShortString(image.Bytes(), cf::kBoardList, cf::kBoardListCapacity, "1-5;1000-1536");
  std::vector<std::uint8_t> bytes = image.Bytes();
  bytes.resize(cf::kSize + 100, 0xAA);  // what follows the record is not read
  WriteSetup("setup.vx", bytes);        // the name is found in any case
  std::optional<ControlFile> out;
  std::optional<ProgramEnd> end;
  ASSERT_EQ(Read(files_, out, end), ControlFileRead::kHeld);
  ASSERT_FALSE(end);
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->StampAccepted());
  EXPECT_EQ(out->OutputPath(), "D:\\MAIL\\IN\\");
  EXPECT_EQ(out->BoardList(), "1-5;1000-1536");
  ezycom::NameKeys keys{};
  keys[0] = ezycom::NameKeysOf("Anke_D\x81rr");
  // The record holds "Sysop"; equal keys show that case does not matter.
  keys[1] = ezycom::NameKeysOf("SYSOP");
  EXPECT_EQ(out->Keys(), keys);
  EXPECT_EQ(out->LookupAddressIndex({2, 1, 0, 0}), 4);
  // The file was closed: an exclusive open succeeds.
  platform::Handle h = platform::kNoHandle;
  EXPECT_EQ(files_.Open("SETUP.VX", platform::open_mode::kWriteDenyAll, h), platform::dos::kOk);
  files_.Close(h);
}

TEST_F(ReadControlFileTest, ShortFileStopsAtItsRead) {
  // An empty file, a partial one and one a single byte short must all stop alike.
  for (std::size_t size : {std::size_t{0}, std::size_t{100}, cf::kSize - 1}) {
    std::vector<std::uint8_t> bytes = Image().Bytes();
    bytes.resize(size);
    WriteSetup("SETUP.VX", bytes);
    std::optional<ControlFile> out;
    std::optional<ProgramEnd> end;
    Read(files_, out, end);
    ASSERT_TRUE(end) << size << " bytes";
    EXPECT_TRUE(end->runtime_stop);
    EXPECT_EQ(end->code, 100);
    EXPECT_EQ(end->place, "read SETUP.VX");
    // The image is handed over only after the read and the close, so a stop leaves nothing half
    // filled.
    EXPECT_FALSE(out);
  }
}

TEST_F(ReadControlFileTest, FailedReadOrCloseIsARuntimeStop) {
  WriteSetup("SETUP.VX", Image().Bytes());
  struct Case {
    platform::FileOp op;
    int error;
    std::string place;
  };
  const Case cases[] = {
      {platform::FileOp::kSeek, platform::dos::kInvalidHandle, "seek SETUP.VX"},
      {platform::FileOp::kRead, platform::dos::kReadFault, "read SETUP.VX"},
      {platform::FileOp::kClose, platform::dos::kInvalidHandle, "close SETUP.VX"},
  };
  for (const Case& c : cases) {
    // A new wrapper for each case starts the count again, so the first seek, read or close is the
    // one that fails. In the close case the record was read in full, and `out` must still be
    // empty.
    platform::FaultyFileSystem faulty(files_);
    faulty.FailNth(c.op, 1, c.error);
    std::optional<ControlFile> out;
    std::optional<ProgramEnd> end;
    Read(faulty, out, end);
    ASSERT_TRUE(end) << c.place;
    EXPECT_TRUE(end->runtime_stop);
    EXPECT_EQ(end->code, c.error);
    EXPECT_EQ(end->place, c.place);
    EXPECT_FALSE(out);
  }
}

TEST_F(ReadControlFileTest, EscAbandonsTheWaitForALockedFile) {
  WriteSetup("SETUP.VX", Image().Bytes());
  platform::Handle lock = platform::kNoHandle;
  // The lock is a second handle in the same process. The directory search still finds the locked
  // file, so the result is kAbandoned and not kAbsent.
  ASSERT_EQ(files_.Open("SETUP.VX", platform::open_mode::kWriteDenyAll, lock), platform::dos::kOk);
  process_.SetSleepHook([&](int) {
    // Pushed during the third sleep and read right after it, the ESC ends the wait with exactly
    // three sleeps.
    if (process_.Sleeps().size() == 3) keys_.Push(27);
  });
  // An image from before must be gone after a wait that was given up, too.
  std::optional<ControlFile> out = Image().Build();
  std::optional<ProgramEnd> end;
  EXPECT_EQ(Read(files_, out, end), ControlFileRead::kAbandoned);
  EXPECT_FALSE(end);
  EXPECT_FALSE(out);
  EXPECT_EQ(process_.Sleeps(), (std::vector<int>{500, 500, 500}));
  files_.Close(lock);
}

}  // namespace
}  // namespace gleaner::host
