#include "export/fast_index_scan.h"

#include <vector>

#include "ezycom/message_area.h"
#include "ezycom/shared_open.h"
#include "export/stored_message.h"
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
  console.Write(" " + Fit(view.WhoTo(), 25) + " ");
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

// The bytes the board's text file holds from `offset` on: a text can be no
// longer, whatever its header says.
std::uint64_t TextExtent(ezycom::OpenBoard& board, std::int32_t offset) {
  std::uint32_t size = 0;
  if (board.text_file.FileSize(size) != 0 || offset < 0) return 0;
  return size > static_cast<std::uint32_t>(offset) ? size - static_cast<std::uint32_t>(offset) : 0;
}

void HandlePick(PickContext& c, std::uint16_t board, std::uint16_t message) {
  platform::Console& console = c.p.console;
  if (!ezycom::OpenBoardFiles(c.p, c.in.config, board, c.board)) {
    // At the list position, where the board's line would have gone.
    console.TextColor(7);
    console.WriteLn("\xFE Board " + IntToText(board, 0) + " cannot be opened");
    EndProgram(exit_code::kBoardRefused);
  }

  auto& header_file = c.board.header_file;
  StopOnError(header_file.Seek(static_cast<std::uint16_t>(message - 1)), "seek", header_file.Name());
  StopOnError(header_file.ReadRecord(c.header.data()), "read", header_file.Name());

  const bool received = HeaderView{c.header}.Received();
  const bool duplicate = !received && c.dup.IsDuplicate(c.header);
  ++c.state.picks;
  c.state.duplicates += duplicate ? 1 : 0;
  c.state.received += received ? 1 : 0;
  // Registered just now: taken out again unless its file gets written.
  if (!received && !duplicate) c.state.in_flight = HeaderChecksum(c.header);

  int column = console.WhereX();
  int row = console.WhereY();
  const bool export_it = (!duplicate && !received) || c.in.process_received;
  if (export_it) {
    c.state.file_number = HighestMsgNumber(c.p, c.in.output_path) + 1;
    console.GotoXY(67, 4);
    console.TextColor(10);
    console.Write(IntToText(c.state.file_number, 0));
  }
  if (row > kListBottom) {
    console.GotoXY(1, kListTop);
    console.DelLine();
    --row;
  }
  console.GotoXY(column, row);
  WriteListLine(console, c.board, c.header, duplicate, received);
  console.Present();

  if (export_it) {
    std::uint32_t bytes_read = 0;
    const auto size = static_cast<std::uint32_t>(HeaderView{c.header}.TextLength()) & 0xFFFFu;
    if (ezycom::ReadMessage(c.board, message, c.header, c.text, size, bytes_read)) {
      StoredMessageResult result = WriteStoredMessage(c.p, c.in.output_path, c.state.file_number, c.header, c.text,
                                                      bytes_read, c.board.AreaTag(), c.in.control,
                                                      TextExtent(c.board, HeaderView{c.header}.TextOffset()));
      c.state.file_number = result.number;
      ++c.state.exported;
      c.state.in_flight.reset();
    } else {
      ++c.state.failed;
    }
  }
  if (c.state.in_flight) {
    c.dup.Unregister(*c.state.in_flight);
    c.state.in_flight.reset();
  }
  ezycom::CloseBoard(c.board);
}

}  // namespace

void ScanFastIndex(platform::Platform& p, const ScanInput& in, DuplicateRegister& dup, ScanState& state) {
  // The list begins below any warning the board list gave.
  if (p.console.WhereY() < kListTop) p.console.GotoXY(1, kListTop);
  platform::DosFile fast(p.files);
  if (!ezycom::SharedOpen(p, fast, fi::kSize, platform::open_mode::kReadDenyNone,
                          JoinFileName(in.config.MsgBasePath(), "MSGFAST.BBS")))
    return;

  PickContext c{p, in, dup, state, ezycom::OpenBoard(p.files), {}, std::vector<std::uint8_t>(kTextBufferSize)};
  std::uint8_t record[fi::kSize];
  for (std::uint32_t n = 0;; ++n) {
    ezycom::CheckTermination(p);
    // The size is taken afresh before every record: EzyCom nodes may append
    // while we scan, and what they append is scanned too.
    std::uint32_t size = 0;
    StopOnError(fast.FileSize(size), "size", fast.Name());
    if (size <= n) break;
    StopOnError(fast.Seek(n), "seek", fast.Name());
    StopOnError(fast.ReadRecord(record), "read", fast.Name());
    ++state.records;

    const std::uint32_t key = le::U32(record, fi::kNameKey);
    const std::uint16_t board = le::U16(record, fi::kBoard);
    const std::uint16_t message = le::U16(record, fi::kMessage);
    for (std::uint32_t slot_key : in.name_keys) {
      if (slot_key == 0 || slot_key != key || !in.boards.IsSelected(board)) continue;
      HandlePick(c, board, message);
    }
  }
  StopOnError(fast.Close(), "close", fast.Name());
}

}  // namespace gleaner::exporting
