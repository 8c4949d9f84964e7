// Process services for tests: parameters, environment and date as the test
// sets them; sleeps are recorded instead of slept, and a hook lets a test act
// while the program waits.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace gleaner::platform {

class FakeProcess : public Process {
 public:
  // Parameter 0 (the program's path) is set; `arguments` become 1...
  explicit FakeProcess(std::vector<std::string> arguments = {});

  void SetParameters(std::vector<std::string> parameters) { parameters_ = std::move(parameters); }
  void SetEnvironment(std::string name, std::string value) { environment_[std::move(name)] = std::move(value); }
  void RemoveEnvironment(const std::string& name) { environment_.erase(name); }
  void SetToday(Date date) { today_ = date; }
  void SetNow(TimeOfDay now) { now_ = now; }
  void SetTerminationRequest(int signal_number) { termination_ = signal_number; }
  // Called with each sleep's length, after it is recorded.
  void SetSleepHook(std::function<void(int)> hook) { sleep_hook_ = std::move(hook); }

  // The clock starts at 0, goes forward by each sleep and by `step` on every
  // reading, so a test decides how much time a run seems to take.
  void SetClockStep(std::int64_t step) { clock_step_ = step; }

  const std::vector<int>& Sleeps() const { return sleeps_; }
  int OpenFileLimit() const { return open_file_limit_; }
  bool InterruptsIgnored() const { return interrupts_ignored_; }

  const std::vector<std::string>& Parameters() const override { return parameters_; }
  std::string Environment(std::string_view name) const override;
  std::vector<std::string> EnvironmentNames() const override {
    std::vector<std::string> names;
    for (const auto& entry : environment_) names.push_back(entry.first);
    return names;
  }
  Date Today() const override { return today_; }
  TimeOfDay Now() const override { return now_; }
  void RaiseOpenFileLimit(int count) override;
  void IgnoreInterrupts() override { interrupts_ignored_ = true; }
  int TerminationRequest() const override { return termination_; }
  void StayOnHangup() override { stays_on_hangup_ = true; }
  bool ReloadRequested() const override { return reload_; }
  void ClearReloadRequest() override { reload_ = false; }
  void SetReloadRequest() { reload_ = true; }
  bool StaysOnHangup() const { return stays_on_hangup_; }
  void Sleep(int milliseconds) override;
  std::int64_t MonotonicMs() override { return clock_ += clock_step_; }

  // The user the process runs as (default 1000), the accounts it knows
  // (name -> uid, gid) and what BecomeUser gives (0: it works).
  void SetEffectiveUser(std::uint32_t uid) { euid_ = uid; }
  void AddAccount(std::string name, std::uint32_t uid, std::uint32_t gid) { accounts_[std::move(name)] = {uid, gid}; }
  void SetBecomeUserResult(int err) { become_result_ = err; }
  // The (uid, gid) of each BecomeUser call.
  const std::vector<std::pair<std::uint32_t, std::uint32_t>>& BecameUsers() const { return became_; }
  std::uint32_t EffectiveUser() const override { return euid_; }
  bool LookUpUser(std::string_view name, std::uint32_t& uid, std::uint32_t& gid) const override;
  std::string UserName(std::uint32_t uid) const override;
  int BecomeUser(std::uint32_t uid, std::uint32_t gid) override;
  // This run as other machines see it (host "here", boot "boot-1", pid 100,
  // started at 5) and the other processes of this boot that run.
  void SetIdentity(RunIdentity id) { identity_ = std::move(id); }
  void SetRunning(std::int64_t pid, std::int64_t started) { running_[pid] = started; }
  RunIdentity Identity() const override { return identity_; }
  // Who holds a lock on the file at a host path; how often they were asked for.
  void SetFileHolders(std::string host_path, std::vector<FileHolder> holders) {
    holders_[std::move(host_path)] = std::move(holders);
  }
  int FileHolderQueries() const { return holder_queries_; }
  std::vector<FileHolder> FileHolders(const std::string& host_path) const override {
    ++holder_queries_;
    auto it = holders_.find(host_path);
    return it == holders_.end() ? std::vector<FileHolder>{} : it->second;
  }
  bool StillRuns(std::int64_t pid, std::int64_t started) const override {
    if (pid == identity_.pid) return started == identity_.started;
    auto it = running_.find(pid);
    return it != running_.end() && it->second == started;
  }

 private:
  std::vector<std::string> parameters_;
  std::map<std::string, std::string, std::less<>> environment_;
  Date today_{1996, 5, 20};
  TimeOfDay now_{12, 0, 0};
  int termination_ = 0;
  bool reload_ = false;
  bool stays_on_hangup_ = false;
  std::function<void(int)> sleep_hook_;
  std::vector<int> sleeps_;
  std::int64_t clock_ = 0;
  std::int64_t clock_step_ = 0;
  int open_file_limit_ = 20;
  bool interrupts_ignored_ = false;
  std::uint32_t euid_ = 1000;
  std::map<std::string, std::pair<std::uint32_t, std::uint32_t>, std::less<>> accounts_;
  int become_result_ = 0;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> became_;
  RunIdentity identity_{"here", "boot-1", 100, 5};
  std::map<std::int64_t, std::int64_t> running_;
  std::map<std::string, std::vector<FileHolder>> holders_;
  mutable int holder_queries_ = 0;
};

}  // namespace gleaner::platform
