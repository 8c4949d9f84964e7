// What a run did, counted: the scan counts its picks here as it goes, and
// the run completes the counts at every end for its summary line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace gleaner::exporting {

// The counts of a run, or of one pass of a run that stays, defined here
// once (and so in the README). Every pick is exactly one of exported,
// duplicates, received and failed, whatever end the run takes.
struct RunCounts {
  std::uint32_t records = 0;                 // fast-index records read, the one in hand at an end included
  std::uint32_t picks = 0;                   // records for a search name on a selected board
  std::uint32_t exported = 0;                // stored messages that stayed in the output directory (a dry
                                             // run: that would be written); a message taken back is not one
  std::uint32_t duplicates = 0;              // picks not exported: already in the register
  std::uint32_t received = 0;                // picks not exported: marked received
  std::uint32_t failed = 0;                  // picks not exported for a fault: a board that could not be opened,
                                             // a text that could not be read, a file not written or taken back
  std::optional<std::size_t> register_size;  // entries in GLEANER.DUP at the end (a dry run: as
                                             // read); none when the register was never loaded
  bool dry_run = false;                      // nothing was written
  std::uint32_t again = 0;                   // of the exported, those exported again with /R (duplicates, received)
  std::int32_t first_number = 0, last_number = 0;  // the first and last stored message, when exported

  // The picks that are none of exported, duplicates and received: the
  // failed ones, once the counts are complete.
  std::uint32_t Unsettled() const {
    const std::uint32_t settled = exported + duplicates + received;
    return picks > settled ? picks - settled : 0;
  }
};

}  // namespace gleaner::exporting
