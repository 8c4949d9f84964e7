#include "ezycom/message_area.h"

#include "ezycom/shared_open.h"
#include "support/file_name.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::ezycom {

namespace om = platform::open_mode;

std::string OpenBoard::AreaName() const {
  return le::ShortString(area, area_record::kAreaName, area_record::kAreaNameCapacity);
}

std::string OpenBoard::AreaTag() const {
  return le::ShortString(area, area_record::kAreaTag, area_record::kAreaTagCapacity);
}

std::uint8_t OpenBoard::AreaType() const { return le::U8(area, area_record::kAreaType); }

std::string BoardFileName(const EzyConfig& config, std::uint16_t board, int kind) {
  const std::int32_t group = (static_cast<std::int32_t>(board) - 1) / 100 + 1;
  return JoinedNameOrEnd(config.MsgBasePath(), "AREA" + IntToText12(group) + "\\M" + (kind == 1 ? "H" : "T") +
                                                   ZeroPadKeep(board, 5) + ".BBS");
}

bool OpenBoardFiles(platform::Platform& p, const EzyConfig& config, std::uint16_t board, OpenBoard& open) {
  open.board = board;

  // Read afresh for every pick: EzyCom may change its areas while we run.
  platform::DosFile areas(p.files);
  if (!SharedOpen(p, areas, area_record::kSize, om::kReadDenyNone, JoinedNameOrEnd(config.system_path, "MESSAGES.EZY")))
    return false;
  const std::uint32_t record = static_cast<std::uint32_t>(static_cast<std::uint16_t>(board - 1));
  StopOnError(areas.Seek(record), "seek", areas.Name());
  StopOnError(areas.ReadRecord(open.area.data()), "read", areas.Name());
  StopOnError(areas.Close(), "close", areas.Name());

  const std::uint8_t type = open.AreaType();
  if (type != area_type::kLocal && type != area_type::kNetmail && type != area_type::kEchomail &&
      type != area_type::kKindA)
    return false;
  if (board > config.MaxMsgAreas()) return false;

  const std::string header_name = BoardFileName(config, board, 1);
  const std::string text_name = BoardFileName(config, board, 2);
  // A board whose header or text file is missing cannot be opened: the
  // opens themselves say so, with no search for the files before them.
  // Read access is all the header file needs: a base the user may read but
  // not write can be scanned.
  if (SharedOpenIfExists(p, open.header_file, message_header::kSize, om::kReadDenyNone, header_name) !=
      OpenOutcome::kOpened)
    return false;
  if (SharedOpenIfExists(p, open.text_file, 1, om::kReadDenyNone, text_name) != OpenOutcome::kOpened) {
    StopOnError(open.header_file.Close(), "close", open.header_file.Name());
    return false;
  }
  return true;
}

void CloseBoard(OpenBoard& open) {
  open.header_file.Close();
  open.text_file.Close();
}

}  // namespace gleaner::ezycom
