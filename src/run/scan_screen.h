// The scan screen's list: what the scan and the exporters report, drawn in
// rows 10 to 24 under the heading DrawScanScreen drew, and the number behind
// "MsgNo: ".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "export/scan_report.h"
#include "platform/console.h"

namespace gleaner::run {

// The list runs from row 10 to row 24: a line that would go below it first
// moves the list up by one (the top line leaves).
void MakeRoomInList(platform::Console& console);

class ScanScreen final : public exporting::ScanReport {
 public:
  explicit ScanScreen(platform::Console& console) : console_(console) {}

  void ListBegins() override;
  void PickBegins() override;
  void NumberShown(std::int32_t number) override;
  void Warning(std::string_view line) override;
  void PickListed(const ezycom::OpenBoard& board, const ezycom::MessageHeader& header, bool duplicate,
                  bool received) override;
  void ExportDone() override;
  void NumberTaken(std::int32_t number) override;
  void BoardRefused(std::uint16_t board, std::string_view why) override;
  void RegisterNote(std::string_view line) override;

 private:
  platform::Console& console_;
  // Where the list stood when the pick's turn began: its line goes there.
  int column_ = 1, row_ = 1;
  std::string list_line_;  // the last pick's line, for a log that gets no list
};

}  // namespace gleaner::run
