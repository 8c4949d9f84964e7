#include "export/exporter.h"

#include <algorithm>
#include <limits>

#include "export/fast_index_scan.h"
#include "export/output_directory.h"
#include "export/stored_message.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace {

class Writing final : public Exporter {
 public:
  bool LoadRegister(platform::Platform& p, DuplicateRegister& dup, const std::string& name,
                    const std::function<bool()>& unchanged) override {
    if (unchanged && dup.Loaded() && dup.FileName() == name) return dup.Reacquire(p, unchanged);
    return dup.Load(p, name);
  }

  // A run that was killed may have left its temporary file; under the lock
  // no other run of this register is writing one. It goes before this pass
  // writes its first stored message there: a pass with nothing to export
  // need not read the directory for it.
  void BeginPass(platform::Platform&, const std::string&) override { cleanup_due_ = true; }

  std::int32_t Number(platform::Platform& p, OutputDirectory& out) override { return out.Next(p); }

  // The header is the one the pick read moments ago: its checksum is the one
  // registered, so the message stored is the one the register names.
  void Export(ExportJob& j, InFlightClaim& claim) override {
    if (cleanup_due_) {
      j.p.files.RemoveStaleTemporaries(j.in.output_path);
      cleanup_due_ = false;
    }
    ScanState& s = j.state;
    const StoredMessageResult result = WriteStoredMessage(
        j.p, j.out, s.file_number, j.header,
        [&j](const ezycom::TextSink& take) { return ezycom::StreamText(j.board, j.header, j.text, take); },
        j.board.AreaTag(), j.in.host_address);
    if (!result.written) return;
    if (result.number != s.file_number) j.in.report.NumberTaken(result.number);
    s.file_number = result.number;
    s.CountExport(j.again);
    s.commits.Linked(claim.Keep(), result.name, result.number);
    s.commits.CommitIfDue(j.p, j.dup, j.in.output_path, j.in.report);
  }

  void Complete(const ScanState& s, const DuplicateRegister& dup, std::size_t, RunCounts& counts) const override {
    // What stayed: a stored message taken back is no export.
    const RegisterCommits::Kept& kept = s.commits.KeptFiles();
    counts.exported = kept.count;
    counts.first_number = kept.first;
    counts.last_number = kept.last;
    if (dup.Loaded()) counts.register_size = dup.Size();
  }

 private:
  bool cleanup_due_ = false;
};

class Dry final : public Exporter {
 public:
  bool LoadRegister(platform::Platform& p, DuplicateRegister& dup, const std::string& name,
                    const std::function<bool()>&) override {
    return dup.LoadForReading(p, name);
  }

  void BeginPass(platform::Platform&, const std::string&) override {
    last_number_ = 0;
    first_number_ = 0;
    output_probed_ = false;
  }

  // The one after the highest in the output directory and after the dry
  // run's last one, skipping any name already taken (a hidden file), as the
  // writer does.
  std::int32_t Number(platform::Platform& p, OutputDirectory& out) override {
    std::int32_t number = std::max(out.Next(p), last_number_ + 1);
    std::vector<platform::FindEntry> found;
    while (number < std::numeric_limits<std::int32_t>::max() &&
           p.files.Find(StoredMessageName(out.Path(), number), platform::attr::kAnyFile, found) == platform::dos::kOk)
      ++number;
    return number;
  }

  void Export(ExportJob& j, InFlightClaim& claim) override {
    ScanState& s = j.state;
    // Where the real run's first export could not create its file, the dry
    // run ends there too, with the same lines and code.
    if (!output_probed_) j.out.Probe(j.p, s.file_number);
    output_probed_ = true;
    // What a real export reads, read without writing anything: not counted
    // where the real run could not read the text either.
    if (!ezycom::StreamText(j.board, j.header, j.text, [](std::span<const std::uint8_t>) {})) return;
    if (s.counts.exported == 0) first_number_ = s.file_number;
    last_number_ = s.file_number;
    s.CountExport(j.again);
    claim.Keep();  // stays registered in memory, so a second pick of it is a DUPE as in a real run
  }

  void Complete(const ScanState& s, const DuplicateRegister& dup, std::size_t register_loaded,
                RunCounts& counts) const override {
    counts.dry_run = true;
    counts.exported = s.counts.exported;
    // Numbers of this pass only: a pass that ends before its scan (or a
    // run stopped between passes) reports none.
    counts.first_number = s.counts.exported > 0 ? first_number_ : 0;
    counts.last_number = s.counts.exported > 0 ? last_number_ : 0;
    if (dup.Loaded()) counts.register_size = register_loaded;
  }

 private:
  std::int32_t last_number_ = 0;   // the number the pass's last export would have got
  std::int32_t first_number_ = 0;  // and its first one's
  bool output_probed_ = false;     // the output directory has been tried this pass
};

}  // namespace

std::unique_ptr<Exporter> WritingExporter() { return std::make_unique<Writing>(); }
std::unique_ptr<Exporter> DryExporter() { return std::make_unique<Dry>(); }

}  // namespace gleaner::exporting
