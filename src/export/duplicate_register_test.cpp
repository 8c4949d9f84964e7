#include "export/duplicate_register.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>

#include "fixture/ezy_fixture.h"
#include "harness.h"
#include "platform/console.h"
#include "platform/dos_file.h"
#include "platform/linux_file_system.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"
#include "test_platform.h"
#include "testing/fake_process.h"
#include "testing/faulty_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::exporting {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;
using platform::Failing;
using platform::Short;

// A register file on drive E:, which maps to a fresh host directory.
struct Env : testing::TestPlatform {
  const std::string name = "E:\\GLEANER.DUP";
  const std::string host = root + "/GLEANER.DUP";

  Bytes HostBytes() const {
    std::ifstream in(host, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
  void SetHostBytes(const Bytes& b, std::ios::openmode mode = std::ios::trunc) const {
    std::ofstream out(host, std::ios::binary | mode);
    out.write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  }
};

ezycom::MessageHeader Header(std::uint8_t seed) {
  ezycom::MessageHeader h{};
  for (std::size_t i = 0; i < h.size(); ++i) h[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return h;
}

// True when the register holds `values` and nothing else; their order shows
// in the file once saved.
bool HoldsExactly(DuplicateRegister& reg, const std::vector<std::uint32_t>& values) {
  return reg.Size() == values.size() &&
         std::all_of(values.begin(), values.end(), [&reg](std::uint32_t c) { return reg.Contains(c); });
}

// The end of a run: `added`, this run's checksums, committed, the lock released. A
// failed commit is a runtime stop, as the run makes it.
void Save(DuplicateRegister& reg, const std::vector<std::uint32_t>& added) {
  std::string operation;
  std::vector<bool> recorded;
  const int rc = reg.Commit(added, operation, recorded);
  reg.Close();
  StopOnError(rc, operation, reg.FileName());
}

TEST(HeaderChecksum, IsTheUninvertedCrc32OfAllBytes) {
  // The standard CRC-32 of the same bytes, inverted back: computed apart.
  EXPECT_EQ(HeaderChecksum(Header(3)), 0xA0B24CDBu);
  EXPECT_EQ(HeaderChecksum(ezycom::MessageHeader{}), 0xEADAE823u);
}

TEST(HeaderChecksum, EveryByteCounts) {
  const ezycom::MessageHeader base = Header(3);
  // Uninterpreted bytes too: the reply link, the gaps, the last subject byte.
  for (std::size_t offset : {0u, 3u, 28u, 31u, 37u, 40u, 185u}) {
    ezycom::MessageHeader changed = base;
    changed[offset] ^= 0x01;
    EXPECT_NE(HeaderChecksum(changed), HeaderChecksum(base)) << "offset " << offset;

    DuplicateRegister reg;
    EXPECT_FALSE(reg.IsDuplicate(base));
    EXPECT_FALSE(reg.IsDuplicate(changed)) << "offset " << offset;
    EXPECT_EQ(reg.Size(), 2u);
  }
}

TEST(DuplicateRegister, MissingFileIsCreatedAndGetsTheNewChecksumsInOrder) {
  Env env;
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_TRUE(reg.Loaded());
  ASSERT_TRUE(fs::exists(env.host));
  EXPECT_EQ(fs::file_size(env.host), 0u);

  const std::vector<ezycom::MessageHeader> headers = {Header(9), Header(1), Header(5)};
  for (const auto& h : headers) EXPECT_FALSE(reg.IsDuplicate(h));
  Save(reg, {HeaderChecksum(headers[0]), HeaderChecksum(headers[1]), HeaderChecksum(headers[2])});
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister(
                                 {HeaderChecksum(headers[0]), HeaderChecksum(headers[1]), HeaderChecksum(headers[2])}));
}

TEST(DuplicateRegister, AFailedSearchNeverEmptiesTheFile) {
  Env env;
  const Bytes file = fixture::EncodeRegister({7, 8, 9});
  env.SetHostBytes(file);
  env.files.FailNth(platform::FileOp::kFind, 1, platform::dos::kAccessDenied);
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_TRUE(HoldsExactly(reg, {7, 8, 9}));
  EXPECT_EQ(env.HostBytes(), file);
}

TEST(DuplicateRegister, SameHeaderTwiceIsRegisteredOnce) {
  Env env;
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_FALSE(reg.IsDuplicate(Header(4)));
  EXPECT_TRUE(reg.IsDuplicate(Header(4)));
  EXPECT_TRUE(HoldsExactly(reg, {HeaderChecksum(Header(4))}));
  Save(reg, {HeaderChecksum(Header(4))});
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister({HeaderChecksum(Header(4))}));
}

TEST(DuplicateRegister, LoadedChecksumsAreDuplicates) {
  Env env;
  env.SetHostBytes(fixture::EncodeRegister({HeaderChecksum(Header(1)), HeaderChecksum(Header(2))}));
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_EQ(reg.Size(), 2u);
  EXPECT_TRUE(reg.IsDuplicate(Header(2)));
  EXPECT_TRUE(reg.IsDuplicate(Header(1)));
  EXPECT_FALSE(reg.IsDuplicate(Header(3)));
  EXPECT_EQ(reg.Size(), 3u);  // one of them this run's
}

// A run with no pick reads no record, whatever the register's size; the
// first lookup reads them all, once.
TEST(DuplicateRegister, RecordsAreReadAtTheFirstLookup) {
  Env env;
  std::vector<std::uint32_t> values;
  for (std::uint32_t i = 0; i < 40000; ++i) values.push_back(i * 2654435761u);
  values.push_back(HeaderChecksum(Header(1)));
  env.SetHostBytes(fixture::EncodeRegister(values));
  {
    DuplicateRegister idle;
    ASSERT_TRUE(idle.Load(env.p, env.name));
    EXPECT_EQ(idle.Size(), values.size());
    Save(idle, {});
    EXPECT_EQ(env.files.Calls(platform::FileOp::kRead), 0u);
  }
  DuplicateRegister reg;
  ASSERT_TRUE(reg.Load(env.p, env.name));
  EXPECT_TRUE(reg.IsDuplicate(Header(1)));
  const std::uint64_t reads = env.files.Calls(platform::FileOp::kRead);
  EXPECT_GT(reads, 0u);
  EXPECT_TRUE(reg.Contains(values[12345]));
  EXPECT_FALSE(reg.IsDuplicate(Header(2)));
  EXPECT_EQ(env.files.Calls(platform::FileOp::kRead), reads);
  EXPECT_EQ(reg.Size(), values.size() + 1);
}

TEST(DuplicateRegister, StrayTrailingBytesAreOverwrittenByTheFirstNewChecksum) {
  Env env;
  Bytes file = fixture::EncodeRegister({0x11111111u, 0x22222222u});
  file.push_back(0xEE);
  file.push_back(0xEE);
  env.SetHostBytes(file);

  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_TRUE(HoldsExactly(reg, {0x11111111u, 0x22222222u}));
  EXPECT_FALSE(reg.IsDuplicate(Header(7)));
  Save(reg, {HeaderChecksum(Header(7))});
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister({0x11111111u, 0x22222222u, HeaderChecksum(Header(7))}));
}

