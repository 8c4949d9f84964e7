// What the scan and the exporters tell of their progress, for whoever shows
// it: they say what happened, the scan screen draws it. So the scan keeps no
// screen position, colour or row of its own.
#pragma once

#include <cstdint>
#include <string_view>

#include "ezycom/message.h"
#include "ezycom/message_area.h"

namespace gleaner::exporting {

class ScanReport {
 public:
  virtual ~ScanReport() = default;
  // The scan begins: its list follows the lines already shown.
  virtual void ListBegins() = 0;
  // A pick's turn begins: whatever is written before its line (a word on
  // a bad file name met while numbering) is written over by that line.
  virtual void PickBegins() = 0;
  // The number the pick about to be listed is to be exported under.
  virtual void NumberShown(std::int32_t number) = 0;
  // A warning line for the list, before the pick's line.
  virtual void Warning(std::string_view line) = 0;
  // A pick, listed: the message `header` on `board`, and whether the
  // register knows it (`duplicate`) or it was received.
  virtual void PickListed(const ezycom::OpenBoard& board, const ezycom::MessageHeader& header, bool duplicate,
                          bool received) = 0;
  // The export of the pick listed last has its outcome, whatever it is.
  virtual void ExportDone() = 0;
  // The export got `number`, not the one shown: that name was taken by then.
  virtual void NumberTaken(std::int32_t number) = 0;
  // Board `board` cannot be opened (said once a pass); `why` says which
  // file or setting and the way out, "" when nothing can be said.
  virtual void BoardRefused(std::uint16_t board, std::string_view why) = 0;
  // A line on the register during the scan, for the list and the log.
  virtual void RegisterNote(std::string_view line) = 0;
};

}  // namespace gleaner::exporting
