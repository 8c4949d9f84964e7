// What becomes of a pick the scan exports: the run chooses one exporter
// before its first pass (one that writes stored messages, or a dry one that
// writes nothing), and the scan and the run's ends never ask which it is.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "export/duplicate_register.h"
#include "export/run_counts.h"
#include "ezycom/message.h"
#include "ezycom/message_area.h"
#include "platform/platform.h"

namespace gleaner::exporting {

class OutputDirectory;
struct ScanInput;
struct ScanState;

// The checksum that a pick registered (a new one) while its export is under
// way: it leaves the register again when the claim ends, on every way out
// of the pick, unless the export kept it.
class InFlightClaim {
 public:
  InFlightClaim(DuplicateRegister& dup, std::optional<std::uint32_t> checksum) : dup_(dup), checksum_(checksum) {}
  InFlightClaim(const InFlightClaim&) = delete;
  InFlightClaim& operator=(const InFlightClaim&) = delete;
  ~InFlightClaim() {
    if (checksum_) dup_.Unregister(*checksum_);
  }
  // The export stands: the checksum stays registered. Returns it (none for
  // a pick exported again with /R, which registered nothing).
  std::optional<std::uint32_t> Keep() { return std::exchange(checksum_, std::nullopt); }

 private:
  DuplicateRegister& dup_;
  std::optional<std::uint32_t> checksum_;
};

// One pick being exported: its board, open, and the message in it.
struct ExportJob {
  platform::Platform& p;
  const ScanInput& in;
  DuplicateRegister& dup;
  ScanState& state;
  OutputDirectory& out;  // where the stored messages go, and how they get their numbers
  ezycom::OpenBoard& board;
  ezycom::MessageHeader& header;
  std::vector<std::uint8_t>& text;
  std::uint16_t message = 0;
  bool again = false;  // a duplicate or received one, exported with /R
};

class Exporter {
 public:
  virtual ~Exporter() = default;
  // The register for a pass, locked. `unchanged`, when set, tells whether the
  // register a run that stays still holds is as the last pass left it. False
  // when ESC gave up the wait.
  virtual bool LoadRegister(platform::Platform& p, DuplicateRegister& dup, const std::string& name,
                            const std::function<bool()>& unchanged) = 0;
  // Under the register's lock, before the scan.
  virtual void BeginPass(platform::Platform& p, const std::string& output_path) = 0;
  // The number the pick's export gets, as `out` tells it now.
  virtual std::int32_t Number(platform::Platform& p, OutputDirectory& out) = 0;
  // Exports the pick numbered state.file_number, counting it in the state
  // when it stands as exported; keeps the claim then.
  virtual void Export(ExportJob& job, InFlightClaim& claim) = 0;
  // Completes the pass's counts: what was exported, the register's size.
  virtual void Complete(const ScanState& state, const DuplicateRegister& dup, std::size_t register_loaded,
                        RunCounts& counts) const = 0;
};

// Writes each export as a stored message, and its checksum into the register.
std::unique_ptr<Exporter> WritingExporter();
// Writes nothing: each export is only numbered, and its text read; the
// register is read, not locked for writing.
std::unique_ptr<Exporter> DryExporter();

}  // namespace gleaner::exporting