TEST(DuplicateRegister, StrayTrailingBytesStayWhenNothingIsNew) {
  Env env;
  const Bytes file = {1, 0, 0, 0, 0xEE, 0xEE};
  env.SetHostBytes(file);
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  Save(reg, {});
  EXPECT_EQ(env.HostBytes(), file);  // never shortened
}

TEST(DuplicateRegister, CommitKeepsWhatAProgramWithoutOurLockAppended) {
  Env env;
  const std::uint32_t a = HeaderChecksum(Header(1)), b = HeaderChecksum(Header(2)), c = HeaderChecksum(Header(3));
  env.SetHostBytes(fixture::EncodeRegister({a}));
  DuplicateRegister reg;
  ASSERT_TRUE(reg.Load(env.p, env.name));
  EXPECT_FALSE(reg.IsDuplicate(Header(2)));
  EXPECT_FALSE(reg.IsDuplicate(Header(3)));
  // A DOS copy of the program, which knows no lock, found c and 0x5A5A5A5A.
  env.SetHostBytes(fixture::EncodeRegister({c, 0x5A5A5A5Au}), std::ios::app);
  Save(reg, {b, c});
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister({a, c, 0x5A5A5A5Au, b}));
  EXPECT_TRUE(reg.Contains(0x5A5A5A5Au));  // its entries count from then on
}

