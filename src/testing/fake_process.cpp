/*
 * Keeps the process state in memory, so that a wait takes no real time: Sleep records the length,
 * moves the clock, then calls the hook, which therefore sees both already updated.
 */
#include "testing/fake_process.h"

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
  // The limit only rises: from 20, asking for 15 changes nothing.
  if (count > open_file_limit_) open_file_limit_ = count;
}

void FakeProcess::Sleep(int milliseconds) {
  sleeps_.push_back(milliseconds);
  if (milliseconds > 0) clock_ += milliseconds;
  // A copy, so a hook may replace itself.
  if (auto hook = sleep_hook_) hook(milliseconds);
}

}  // namespace gleaner::platform
