/*
 * Carries what one pass leaves to the next and decides whether the run waits, retries or ends. A
 * resume place moves from last_ to taken_ in TakeLastPass, is checked against a fresh basis in
 * Resume, and is set anew by ScanEnded. They run in that order, before RegisterReleased replaces
 * the stamp Resume compares. After then picks which wait follows.
 */
#include "run/watch.h"

#include <utility>

#include "support/exit_codes.h"
#include "support/file_name.h"

namespace gleaner::run {

std::vector<std::string> WatchedFiles(const ezycom::EzyConfig& config) {
  return {JoinedNameOrEnd(config.MsgBasePath(), "MSGFAST.BBS"), JoinedNameOrEnd(config.system_path, "MESSAGES.EZY")};
}

Watcher::Watcher(platform::ChangeWatch& changes, platform::Process& process, int seconds)
    : changes_(changes), process_(process), seconds_(seconds) {}

void Watcher::WatchFiles(const std::vector<std::string>& names) {
  watched_ = names;
  changes_.Watch(watched_);
}

bool Watcher::RegisterUnchanged(const std::string& name) {
  return register_stamp_ && *register_stamp_ == changes_.Stamp(name);
}

std::function<bool()> Watcher::RegisterCheck(const std::string& name) {
  if (!register_stamp_) return {};
  // Stamps the file when called, not now, and holds `this`, so it must not outlive the watcher.
  return [this, name] { return RegisterUnchanged(name); };
}

void Watcher::RegisterReleased(const std::string& name) { register_stamp_ = changes_.Stamp(name); }

void Watcher::TakeLastPass() {
  taken_ = std::move(last_);
  // A moved-from optional still holds a value: without the reset, an emptied mark would pass for a
  // place to go on from.
  last_.reset();
  basis_.reset();
}

PassBasis Watcher::BasisNow(const PassParameters& parameters) {
  PassBasis b;
  if (watched_.size() >= 2) {
    b.fast_index = watched_[0];
    const platform::FileStamp fast = changes_.Stamp(watched_[0]);
    // Size and time stay out, for an append changes them: growth from 800 to 808 bytes still
    // matches, another inode does not.
    b.device = fast.device;
    b.inode = fast.inode;
    b.areas = changes_.Stamp(watched_[1]);
  }
  b.name_keys = parameters.name_keys;
  b.board_list = parameters.board_list;
  b.output_path = parameters.output_path;
  b.process_received = parameters.process_received;
  return b;
}

const exporting::ScanMark* Watcher::Resume(const PassParameters& parameters, const std::string& register_name) {
  basis_ = BasisNow(parameters);
  const bool go_on = taken_ && taken_->basis == *basis_ && RegisterUnchanged(register_name);
  // Points into taken_, so it holds until the next TakeLastPass.
  return go_on ? &taken_->mark : nullptr;
}

void Watcher::ScanEnded(std::optional<exporting::ScanMark>& mark, bool settled) {
  if (mark && settled && basis_) {
    last_ = Mark{std::move(*mark), std::move(*basis_)};
    mark.reset();
  }
  basis_.reset();
}

Watcher::Next Watcher::After(int exit_code) {
  if (exit_code == exit_code::kNormal) {
    base_seen_ = true;
    last_failure_ = exit_code::kNormal;
    same_failures_ = 0;
    return Next::kWaitForChange;
  }
  // What such a pass took back from the register wants a full pass.
  last_.reset();
  if (!base_seen_ || process_.TerminationRequest() != 0) return Next::kEnd;
  // Codes 2, 2, 255 count 1, 2, 1.
  same_failures_ = exit_code == last_failure_ ? same_failures_ + 1 : 1;
  last_failure_ = exit_code;
  return same_failures_ >= kFailedPassesToEnd ? Next::kEnd : Next::kRetryOnceSteady;
}

bool Watcher::AwaitChange() {
  if (!process_.ReloadRequested() &&
      changes_.WaitForChange(seconds_ * 1000) == platform::ChangeWatch::Wake::kTermination)
    return false;
  // A signal may come in as a change wakes the wait, or while a pending reload skips it.
  if (process_.TerminationRequest() != 0) return false;
  // The configuration is read again in any pass; the reload makes it a full one.
  if (process_.ReloadRequested()) last_.reset();
  process_.ClearReloadRequest();
  return true;
}

bool Watcher::AwaitSteadyBase() {
  auto stamps = [&] {
    std::vector<platform::FileStamp> s;
    for (const std::string& n : watched_) s.push_back(changes_.Stamp(n));
    return s;
  };
  // Each round compares with the one before, not the first: changes during the first three sleeps
  // make four sleeps.
  for (std::vector<platform::FileStamp> before = stamps();;) {
    process_.Sleep(kSteadyMs);
    if (process_.TerminationRequest() != 0) return false;
    std::vector<platform::FileStamp> now = stamps();
    if (now == before) break;
    before = std::move(now);
  }
  // The pass that follows reads the configuration again in any case.
  process_.ClearReloadRequest();
  return true;
}

}  // namespace gleaner::run
