// The fast index read ahead in blocks while other processes change it: what
// they append, rewrite or cut while the run goes on is what the run sees.
//
// A run is held at a pick by a lock on that board's header file; the test
// changes the index while the run waits there, then lets it go.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "export/fast_index_reader.h"
#include "ezycom/name_key.h"
#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
constexpr int kBlock = static_cast<int>(exporting::FastIndexReader::kBlockRecords);

Bytes Noise(int records) {
  Bytes b;
  const auto r = fixture::EncodeFastIndexRecord({ezycom::NameKey("Nobody Searched"), 1, 1});
  for (int i = 0; i < records; ++i) b.insert(b.end(), r.begin(), r.end());
  return b;
}

Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Holds the run at board 2's first pick, once board 1's `exports` are out,
// and long enough for it to be in its wait for the lock.
void HoldAtBoard2(ManyMessages& b, GleanerProcess& g, int exports) {
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == exports || !g.Running(); }, 30s));
  ASSERT_TRUE(g.Running()) << g.Output();
  std::this_thread::sleep_for(300ms);
}

void WriteAt(const std::string& path, off_t at, const Bytes& bytes) {
  const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_NE(fd, -1);
  ASSERT_EQ(pwrite(fd, bytes.data(), bytes.size(), at), static_cast<ssize_t>(bytes.size()));
  close(fd);
}

TEST(ReadAhead, RecordsAppendedByAnotherProcessOverSeveralBlocksAreExportedInTheSameRun) {
  // Every pick is the last record of a block (a block's worth of noise
  // before it), so the picks lie on the blocks' edges.
  ManyMessages b(2, 3, 3, kBlock - 1);
  LockHolder board2(b.HeaderFile(2));
  GleanerProcess g(b.inst, b.Args(), "run");
  HoldAtBoard2(b, g, 3);

  // More than a block behind the run's position, picks next to each other,
  // one just past a block's edge, and a piece of a record still being written.
  const Bytes late1 = b.LateIndexRecords(1), late2 = b.LateIndexRecords(2);
  Bytes piece = Noise(1);
  piece.resize(5);
  fixture::AppendFile(b.inst.fast_index(), Noise(kBlock) + late1 + Noise(kBlock - 2) + late2 + piece);
  board2.Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();

  const auto all = Once({b.IndexedIds(1), b.LateIds(1), b.IndexedIds(2), b.LateIds(2)});
  const ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, all);
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), all);
}

TEST(ReadAhead, ARecordRewrittenWhileAPickIsHandledIsSeenAsRewritten) {
  // Index: 1.1 1.2 2.1 2.2, then a record for nobody that EzyCom rewrites
  // into message 1.3 while the run waits at 2.1: the run had read it already.
  ManyMessages b(2, 2, 1);
  fixture::AppendFile(b.inst.fast_index(), Noise(1));
  LockHolder board2(b.HeaderFile(2));
  GleanerProcess g(b.inst, b.Args(), "run");
  HoldAtBoard2(b, g, 2);
  WriteAt(b.inst.fast_index(), 4 * 8, b.LateIndexRecords(1));
  board2.Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();

  const auto all = Once({b.IndexedIds(1), b.LateIds(1), b.IndexedIds(2)});
  EXPECT_EQ(b.Count().exports, all);
  EXPECT_EQ(b.Registered(), all);
}

TEST(ReadAhead, AnIndexCutWhileAPickIsHandledEndsTheScanWhereTheFileNowEnds) {
  struct Case {
    const char* name;
    std::uintmax_t size;  // bytes left of 1.1 1.2 1.3 2.1 2.2 2.3
  };
  const Case cases[] = {
      {"cut behind the record in hand, a piece left", 4 * 8 + 5},
      {"cut before the record in hand", 2 * 8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ManyMessages b(2, 3);
    LockHolder board2(b.HeaderFile(2));
    GleanerProcess g(b.inst, b.Args(), "run");
    HoldAtBoard2(b, g, 3);
    fs::resize_file(b.inst.fast_index(), k.size);
    board2.Release();
    ASSERT_EQ(g.Wait(), 0) << g.Output();

    // 2.1 was read before the cut and is handled; nothing after it.
    const auto all = Once({b.IndexedIds(1), {"2.1"}});
    const ManyMessages::Census c = b.Count();
    EXPECT_EQ(c.exports, all);
    ExpectOnlyWholeExports(c);
    EXPECT_EQ(b.Registered(), all);
  }
}

}  // namespace
}  // namespace gleaner::testing
