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

constexpr int kListTop = 10;
constexpr int kListBottom = 24;
constexpr std::uint32_t kLastBoard = 1536;

std::string Fit(std::string_view text, std::size_t width) {
  std::string r = Cut(text, width);
  r.resize(width, ' ');
  return r;
}

std::uint8_t AreaColor(std::uint8_t type) {
  switch (type) {
    case ezycom::area_type::kLocal: return 10;
    case ezycom::area_type::kNetmail: return 14;
    case ezycom::area_type::kEchomail: return 12;
    default: return 11;
  }
}

std::string AreaColumn(const ezycom::OpenBoard& board) {
  const std::uint8_t type = board.AreaType();
  if (type == ezycom::area_type::kEchomail) return board.AreaTag();
  const char* prefix = type == ezycom::area_type::kLocal ? "L[" : type == ezycom::area_type::kNetmail ? "N[" : "A[";
  return Fit(prefix + ZeroPadKeep(board.board, 4) + "]-" + board.AreaName(), 26);
}

void WriteListLine(platform::Console& console, const ezycom::OpenBoard& board, const ezycom::MessageHeader& header,
                   bool duplicate, bool received) {
  const HeaderView view{header};
  const std::uint8_t color = AreaColor(board.AreaType());
  console.TextColor(7);
  console.TextColor(color);
  console.Write(" ");
  console.Write(Fit(view.WhoTo(), 25) + ' ');
  if (duplicate || received) {
    console.Write(Fit(view.WhoFrom(), 20) + " ");
    console.TextColor(duplicate ? 0x84 : 0x82);
    console.Write(duplicate ? "DUPE " : "RCVD ");
    console.TextColor(color);
  } else {
    console.Write(Fit(view.WhoFrom(), 25) + " ");
  }
  console.WriteLn(AreaColumn(board));
}

// Everything one pick needs for the length of the scan: one open board and
// one text buffer serve every pick.
struct PickContext {
  platform::Platform& p;
  const ScanInput& in;
  DuplicateRegister& dup;
  ScanState& state;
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
  platform::Console& console = c.p.console;
  if (c.state.refused_boards.test(board)) return false;
  if (!ezycom::OpenBoardFiles(c.p, c.in.config, board, c.board)) {
    c.state.refused_boards.set(board);
    // The list moves up for the lines; the screen does not scroll.
    console.TextColor(7);
    MakeRoomInList(console);
    const std::string line = "\xFE Board " + IntToText(board, 0) + " cannot be opened";
    console.ProblemLn(line);
    console.NoteInLog(line, true);
    const std::string why = BoardRefusal(c.p, c.in, board, c.board);
    if (!why.empty()) {
      console.ProblemLn(why);
      console.NoteInLog(why, true);
    }
    console.Present();
    return false;
  }
  auto& header_file = c.board.header_file;
  StopOnError(header_file.Seek(static_cast<std::uint16_t>(message - 1)), "seek", header_file.Name());
  StopOnError(header_file.ReadRecord(c.header.data()), "read", header_file.Name());
  return true;
}

void HandlePick(PickContext& c, std::uint16_t board, std::uint16_t message) {
  platform::Console& console = c.p.console;
  ScanState& s = c.state;
  ++s.counts.picks;
  // A pick on a board that cannot be opened is neither of the others: it failed.
  if (!OpenPick(c, board, message)) return;
  const bool received = HeaderView{c.header}.Received();
  const bool duplicate = !received && c.dup.IsDuplicate(c.header);
  // Registered just now: taken out again unless its file gets written.
  InFlightClaim claim(c.dup, !received && !duplicate ? std::optional(HeaderChecksum(c.header)) : std::nullopt);

  const int column = console.WhereX();
  const int row = console.WhereY();
  const bool export_it = (!duplicate && !received) || c.in.process_received;
  // A pick is counted once: as what kept it back, or as an export.
  if (!export_it) {
    s.counts.duplicates += duplicate ? 1 : 0;
    s.counts.received += received ? 1 : 0;
  }
  if (export_it) {
    s.file_number = c.in.exporter.Number(c.p, c.in.output_path, s, s.numbering.Next(c.p, c.in.output_path));
    console.GotoXY(67, 4);
    console.TextColor(10);
    console.Write(IntToText(s.file_number, 0));
  }
  console.GotoXY(column, row);
  if (const std::string warning = s.numbering.TakeWarning(); !warning.empty()) {
    MakeRoomInList(console);
    console.TextColor(14);
    console.ProblemLn(warning);
    console.TextColor(7);
  }
  MakeRoomInList(console);
  WriteListLine(console, c.board, c.header, duplicate, received);
  console.Present();

  if (export_it) {
    // A log that gets no list (a later pass of a run that stays) still gets
    // the line of each export and failure, once its outcome is known.
    const std::string list_line = TrimRight(console.Screen().RowText(console.WhereY() - 1));
    ExportJob job{c.p, c.in, c.dup, s, c.board, c.header, c.text, message, duplicate || received};
    c.in.exporter.Export(job, claim);
    console.NoteInLog(list_line);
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

void MakeRoomInList(platform::Console& console) {
  const int column = console.WhereX();
  int row = console.WhereY();
  if (row > kListBottom) {
    console.GotoXY(1, kListTop);
    console.DelLine();
    --row;
  }
  console.GotoXY(column, row);
}

void ScanFastIndex(platform::Platform& p, const ScanInput& in, DuplicateRegister& dup, ScanState& state) {
  // The list begins below any warning the board list gave.
  if (p.console.WhereY() < kListTop) p.console.GotoXY(1, kListTop);
  platform::DosFile fast(p.files);
  if (!ezycom::SharedOpen(p, fast, fi::kSize, platform::open_mode::kReadDenyNone,
                          JoinedNameOrEnd(in.config.MsgBasePath(), "MSGFAST.BBS")))
    return;

  PickContext c{p, in, dup, state, ezycom::OpenBoard(p.files), {}, std::vector<std::uint8_t>(ezycom::kTextBlock)};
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
