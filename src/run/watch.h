// A run that stays (--watch): which files it watches, and the watcher that
// decides between two passes what comes next.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "export/fast_index_scan.h"
#include "ezycom/config.h"
#include "ezycom/name_key.h"
#include "platform/change_watch.h"
#include "platform/process.h"

namespace gleaner::run {

// The files whose change starts the next pass: the fast index first (the
// one polled), then MESSAGES.EZY.
std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config);

// A run that stays retries a pass the message base ended; this many passes
// in a row ending the same way end it.
inline constexpr int kFailedPassesToEnd = 5;
// Files that have not changed for this long are steady: a pack is over.
inline constexpr int kSteadyMs = 1000;

// What decides which records are picks and which picks are new, as a pass
// found it: a later pass may scan only what was added to the fast index
// when all of it is still so.
struct PassBasis {
  std::string fast_index;               // its name
  std::uint64_t device = 0, inode = 0;  // the fast index, whatever its size now
  platform::FileStamp areas;            // MESSAGES.EZY
  ezycom::NameKeys name_keys{};
  std::string board_list, output_path;
  bool process_received = false;
  bool operator==(const PassBasis&) const = default;
};

// The parameters of a pass, as they enter its basis.
struct PassParameters {
  ezycom::NameKeys name_keys{};
  std::string board_list, output_path;
  bool process_received = false;
};

// Between the passes of a run that stays: what the last pass left to go on
// from, the register as it left it, and what the end of a pass leads to.
// Holds no lock and no file: a run started meanwhile goes between passes.
class Watcher {
 public:
  // `seconds`: how often the fast index is polled where no notice comes.
  Watcher(platform::ChangeWatch& changes, platform::Process& process, int seconds);

  // The files of this pass's configuration, watched from now on, so that a
  // message that comes in while the pass runs starts the next one.
  void WatchFiles(const std::vector<std::string>& names);

  // Whether the register at `name` is as the last pass left it, its lock
  // released (a load may then keep the entries it holds). False before a
  // pass left one.
  bool RegisterUnchanged(const std::string& name);
  // The same as a check for the register's load; empty before a pass left
  // one, so that the load reads it whole.
  std::function<bool()> RegisterCheck(const std::string& name);
  // Just before the register's lock is released: a later stamp that
  // differs means someone else wrote it in between.
  void RegisterReleased(const std::string& name);

  // The resume rule, in three steps of a pass. TakeLastPass before the
  // register is loaded: whatever this pass meets, only its own clean end
  // leaves a place to go on from. Resume once it is loaded: where the last
  // pass left the fast index, when nothing else changed since (the same
  // fast index, MESSAGES.EZY, names, boards and output path, and the
  // register as that pass left it, for an edited one may want a message
  // again); null for a full pass. ScanEnded after the scan: a pass that
  // left no message unsettled leaves its mark (one whose export failed
  // wants a full pass, which tries it again).
  void TakeLastPass();
  const exporting::ScanMark* Resume(const PassParameters& parameters, const std::string& register_name);
  void ScanEnded(std::optional<exporting::ScanMark>& mark, bool settled);  // takes `mark` when it keeps it

  // What follows a pass that ended with `exit_code`. A pass that the message
  // base ended, after one that ended normally, is tried again once the base
  // is steady: a pack or a rewrite is a normal event for a run that stays.
  // kFailedPassesToEnd passes in a row with the same end, a request to end,
  // or a first pass that fails end the run with that pass's code. A pass
  // that did not end normally leaves no place to go on from.
  enum class Next { kWaitForChange, kRetryOnceSteady, kEnd };
  Next After(int exit_code);

  // The waits between passes; false on a request to end. AwaitChange: until
  // a watched file changes, or at once on a reload request (SIGHUP), which
  // wants a full pass. AwaitSteadyBase: until the watched files have not
  // changed for kSteadyMs (a pack rewriting the fast index, a board file or
  // MESSAGES.EZY missing for a moment).
  bool AwaitChange();
  bool AwaitSteadyBase();

 private:
  struct Mark {
    exporting::ScanMark mark;
    PassBasis basis;
  };
  PassBasis BasisNow(const PassParameters& parameters);

  platform::ChangeWatch& changes_;
  platform::Process& process_;
  int seconds_;
  std::vector<std::string> watched_;
  // The register as the last pass left it, stamped before its lock was released.
  std::optional<platform::FileStamp> register_stamp_;
  // Where the last pass that ended cleanly left the fast index, and on what.
  std::optional<Mark> last_;
  // This pass's: what it went on from, and its basis once the register is loaded.
  std::optional<Mark> taken_;
  std::optional<PassBasis> basis_;
  // The retry policy's memory: a pass has ended normally; the last failing
  // code and how many passes in a row ended with it.
  bool base_seen_ = false;
  int last_failure_ = 0;
  int same_failures_ = 0;
};

}  // namespace gleaner::run
