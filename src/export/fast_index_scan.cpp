#include "export/fast_index_scan.h"

#include <algorithm>
#include <vector>

#include "export/fast_index_reader.h"
#include "export/stored_message.h"
#include "ezycom/message_area.h"
#include "ezycom/shared_open.h"
#include "platform/host_line.h"
#include "platform/termination.h"
#include "support/file_name.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace fi = ezycom::fast_index;
using ezycom::HeaderView;

namespace {

constexpr std::uint32_t kLastBoard = 1536;

// Everything one pick needs for the length of the scan: one open board and
// one text buffer serve every pick.
struct PickContext {
  platform::Platform& p;
  const ScanInput& in;
  DuplicateRegister& dup;
  ScanState& state;
  OutputDirectory& out;
  ezycom::OpenBoard board;
  ezycom::MessageHeader header{};
  std::vector<std::uint8_t> text;
};

// The board list without `board` and without the boards above `highest`:
// "1-3;5-1536", what a run that is to leave the board alone is given.
std::string ListWithout(const BoardSelection& boards, std::uint16_t board, std::uint32_t highest) {
  std::string list;
  const std::uint32_t last = std::min<std::uint32_t>(highest, kLastBoard);
  for (std::uint32_t b = 1; b <= last; ++b) {
    if (b == board || !boards.IsSelected(b)) continue;
    std::uint32_t end = b;
    while (end < last && end + 1 != board && boards.IsSelected(end + 1)) ++end;
    if (!list.empty()) list += ';';
    list += IntToText(static_cast<std::int32_t>(b), 0);
    if (end > b) list += '-' + IntToText(static_cast<std::int32_t>(end), 0);
    b = end;
  }
  return list;
}

// What a sysop can do about a board that cannot be opened besides mending
// it: run without it.
std::string WithoutIt(const std::string& list, std::uint16_t board) {
  const std::string n = IntToText(board, 0);
  if (list.empty()) return "leave board " + n + " out of the board list, which then selects no board";
  return "leave board " + n + " out of the board list: " + list;
}

// The line after "Board n cannot be opened": which file, or which setting,
// why, and the way out. Empty when nothing can be said (ESC gave up a wait).
std::string BoardRefusal(platform::Platform& p, const ScanInput& in, std::uint16_t board,
                         const ezycom::OpenBoard& open) {
  const ezycom::EzyConfig& config = in.config;
  const std::uint8_t type = open.AreaType();
  const std::string n = IntToText(board, 0);
  if (type != ezycom::area_type::kLocal && type != ezycom::area_type::kNetmail &&
      type != ezycom::area_type::kEchomail && type != ezycom::area_type::kKindA)
    return "  Linux: record " + n + " of MESSAGES.EZY is of area kind " + IntToText(type, 0) +
           ", not a message area (0, 1, 2 or 5): make it one, or " +
           WithoutIt(ListWithout(in.boards, board, kLastBoard), board);
  if (board > config.MaxMsgAreas())
    return "  Linux: board " + n + " is above the " + IntToText(config.MaxMsgAreas(), 0) +
           " boards CONSTANT.EZY allows: " + WithoutIt(ListWithout(in.boards, board, config.MaxMsgAreas()), board);
  for (int kind : {1, 2}) {
    const std::string name = ezycom::BoardFileName(config, board, kind);
    if (!ezycom::FileExists(p.files, name))
      return platform::HostLine(p.files, name, false,
                                "restore it, or " + WithoutIt(ListWithout(in.boards, board, kLastBoard), board));
  }
  return {};
}

// The pick's board opened and its header read into c.header. A board that
// cannot be opened is reported once, where its first pick's list line would
// have gone, and false returned for each of its picks: they fail, and the
// scan goes on with the other boards. Nothing of such a pick is read, so
// nothing of it is registered, and it goes out once the board is mended.
bool OpenPick(PickContext& c, std::uint16_t board, std::uint16_t message) {
  if (c.state.refused_boards.test(board)) return false;
  if (!ezycom::OpenBoardFiles(c.p, c.in.config, board, c.board)) {
    c.state.refused_boards.set(board);
    c.in.report.BoardRefused(board, BoardRefusal(c.p, c.in, board, c.board));
    return false;
  }
  auto& header_file = c.board.header_file;
  StopOnError(header_file.Seek(static_cast<std::uint16_t>(message - 1)), "seek", header_file.Name());
  StopOnError(header_file.ReadRecord(c.header.data()), "read", header_file.Name());
  return true;
}

void HandlePick(PickContext& c, std::uint16_t board, std::uint16_t message) {
  ScanReport& report = c.in.report;
  ScanState& s = c.state;
  ++s.counts.picks;
  // A pick on a board that cannot be opened is neither of the others: it failed.
  if (!OpenPick(c, board, message)) return;
  const bool received = HeaderView{c.header}.Received();
  const bool duplicate = !received && c.dup.IsDuplicate(c.header);
  // Registered just now: taken out again unless its file gets written.
  InFlightClaim claim(c.dup, !received && !duplicate ? std::optional(HeaderChecksum(c.header)) : std::nullopt);

  report.PickBegins();
  const bool export_it = (!duplicate && !received) || c.in.process_received;
  // A pick is counted once: as what kept it back, or as an export.
  if (!export_it) {
    s.counts.duplicates += duplicate ? 1 : 0;
    s.counts.received += received ? 1 : 0;
  }
  if (export_it) {
    s.file_number = c.in.exporter.Number(c.p, c.out);
    report.NumberShown(s.file_number);
  }
  if (const std::string warning = c.out.TakeWarning(); !warning.empty()) report.Warning(warning);
  report.PickListed(c.board, c.header, duplicate, received);

  if (export_it) {
    ExportJob job{c.p, c.in, c.dup, s, c.out, c.board, c.header, c.text, message, duplicate || received};
    c.in.exporter.Export(job, claim);
    report.ExportDone();
  }
  ezycom::CloseBoard(c.board);
}

// Records compared to tell that the index only grew: one 4 KiB read.
constexpr std::uint32_t kTailRecords = 512;

// The last records before record `end`, as the file holds them now; empty
// when they cannot be read whole.
std::vector<std::uint8_t> ReadTail(platform::DosFile& fast, std::uint32_t end) {
  const std::uint32_t count = std::min(end, kTailRecords);
  std::vector<std::uint8_t> tail(static_cast<std::size_t>(count) * fi::kSize);
  std::uint32_t done = 0;
  if (count == 0 || fast.Seek(end - count) != 0 || fast.BlockRead(tail.data(), count, done) != 0 || done != count)
    return {};
  return tail;
}

// Whether the fast index holds at least the records scanned last and their
// last ones are unchanged: appended to, not cut, packed or written anew.
bool OnlyGrew(platform::DosFile& fast, const ScanMark& mark) {
  std::uint32_t records = 0;
  if (mark.records == 0 || fast.FileSize(records) != 0 || records < mark.records) return false;
  const std::vector<std::uint8_t> now = ReadTail(fast, mark.records);
  return !now.empty() && now == mark.tail;
}

}  // namespace

