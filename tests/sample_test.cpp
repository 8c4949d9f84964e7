// The sample generator: the same seed gives the same bytes, the fast index
// tells the truth about the board files, the counts are the ones asked for,
// and gleaner exports exactly the new messages for the names, once.
#include "sample/sample.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <sstream>
#include <unordered_set>

#include "external_support.h"
#include "ezycom/name_key.h"
#include "ezycom/records.h"
#include "harness.h"
#include "msgview/msgview.h"
#include "sample/sample_cli.h"
#include "support/crc32.h"
#include "support/le.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
namespace mh = ezycom::message_header;
using fixture::Bytes;
using sample::SampleLayout;
using sample::SampleOptions;

// Keys are paths relative to root, so trees generated into different temporary directories can be
// compared name by name. Only regular files are listed, so an extra empty directory would go
// unnoticed.
std::map<std::string, Bytes> AllFiles(const std::string& root) {
  std::map<std::string, Bytes> files;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = fixture::ReadFile(e.path().string());
  return files;
}

// The installation read back through the record layouts.
struct ReadBack {
  // One fast index record. The message number counts from 1 within its board, and 0 points at no
  // message.
  struct Record {
    std::uint32_t key;
    std::uint16_t board, message;
  };
  std::vector<Record> index;
  std::vector<std::uint8_t> area_types;  // board n at n - 1
  // Both maps get an entry for each area record, whatever its type, so at() cannot throw for a
  // board number between 1 and area_types.size().
  std::map<std::uint16_t, Bytes> headers, texts;
  std::unordered_set<std::uint32_t> registered;
  // The raw size in bytes, kept beside the set because the set merges equal checksums and would
  // hide a duplicate or a trailing partial record.
  std::size_t register_size = 0;

  explicit ReadBack(const SampleLayout& L) {
    const Bytes fast = fixture::ReadFile(L.msgbase_dir + "/MSGFAST.BBS");
    // A size that is no multiple of the record size is only reported here. The loop below stops at
    // the last whole record: with 20 bytes it reads at 0 and 8 and leaves the last four alone.
    EXPECT_EQ(fast.size() % ezycom::fast_index::kSize, 0u);
    for (std::size_t off = 0; off + 8 <= fast.size(); off += 8) {
      const std::span<const std::uint8_t> r(fast.data() + off, 8);
      index.push_back({le::U32(r, ezycom::fast_index::kNameKey), le::U16(r, ezycom::fast_index::kBoard),
                       le::U16(r, ezycom::fast_index::kMessage)});
    }
    // The areas have to be read before the boards, since the number of area records decides which
    // board files are opened.
    const Bytes areas = fixture::ReadFile(L.system_dir + "/MESSAGES.EZY");
    for (std::size_t off = 0; off + ezycom::area_record::kSize <= areas.size(); off += ezycom::area_record::kSize)
      area_types.push_back(areas[off + ezycom::area_record::kAreaType]);
    for (std::size_t n = 1; n <= area_types.size(); ++n) {
      const auto b = static_cast<std::uint16_t>(n);
      headers[b] = fixture::ReadFile(fixture::HostBoardPath(L.msgbase_dir, b, 'H'));
      texts[b] = fixture::ReadFile(fixture::HostBoardPath(L.msgbase_dir, b, 'T'));
    }
    const Bytes reg = fixture::ReadFile(L.system_dir + "/GLEANER.DUP");
    register_size = reg.size();
    for (std::size_t off = 0; off + 4 <= reg.size(); off += 4) registered.insert(le::U32(reg, off));
  }

  // Division drops a partial header at the end. An unknown board counts 0 messages, which makes
  // Header return an empty span for any record that names it.
  std::size_t HeaderCount(std::uint16_t board) const {
    auto it = headers.find(board);
    return it == headers.end() ? 0 : it->second.size() / mh::kSize;
  }
  // Header of an index record, empty when the record points past its board.
  std::span<const std::uint8_t> Header(const Record& r) const {
    // This check comes first because message 0 would wrap around in the unsigned subtraction
    // below, and an unknown board would make at() throw. Message 3, for example, starts at 2 *
    // kSize. The span points into headers, so it must not outlive this object.
    if (r.message == 0 || r.message > HeaderCount(r.board)) return {};
    return std::span<const std::uint8_t>(headers.at(r.board)).subspan((r.message - 1u) * mh::kSize, mh::kSize);
  }
  // The board must lie between 1 and the number of area records; for board 0 the index wraps
  // around and at() throws. Types other than these four, such as the 3 that the generator gives
  // board 4, are refused.
  bool Accepted(std::uint16_t board) const {
    const std::uint8_t t = area_types.at(board - 1u);
    return t == 0 || t == 1 || t == 2 || t == 5;
  }
};

