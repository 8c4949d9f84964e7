// The scan: MSGFAST.BBS from its first record to its last, each pick reported (ScanReport) and,
// when new, exported as a stored message.
#pragma once

#include <bitset>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "export/board_selection.h"
#include "export/duplicate_register.h"
#include "export/exporter.h"
#include "export/output_directory.h"
#include "export/register_commit.h"
#include "export/run_counts.h"
#include "export/scan_report.h"
#include "export/stored_message.h"
#include "ezycom/config.h"
#include "ezycom/message.h"
#include "ezycom/name_key.h"
#include "fido/address.h"
#include "platform/platform.h"

namespace gleaner::exporting {

// Where a later pass of a run that stays can go on: the scan read the fast
// index to its end, `records` records, the last of which held `tail`.
struct ScanMark {
  std::uint32_t records = 0;
  std::vector<std::uint8_t> tail;
};

struct ScanInput {
  const ezycom::EzyConfig& config;
  const ezycom::NameKeys& name_keys;
  const BoardSelection& boards;
  bool process_received = false;
  std::string output_path;
  fido::AddressLookup host_address;             // empty: each message keeps its destination
  Exporter& exporter;                           // what becomes of each export
  ScanReport& report;                           // where the picks, numbers and refusals are told
  MsgNameCase msg_names = MsgNameCase::kUpper;  // the spelling of new stored messages' names
  // Where the last pass ended: the scan begins there when the index only
  // grew since (it holds at least as many records, and the last ones read
  // then are as they were); else at the first record.
  const ScanMark* resume = nullptr;
};

// What the scan leaves for the end of the run.
struct ScanState {
  std::int32_t file_number = 0;
  RegisterCommits commits;  // written ones whose checksums wait for the register
  // For the run's summary line, as RunCounts defines them: every pick is
  // counted when its record is in hand, so a run that ends at a pick still
  // counts it. Here `exported` counts the stored messages written (a dry
  // run: that would be written); the run's end makes it those that stayed.
  RunCounts counts;
  std::optional<ScanMark> mark;  // set when the scan read the index to its end
  bool resumed = false;          // the scan began where the last pass ended
  // The boards that could not be opened: each is reported once, its picks
  // fail, and the run ends with exit code 2 once the scan is done.
  std::bitset<1537> refused_boards;

  // An export that stands, counted.
  void CountExport(bool again) {
    ++counts.exported;
    counts.again += again ? 1 : 0;
  }
};

// Walks the fast index from its first record, read ahead in blocks between
// picks, until a fresh size shows no record beyond the last one handled. A
// board that cannot be opened holds up no other: its picks fail and the
// scan goes on (see ScanState::refused_boards). Returns at once when ESC
// abandons the wait for the fast index.
void ScanFastIndex(platform::Platform& p, const ScanInput& in, DuplicateRegister& dup, ScanState& state);

}  // namespace gleaner::exporting