void ScanFastIndex(platform::Platform& p, const ScanInput& in, DuplicateRegister& dup, ScanState& state) {
  in.report.ListBegins();
  platform::DosFile fast(p.files);
  if (!ezycom::SharedOpen(p, fast, fi::kSize, platform::open_mode::kReadDenyNone,
                          JoinedNameOrEnd(in.config.MsgBasePath(), "MSGFAST.BBS")))
    return;

  OutputDirectory out(in.output_path, in.msg_names);
  PickContext c{p, in, dup, state, out, ezycom::OpenBoard(p.files), {}, std::vector<std::uint8_t>(ezycom::kTextBlock)};
  // Read ahead in blocks between picks rather than one record per seek and
  // read: on purpose, at some 300 times less cost per record. What the
  // record-by-record reading was for is kept: the scan always works on the
  // current contents of the file. The size is taken afresh whenever the
  // block in hand is used up, the scan ends only when a fresh size shows no
  // record beyond the last one handled (records appended during the scan are
  // scanned), and after every pick the block is dropped and the next record
  // read afresh, since a pick takes long enough for other nodes to change
  // the file.
  FastIndexReader reader(fast);
  // The search names' keys, each once: most records are for nobody searched.
  const KeyMatch wanted(in.name_keys);
  // A pass of a run that stays costs what is new: an index that only grew
  // since the last pass is scanned from where that pass ended.
  state.resumed = in.resume != nullptr && OnlyGrew(fast, *in.resume);
  std::uint32_t n = state.resumed ? in.resume->records : 0;
  for (;;) {
    if (!reader.InHand(n)) {
      state.counts.records = n;
      // A request to end is seen at every read of the index: after every
      // pick, and within one block between picks.
      platform::CheckTermination(p);
      if (reader.Record(n).empty()) break;
    }
    n = reader.SkipTo(n, wanted);     // past the records in hand that no slot can pick
    if (!reader.InHand(n)) continue;  // the block used up: the next one is read afresh
    const std::span<const std::uint8_t> record = reader.Record(n);

    const std::uint32_t key = le::U32(record, fi::kNameKey);
    const std::uint16_t board = le::U16(record, fi::kBoard);
    const std::uint16_t message = le::U16(record, fi::kMessage);
    // The record in hand counts as read, also when the run ends at its pick.
    state.counts.records = std::max(state.counts.records, n + 1);
    bool picked = false;
    // A name's keys are one name: a record matching two of them is one pick.
    for (const ezycom::SlotKeys& slot : in.name_keys) {
      if (!slot.Matches(key) || !in.boards.IsSelected(board)) continue;
      HandlePick(c, board, message);
      picked = true;
    }
    if (picked) reader.Drop();
    ++n;
  }
  state.mark = ScanMark{n, ReadTail(fast, n)};
  StopOnError(fast.Close(), "close", fast.Name());
}

}  // namespace gleaner::exporting