// Names are compared by key, not by spelling, so names with equal keys collapse into one entry.
std::unordered_set<std::uint32_t> Keys(const std::vector<std::string>& names) {
  std::unordered_set<std::uint32_t> keys;
  for (const std::string& n : names) keys.insert(ezycom::NameKey(n));
  return keys;
}

// Runs over the whole header from an all-ones start and returns the register as it stands, without
// the final inversion of the common CRC-32. The result must be in the form the register file
// stores, or the lookup in ExpectedExports would find nothing.
std::uint32_t Checksum(std::span<const std::uint8_t> header) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::uint8_t b : header) reg = Crc32Update(b, reg);
  return reg;
}

// Counted from the files: new messages for the names that a first run exports.
int ExpectedExports(const SampleLayout& L) {
  // The files are read afresh on each call, so the count has to be taken before gleaner runs:
  // afterwards the exported messages are in the register and no longer count as new.
  const ReadBack rb(L);
  const auto keys = Keys(L.names);
  std::set<std::uint32_t> fresh;
  int count = 0;
  for (const auto& r : rb.index) {
    if (keys.count(r.key) == 0) continue;
    const auto h = rb.Header(r);
    // The empty test has to stay first. It proves that the board exists and that there are header
    // bytes, which Accepted and the attribute read rely on.
    if (h.empty() || !rb.Accepted(r.board) || (le::U8(h, mh::kMsgAttr) & mh::kReceived)) continue;
    const std::uint32_t c = Checksum(h);
    // A message counts only if its checksum is neither in the register nor met before in this
    // loop. Two picks with identical headers therefore add 1, not 2.
    if (rb.registered.count(c) == 0 && fresh.insert(c).second) ++count;
  }
  return count;
}

TEST(Sample, SameSeedGivesTheSameBytes) {
  SampleOptions o;
  o.seed = 7;
  // Noise, register entries and the control file are switched on so that these optional parts are
  // compared as well.
  o.index_only_noise = 500;
  o.register_entries = 40;
  o.registered_picks = 4;
  o.control_file = true;
  TempDir a, b, c;
  sample::GenerateSample(a.path(), o);
  sample::GenerateSample(b.path(), o);
  o.seed = 8;
  sample::GenerateSample(c.path(), o);
  const auto fa = AllFiles(a.path()), fb = AllFiles(b.path()), fc = AllFiles(c.path());
  // Fatal, because the at() calls further down would throw if one of these files were missing.
  ASSERT_TRUE(fa.count("EZY/MSGBASE/MSGFAST.BBS") && fa.count("SETUP.VX") && fa.count("EZY/GLEANER.DUP"));
  std::string differ;
  for (const auto& [name, bytes] : fa)
    if (!fb.count(name) || fb.at(name) != bytes) differ += " " + name;
  // The loop above walks only the first tree, so a file that exists only in the second one shows
  // up through the sizes.
  EXPECT_EQ(fa.size(), fb.size());
  EXPECT_EQ(differ, "");
  // Another seed has to reach the index, the message texts and the register alike; a part that
  // ignored the seed would be equal here.
  EXPECT_NE(fa.at("EZY/MSGBASE/MSGFAST.BBS"), fc.at("EZY/MSGBASE/MSGFAST.BBS"));
  EXPECT_NE(fa.at("EZY/MSGBASE/AREA1/MT00001.BBS"), fc.at("EZY/MSGBASE/AREA1/MT00001.BBS"));
  EXPECT_NE(fa.at("EZY/GLEANER.DUP"), fc.at("EZY/GLEANER.DUP"));
}

