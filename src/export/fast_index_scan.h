// The scan: MSGFAST.BBS from its first record to its last, each pick listed on the screen and,
// when new, exported as a stored message.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "export/board_selection.h"
#include "export/duplicate_register.h"
#include "export/register_commit.h"
#include "export/stored_message.h"
#include "ezycom/config.h"
#include "ezycom/message.h"
#include "ezycom/name_key.h"
#include "fido/address.h"
#include "platform/platform.h"

namespace gleaner::exporting {

struct ScanInput {
  const ezycom::EzyConfig& config;
  const ezycom::NameKeys& name_keys;
  const BoardSelection& boards;
  bool process_received = false;
  std::string output_path;
  fido::AddressLookup host_address;  // empty: each message keeps its destination
  // Nothing is written: each export is only numbered, and its text read.
  bool dry_run = false;
};

// What the scan leaves for the end of the run.
struct ScanState {
  // The checksum registered for the pick whose export is under way: if the
  // run ends before its file is written, it is taken out of the register.
  std::optional<std::uint32_t> in_flight;
  MessageNumbering numbering;
  std::int32_t file_number = 0;
  std::int32_t last_dry_number = 0;  // the number the last export of a dry run would have got
  std::uint32_t exported = 0;  // stored messages written
  RegisterCommits commits;     // written ones whose checksums wait for the register
  // For the run's summary line.
  std::uint32_t records = 0;     // fast-index records read
  std::uint32_t picks = 0;       // records for a search name on a selected board
  std::uint32_t duplicates = 0;  // picks the register already held
  std::uint32_t received = 0;    // picks marked received
  std::uint32_t failed = 0;      // exports whose text could not be read
};

// The list on the scan screen runs from row 10 to row 24: a line that would
// go below it first moves the list up by one (the top line leaves).
void MakeRoomInList(platform::Console& console);

// Walks the fast index from its first record, read ahead in blocks between
// picks, until a fresh size shows no record beyond the last one handled. Ends the program with exit code 2 at a board that cannot be
// opened; returns at once when ESC abandons the wait for the fast index.
void ScanFastIndex(platform::Platform& p, const ScanInput& in, DuplicateRegister& dup, ScanState& state);

}  // namespace gleaner::exporting