// Another program replaced or removed the file between two commits: the
// second goes to the file now at the name, with this run's entries that it
// lacks, and the replacement's entries count from then on.
TEST(DuplicateRegister, ACommitFollowsTheNameToTheFileNowThere) {
  const std::uint32_t a = HeaderChecksum(Header(1)), b = HeaderChecksum(Header(2)), c = HeaderChecksum(Header(3));
  const std::uint32_t x = 0x5A5A5A5Au;
  struct Case {
    const char* what;
    std::optional<Bytes> replacement;  // none: the file is removed
    Bytes after;
    bool holds_x;
  };
  const Case cases[] = {
      {"a copy made before the first commit", fixture::EncodeRegister({a}), fixture::EncodeRegister({a, b, c}), false},
      {"an identical copy", fixture::EncodeRegister({a, b}), fixture::EncodeRegister({a, b, c}), false},
      {"an edited copy", fixture::EncodeRegister({x, b}), fixture::EncodeRegister({x, b, c}), true},
      {"removed", std::nullopt, fixture::EncodeRegister({b, c}), false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    Env env;
    env.SetHostBytes(fixture::EncodeRegister({a}));
    DuplicateRegister reg;
    ASSERT_TRUE(reg.Load(env.p, env.name));
    ASSERT_FALSE(reg.IsDuplicate(Header(2)));
    std::string operation;
    std::vector<bool> recorded;
    EXPECT_EQ(reg.FollowName(env.p), DuplicateRegister::Followed::kSameFile);
    ASSERT_EQ(reg.Commit(std::vector<std::uint32_t>{b}, operation, recorded), 0);

    const std::string aside = env.root + "/GLEANER.NEW";
    if (k.replacement) {
      std::ofstream(aside, std::ios::binary)
          .write(reinterpret_cast<const char*>(k.replacement->data()),
                 static_cast<std::streamsize>(k.replacement->size()));
      fs::rename(aside, env.host);
    } else {
      fs::remove(env.host);
    }
    ASSERT_FALSE(reg.IsDuplicate(Header(3)));
    EXPECT_EQ(reg.FollowName(env.p), DuplicateRegister::Followed::kNewFile);
    EXPECT_EQ(reg.FollowName(env.p), DuplicateRegister::Followed::kSameFile);
    ASSERT_EQ(reg.Commit(std::vector<std::uint32_t>{c}, operation, recorded), 0);
    EXPECT_EQ(recorded, std::vector<bool>{true});
    reg.Close();
    EXPECT_EQ(env.HostBytes(), k.after);
    EXPECT_EQ(reg.Contains(x), k.holds_x);
    EXPECT_TRUE(reg.Contains(a));  // what the run knew stands, whatever the new file holds
  }
}

TEST(DuplicateRegister, HeldLockedFromTheLoadToClose) {
  Env env;
  DuplicateRegister reg;
  ASSERT_TRUE(reg.Load(env.p, env.name));
  platform::DosFile other(env.disk);
  other.Assign(env.name);
  EXPECT_EQ(other.Reset(0x40, 4), platform::dos::kAccessDenied);  // even a reader waits
  EXPECT_FALSE(reg.IsDuplicate(Header(6)));
  std::string operation;
  std::vector<bool> recorded;
  ASSERT_EQ(reg.Commit(std::vector<std::uint32_t>{HeaderChecksum(Header(6))}, operation, recorded), platform::dos::kOk);
  EXPECT_EQ(other.Reset(0x40, 4), platform::dos::kAccessDenied);  // a commit keeps the lock
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister({HeaderChecksum(Header(6))}));
  reg.Close();
  EXPECT_EQ(other.Reset(0x40, 4), platform::dos::kOk);
}

