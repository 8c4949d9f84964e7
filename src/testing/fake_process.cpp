/*
 * Answers the process queries from values a test has set, and stores the requests made of it so
 * that the test can read them back.
 */
#include "testing/fake_process.h"

#include <string>

namespace gleaner::platform {

FakeProcess::FakeProcess(std::vector<std::string> arguments) {
  parameters_.push_back("C:\\GLEANER\\GLEANER.EXE");
  for (auto& argument : arguments) parameters_.push_back(std::move(argument));
}

std::string FakeProcess::Environment(std::string_view name) const {
  auto it = environment_.find(name);
  return it == environment_.end() ? std::string() : it->second;
}

void FakeProcess::RaiseOpenFileLimit(int count) {
  if (count > open_file_limit_) open_file_limit_ = count;
}

void FakeProcess::Sleep(int milliseconds) {
  sleeps_.push_back(milliseconds);
  // A zero or negative length is recorded but does not move the clock. The hook runs last, so it
  // already sees the new time and its own sleep listed.
  if (milliseconds > 0) clock_ += milliseconds;
  // A copy, so a hook may replace itself.
  if (auto hook = sleep_hook_) hook(milliseconds);
}

bool FakeProcess::LookUpUser(std::string_view name, std::uint32_t& uid, std::uint32_t& gid) const {
  auto it = accounts_.find(name);
  if (it == accounts_.end()) return false;
  uid = it->second.first;
  gid = it->second.second;
  return true;
}

std::string FakeProcess::UserName(std::uint32_t uid) const {
  // The map is ordered by name, so of two accounts sharing a uid the first by name wins.
  for (const auto& [name, ids] : accounts_)
    if (ids.first == uid) return name;
  return std::to_string(uid);
}

int FakeProcess::BecomeUser(std::uint32_t uid, std::uint32_t gid) {
  became_.emplace_back(uid, gid);
  // A refused change is still recorded above, but leaves the effective user as it was.
  if (become_result_ == 0) euid_ = uid;
  return become_result_;
}

}  // namespace gleaner::platform