TEST(Sample, IndexAndBoardFilesAgreeWithTheOptions) {
  struct Case {
    const char* what;
    SampleOptions o;
  };
  std::vector<Case> cases;
  cases.push_back({"defaults", {}});
  {
    SampleOptions o;
    // All 40 messages are picks and none is marked received, which is just enough to reach the
    // respelling check below.
    o.seed = 3, o.boards = 1, o.messages = 40, o.share_for_names = 1.0, o.received_share = 0;
    cases.push_back({"one netmail board, all for the names", o});
  }
  {
    SampleOptions o;
    // The index must then hold 3000 + 20000 = 23000 records, and 0.05 * 3000 = 150 of the messages
    // are picks.
    o.seed = 4, o.boards = 1536, o.messages = 3000, o.share_for_names = 0.05, o.index_only_noise = 20000;
    o.register_entries = 300, o.registered_picks = 20, o.fast_large = true;
    // The last two names are written as bytes of a DOS code page. "Heinz_Stra\xE1" is split before
    // "er" because e is a hex digit and would be taken into the escape; the r in "B\x94rge" is
    // not, so that name needs no split.
    o.names = {"Klaus Wei\xE1", "Sysop",
               "Heinz_Stra\xE1"
               "er",
               "B\x94rge"};
    cases.push_back({"all boards, noise, names among the readers", o});
  }
  {
    SampleOptions o;
    // With no picks, none can be registered beforehand and the expected number of exports is 0.
    o.seed = 5, o.boards = 20, o.messages = 150, o.share_for_names = 0;
    cases.push_back({"nothing for the names", o});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const SampleLayout L = sample::GenerateSample(dir.path(), c.o);
    const ReadBack rb(L);
    const auto keys = Keys(c.o.names);

    // Fatal, because the lookup of area_types[3] and the calls to Accepted depend on this size.
    ASSERT_EQ(rb.area_types.size(), static_cast<std::size_t>(c.o.boards));
    if (c.o.boards >= 4) {
      EXPECT_EQ(rb.area_types[3], 3);  // a refused kind is there
    }
    EXPECT_EQ(rb.index.size(), static_cast<std::size_t>(c.o.messages + c.o.index_only_noise));

    std::size_t headers = 0;
    for (const auto& [board, bytes] : rb.headers) {
      EXPECT_EQ(bytes.size() % mh::kSize, 0u) << board;
      headers += bytes.size() / mh::kSize;
    }
    EXPECT_EQ(headers, static_cast<std::size_t>(c.o.messages));

    // Collects the board and message pairs that point at a real header. No pair may repeat, and as
    // both this set and the headers on disk must number o.messages, each header is indexed exactly
    // once.
    std::set<std::pair<std::uint16_t, std::uint16_t>> seen;
    int picks = 0, received_picks = 0, respelled = 0;
    for (const auto& r : rb.index) {
      // Fatal bounds, since a board outside the range would make the later at() calls throw
      // instead of failing with a message.
      ASSERT_GE(r.board, 1);
      ASSERT_LE(r.board, c.o.boards);
      const auto h = rb.Header(r);
      // A record that points past its board is allowed as noise, but not under the key of a
      // searched name.
      if (h.empty()) {
        EXPECT_EQ(keys.count(r.key), 0u) << "a record for a name without a message";
        continue;
      }
      EXPECT_TRUE(seen.insert({r.board, r.message}).second) << "message indexed twice";
      const std::string to = le::ShortString(h, mh::kWhoTo, mh::kNameCapacity);
      // The key is computed again from the addressee in the header, so an index record that points
      // at someone else's message fails here.
      EXPECT_EQ(r.key, ezycom::NameKey(to)) << to;
      // Added in 64 bits, so that a large offset and length cannot overflow before the comparison
      // with the text file's size.
      const std::int64_t end = std::int64_t{le::I32(h, mh::kTextOffset)} + le::I32(h, mh::kTextLength);
      EXPECT_LE(end, static_cast<std::int64_t>(rb.texts.at(r.board).size()));
      EXPECT_GT(le::I32(h, mh::kTextLength), 0);
      if (keys.count(r.key) == 0) continue;
      ++picks;
      EXPECT_TRUE(rb.Accepted(r.board)) << "a message for the names on a refused board " << r.board;
      if (le::U8(h, mh::kMsgAttr) & mh::kReceived) ++received_picks;
      // The key matched but the spelling is not among the names, so the message can be found only
      // by a comparison through the key.
      if (std::find(c.o.names.begin(), c.o.names.end(), to) == c.o.names.end()) ++respelled;
    }
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(c.o.messages));
    // The product is a floating-point value that may fall just short of a whole number, so it is
    // rounded rather than cut.
    EXPECT_EQ(picks, static_cast<int>(std::llround(c.o.share_for_names * c.o.messages)));
    EXPECT_EQ(picks, L.stats.picks);
    EXPECT_EQ(received_picks, L.stats.received_picks);
    // With only a few picks, all of them could match the given spelling by chance, so the check
    // waits for 40.
    if (picks >= 40) {
      EXPECT_GT(respelled, 0) << "every addressee spelled exactly as searched";
    }
    // Four bytes for each entry: 300 unrelated entries and 20 registered picks would make 1280
    // bytes.
    EXPECT_EQ(rb.register_size, 4u * static_cast<std::size_t>(c.o.register_entries + L.stats.registered_picks));
    // Only picks not yet marked received are registered beforehand, so their number limits the
    // count asked for.
    EXPECT_EQ(L.stats.registered_picks, std::min(c.o.registered_picks, picks - received_picks));
    EXPECT_EQ(ExpectedExports(L), L.stats.expected_exports);
  }
}