TEST(DuplicateRegister, LoadAbandonedWithEscHoldsAndLoadsNothing) {
  Env env;
  const Bytes before = fixture::EncodeRegister({0x01020304u, 0x0A0B0C0Du});
  env.SetHostBytes(before);

  // Another run holds the register; the user gives up the wait.
  platform::DosFile other(env.disk);
  other.Assign(env.name);
  ASSERT_EQ(other.Reset(0x12, 4), platform::dos::kOk);
  env.keys.Push(27);
  DuplicateRegister reg;
  EXPECT_FALSE(reg.Load(env.p, env.name));
  EXPECT_FALSE(reg.Loaded());
  EXPECT_EQ(reg.Size(), 0u);
  EXPECT_EQ(env.process.Sleeps().size(), 1u);
  EXPECT_EQ(TrimRight(env.console.Screen().RowText(1)), "");  // the wait's line is gone with it
  other.Close();
  EXPECT_EQ(env.HostBytes(), before);
}

// A load that must end the run with runtime error 5: the end it gave.
ProgramEnd LoadStop(Env& env) {
  DuplicateRegister reg;
  try {
    reg.Load(env.p, env.name);
    ADD_FAILURE() << "the load went on";
  } catch (const ProgramEnd& end) {
    EXPECT_TRUE(end.runtime_stop);
    EXPECT_EQ(end.code, 5);
    return end;
  }
  return ProgramEnd{};
}

TEST(DuplicateRegister, ARegisterThatCannotBeWrittenStopsTheLoad) {
  Env env;
  env.SetHostBytes(fixture::EncodeRegister({1}));
  env.files.FailFrom(platform::FileOp::kOpen, 1, platform::dos::kAccessRefused);
  EXPECT_EQ(LoadStop(env).place, "open E:\\GLEANER.DUP");
  EXPECT_EQ(TrimRight(env.console.Screen().RowText(1)),
            "\xFE Cannot write E:\\GLEANER.DUP (read-only file or file system, or no permission)");
  EXPECT_TRUE(env.process.Sleeps().empty());  // no wait can cure it
}

// GLEANER.DUP a symbolic link to another file: a root run must not append
// to it. The load stops as for a register it cannot write, a Linux line says
// why, and the file it leads to keeps every byte.
TEST(DuplicateRegister, ARegisterReachedThroughALinkIsRefusedAndItsTargetUntouched) {
  Env env;
  const std::string victim = env.root + "/passwd";
  std::ofstream(victim) << "root:x:0:0:root:/root:/bin/bash\n";
  fs::create_symlink(victim, env.host);
  LoadStop(env);
  // The line goes on in the next row where it is wider than the screen.
  EXPECT_EQ(TrimRight(env.console.Screen().RowText(2) + env.console.Screen().RowText(3)),
            "  Linux: " + env.host + ": symbolic link: Gleaner writes no file through a link");
  std::ifstream in(victim);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "root:x:0:0:root:/root:/bin/bash\n");
}

// A run killed between making the register and dropping its helper name
// leaves a second name of GLEANER.DUP in EzyCom's directory. The next load
// removes it (no run holds it), and the register is a file of one name again.
TEST(DuplicateRegister, AHelperNameAKilledRunLeftIsRemovedAtTheLoad) {
  Env env;
  env.SetHostBytes(fixture::EncodeRegister({7}));
  const std::string helper = env.root + "/.gleaner-999999-1.tmp";
  fs::create_hard_link(env.host, helper);
  DuplicateRegister reg;
  ASSERT_TRUE(reg.Load(env.p, env.name));
  EXPECT_TRUE(reg.Contains(7));
  EXPECT_FALSE(fs::exists(helper));
  EXPECT_EQ(fs::hard_link_count(env.host), 1u);
  reg.Close();

  // A new register's own helper name goes too, whatever a load leaves.
  fs::remove(env.host);
  ASSERT_TRUE(reg.Load(env.p, env.name));
  reg.Close();
  EXPECT_EQ(testing::ListDir(env.root), std::vector<std::string>{"GLEANER.DUP"});
  EXPECT_EQ(fs::hard_link_count(env.host), 1u);
}

