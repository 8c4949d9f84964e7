#include "export/fast_index_scan.h"

#include <algorithm>
#include <vector>

#include "export/fast_index_reader.h"
#include "export/stored_message.h"
#include "ezycom/message_area.h"
#include "ezycom/shared_open.h"
#include "platform/host_line.h"
#include "platform/termination.h"
#include "support/exit_codes.h"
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

// The line after "Board n cannot be opened": which file, or which setting,
// and why. Empty when nothing can be said (ESC gave up a wait).
std::string BoardRefusal(platform::Platform& p, const ezycom::EzyConfig& config, std::uint16_t board,
                         const ezycom::OpenBoard& open) {
  const std::uint8_t type = open.AreaType();
  if (type != ezycom::area_type::kLocal && type != ezycom::area_type::kNetmail &&
      type != ezycom::area_type::kEchomail && type != ezycom::area_type::kKindA)
    return "  Linux: record " + IntToText(board, 0) + " of MESSAGES.EZY is of area kind " + IntToText(type, 0) +
           ", not a message area";
  if (board > config.MaxMsgAreas())
    return "  Linux: board " + IntToText(board, 0) + " is above the " + IntToText(config.MaxMsgAreas(), 0) +
           " boards CONSTANT.EZY allows";
  for (int kind : {1, 2}) {
    const std::string name = ezycom::BoardFileName(config, board, kind);
    if (!ezycom::FileExists(p.files, name))
      return platform::HostLine(p.files, name, false, "the board's files must be readable");
  }
  return {};
}

// The pick's board opened and its header read into c.header; a board that
// cannot be opened ends the program.
void OpenPickOrEnd(PickContext& c, std::uint16_t board, std::uint16_t message) {
  platform::Console& console = c.p.console;
  if (!ezycom::OpenBoardFiles(c.p, c.in.config, board, c.board)) {
    // At the list position, where the board's line would have gone; the
    // list moves up for it, the screen does not scroll.
    console.TextColor(7);
    MakeRoomInList(console);
    console.ProblemLn("\xFE Board " + IntToText(board, 0) + " cannot be opened");
    const std::string why = BoardRefusal(c.p, c.in.config, board, c.board);
    if (!why.empty()) console.ProblemLn(why);
    EndProgram(exit_code::kBoardRefused);
  }
  auto& header_file = c.board.header_file;
  StopOnError(header_file.Seek(static_cast<std::uint16_t>(message - 1)), "seek", header_file.Name());
  StopOnError(header_file.ReadRecord(c.header.data()), "read", header_file.Name());
}

void HandlePick(PickContext& c, std::uint16_t board, std::uint16_t message) {
  platform::Console& console = c.p.console;
  ScanState& s = c.state;
  ++s.counts.picks;
  OpenPickOrEnd(c, board, message);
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
  std::vector<std::uint32_t> wanted;
  for (const ezycom::SlotKeys& slot : in.name_keys)
    for (std::uint32_t k : slot.keys)
      if (k != 0 && std::find(wanted.begin(), wanted.end(), k) == wanted.end()) wanted.push_back(k);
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