// A file that does not parse fails the test by name and is left out, so the caller's comparison of
// sizes falls short as well.
std::vector<msgview::StoredMessageView> StoredMessages(const std::string& dir) {
  std::vector<msgview::StoredMessageView> views;
  for (const std::string& name : ListDir(dir)) {
    const Bytes bytes = fixture::ReadFile(dir + "/" + name);
    auto v = msgview::ParseStoredMessage(bytes);
    EXPECT_TRUE(v.has_value()) << name;
    if (v) views.push_back(*v);
  }
  return views;
}

TEST(Sample, GleanerExportsTheNewMessagesForTheNamesOnce) {
  SampleOptions o;
  o.seed = 11;
  o.boards = 30;
  o.messages = 300;
  o.register_entries = 200;
  o.registered_picks = 5;
  o.index_only_noise = 3000;
  o.names = {"Sysop", "Anke D\x81rr", "Klaus Wei\xE1"};
  TempDir dir;
  const SampleLayout L = sample::GenerateSample(dir.path(), o);
  const int expected = ExpectedExports(L);
  // Guards against a base so thin that the comparisons below would prove little.
  ASSERT_GT(expected, 20);
  EXPECT_EQ(expected, L.stats.expected_exports);

  RunOptions run;
  run.args = L.args;
  run.env = L.env;
  run.cwd = L.cwd;
  const RunResult first = RunGleanerBinary(run);
  ASSERT_EQ(first.exit_code, 0) << first.output << first.errors;
  const auto keys = Keys(o.names);
  const auto exported = StoredMessages(L.out_dir);
  EXPECT_EQ(exported.size(), static_cast<std::size_t>(expected));
  for (const auto& v : exported) {
    EXPECT_EQ(keys.count(ezycom::NameKey(v.to)), 1u) << v.to;
    EXPECT_TRUE(v.area.has_value());
  }

  // The same arguments over the same tree: the first run's register entries must hold back
  // everything, so the number of files stays as it was.
  const RunResult second = RunGleanerBinary(run);
  ASSERT_EQ(second.exit_code, 0) << second.output;
  EXPECT_EQ(ListDir(L.out_dir).size(), static_cast<std::size_t>(expected));
}

TEST(Sample, WithAControlFileGleanerNeedsNoParameters) {
  SampleOptions o;
  o.seed = 12;
  o.control_file = true;
  TempDir dir;
  const SampleLayout L = sample::GenerateSample(dir.path(), o);
  EXPECT_TRUE(L.args.empty());
  const int expected = ExpectedExports(L);
  RunOptions run;
  run.env = L.env;
  run.cwd = L.cwd;
  const RunResult r = RunGleanerBinary(run);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  const auto exported = StoredMessages(L.out_dir);
  EXPECT_EQ(exported.size(), static_cast<std::size_t>(expected));
  // An empty result would let the address loop below pass without checking anything.
  ASSERT_FALSE(exported.empty());
  // The destination is the host's own address in the message's network.
  for (const auto& v : exported) {
    const std::string dest = fido::AddressText(v.dest);
    EXPECT_TRUE(dest == "2:240/5" || dest == "21:100/3") << dest;
  }
}