TEST(DuplicateRegister, UnregisterTakesBackOnlyThisRunsEntries) {
  Env env;
  const std::uint32_t loaded = HeaderChecksum(Header(1));
  env.SetHostBytes(fixture::EncodeRegister({loaded}));
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_FALSE(reg.IsDuplicate(Header(2)));
  EXPECT_FALSE(reg.IsDuplicate(Header(3)));

  reg.Unregister(HeaderChecksum(Header(2)));
  reg.Unregister(loaded);  // not this run's: stays
  EXPECT_FALSE(reg.Contains(HeaderChecksum(Header(2))));
  EXPECT_TRUE(reg.Contains(loaded));
  EXPECT_TRUE(HoldsExactly(reg, {loaded, HeaderChecksum(Header(3))}));

  Save(reg, {HeaderChecksum(Header(3))});
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister({loaded, HeaderChecksum(Header(3))}));
  // Taken out, the message counts as new again.
  EXPECT_FALSE(reg.IsDuplicate(Header(2)));
}

TEST(DuplicateRegister, ManyEntriesRoundTripInOrder) {
  Env env;
  std::vector<std::uint32_t> values(40000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint32_t>(i * 2654435761u);
  env.SetHostBytes(fixture::EncodeRegister(values));
  DuplicateRegister reg;
  reg.Load(env.p, env.name);
  EXPECT_TRUE(HoldsExactly(reg, values));
  EXPECT_TRUE(reg.Contains(values[0]));
  EXPECT_TRUE(reg.Contains(values[39999]));
  EXPECT_FALSE(reg.IsDuplicate(Header(1)));
  Save(reg, {HeaderChecksum(Header(1))});
  values.push_back(HeaderChecksum(Header(1)));
  EXPECT_EQ(env.HostBytes(), fixture::EncodeRegister(values));
}

TEST(DuplicateRegister, FailuresAreRuntimeStopsWithTheirCode) {
  struct Case {
    const char* what;
    platform::Fault fault;
    bool at_save;
    int code;
  };
  const Case cases[] = {
      {"read error at load", Failing(platform::FileOp::kRead, 1, platform::dos::kReadFault), false, 30},
      {"file ends early at load", Short(platform::FileOp::kRead, 1, 4), false, 100},
      {"disk full at save", Failing(platform::FileOp::kWrite, 1, platform::dos::kDiskFull), true, 101},
      {"short write at save", Short(platform::FileOp::kWrite, 1, 2), true, 101},
      {"size error at save", Failing(platform::FileOp::kSize, 1, platform::dos::kReadFault), true, 30},
      {"sync error at save", Failing(platform::FileOp::kSync, 1, platform::dos::kWriteFault), true, 29},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.SetHostBytes(fixture::EncodeRegister({1, 2}));
    DuplicateRegister reg;
    if (!c.at_save) env.files.Inject(c.fault);
    bool stopped = false;
    try {
      reg.Load(env.p, env.name);
      EXPECT_FALSE(reg.IsDuplicate(Header(1)));
      if (c.at_save) {
        env.files.ResetCounts();
        env.files.Inject(c.fault);
      }
      Save(reg, {HeaderChecksum(Header(1))});
    } catch (const ProgramEnd& end) {
      stopped = true;
      EXPECT_TRUE(end.runtime_stop);
      EXPECT_EQ(end.code, c.code);
      EXPECT_NE(end.place.find("GLEANER.DUP"), std::string::npos) << end.place;
    }
    EXPECT_TRUE(stopped);
  }
}

}  // namespace
}  // namespace gleaner::exporting
