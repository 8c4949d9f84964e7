// Message areas: the area record of a board in MESSAGES.EZY and the board's
// header and text files.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "ezycom/config.h"
#include "platform/dos_file.h"
#include "platform/platform.h"

namespace gleaner::ezycom {

struct OpenBoard {
  explicit OpenBoard(platform::FileSystem& fs) : header_file(fs), text_file(fs) {}

  platform::DosFile header_file;  // record size 186
  platform::DosFile text_file;    // record size 1
  std::uint16_t board = 0;
  std::array<std::uint8_t, area_record::kSize> area{};

  std::string AreaName() const;
  std::string AreaTag() const;  // a length byte above 240 is cut to 240
  std::uint8_t AreaType() const;
};

// MsgBasePath + "AREA<g>\M" + ("H" for kind 1, else "T") + board in 5 digits + ".BBS".
std::string BoardFileName(const EzyConfig& config, std::uint16_t board, int kind);

// Reads the board's area record (a board past the end of MESSAGES.EZY is
// runtime stop 100), accepts kinds 0, 1, 2 and 5 up to MaxMsgAreas, checks
// both files exist and opens them for reading (0x40 each). On false nothing is open.
bool OpenBoardFiles(platform::Platform& p, const EzyConfig& config, std::uint16_t board, OpenBoard& open);

// Closes the header file, then the text file; errors are ignored.
void CloseBoard(OpenBoard& open);

}  // namespace gleaner::ezycom