TEST(Sample, CommandLine) {
  TempDir dir;
  // Makes the directory non-empty for the case that has to be refused for that reason.
  fixture::WriteFile(dir / "full/old.txt", Bytes{1});
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string shows;
  };
  // Code 0 is for a generated base and 2 for a refused command line. The limits are probed just
  // outside: 1537 boards where 1536 are allowed, and a share of 1.5 where 1.0 is everything.
  const Case cases[] = {
      {{dir / "new", "--seed", "3", "--names", "Sysop,Anke D\xC3\xBCrr", "--noise", "10"},
       0,
       "GLEANER_DRIVE_E=" + dir.path() + "/new gleaner " + dir.path() + "/new/OUT 1-1536 Sysop Anke_D\xC3\xBCrr"},
      {{dir / "cf", "--control-file", "--drive", "f"}, 0, "GLEANER_DRIVE_F="},
      {{}, 2, "no directory"},
      {{dir / "full"}, 2, "not empty"},
      {{dir / "x", "--boards", "1537"}, 2, "boards"},
      {{dir / "y", "--share", "1.5"}, 2, "--share"},
      {{dir / "z", "--names", "Sysop,SYSOP"}, 2, "same name key"},
      {{dir / "w", "--frobnicate"}, 2, "unknown option"},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    const int code = sample::RunSampleCli(c.args, out, err);
    EXPECT_EQ(code, c.code) << err.str();
    // Both streams are searched together, so the table need not say which one carries the text.
    EXPECT_NE((out.str() + err.str()).find(c.shows), std::string::npos) << out.str() << err.str();
  }
  EXPECT_TRUE(fs::exists(dir / "cf/SETUP.VX"));
  // The board count is refused before anything is created, so no directory is left behind.
  EXPECT_FALSE(fs::exists(dir / "x"));
}

// The printed command runs as copied: it names the gleaner beside
// gleaner-sample. --add-message puts one new message into the base, which
// the next run exports and nothing else.
TEST(Sample, APrintedCommandRunsAndAnAddedMessageIsExported) {
  TempDir dir;
  const std::string root = dir / "base";
  const CommandResult made = RunCommand({std::string(GLEANER_BUILD_DIR) + "/gleaner-sample", root}, {});
  ASSERT_EQ(made.exit_code, 0) << made.err;
  const std::size_t run = made.out.find("Run:\n  ");
  ASSERT_NE(run, std::string::npos) << made.out;
  // The marker is 7 characters long, counting the newline and two spaces, so the command starts at
  // run + 7 and ends before the next newline. The marker for the second command is 19 long.
  const std::string command = made.out.substr(run + 7, made.out.find('\n', run + 7) - run - 7);
  EXPECT_NE(command.find(" " GLEANER_BINARY " "), std::string::npos) << command;
  CommandResult first = RunCommand({"/bin/sh", "-c", command}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(first.exit_code, 0) << command << "\n" << first.out << first.err;
  const std::size_t before = ListDir(root + "/OUT").size();

  const std::size_t add = made.out.find("(and run again):\n  ");
  ASSERT_NE(add, std::string::npos) << made.out;
  const std::string adding = made.out.substr(add + 19, made.out.find('\n', add + 19) - add - 19);
  const CommandResult added = RunCommand({"/bin/sh", "-c", adding}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(added.exit_code, 0) << adding << "\n" << added.err;
  const CommandResult second = RunCommand({"/bin/sh", "-c", command}, {{"PATH", "/usr/bin:/bin"}});
  ASSERT_EQ(second.exit_code, 0) << second.out << second.err;
  // The commas on both sides keep 10 or 11 exports from matching.
  EXPECT_NE(second.out.find(", exported 1, "), std::string::npos) << second.out;
  EXPECT_EQ(ListDir(root + "/OUT").size(), before + 1);

  for (const std::vector<std::string>& bad :
       {std::vector<std::string>{"--add-message", root + "/EZY/MSGBASE", "--board", "0", "--to", "A", "--text", "t"},
        std::vector<std::string>{"--add-message", root + "/EZY/MSGBASE", "--board", "1", "--to", "A"}}) {
    std::ostringstream out, err;
    EXPECT_EQ(sample::RunSampleCli(bad, out, err), 2) << err.str();
  }
  std::ostringstream out, err;
  // Board 1000 is acceptable as a number, so the failure comes from the base and gives 1, not the
  // 2 of the bad arguments above.
  EXPECT_EQ(sample::RunSampleCli(
                {"--add-message", root + "/EZY/MSGBASE", "--board", "1000", "--to", "A", "--text", "t"}, out, err),
            1)
      << "a board without files";
}

}  // namespace
}  // namespace gleaner::testing
