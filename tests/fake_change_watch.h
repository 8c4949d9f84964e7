// A change watch for tests: every wait returns at once with what the test's
// hook says, after the hook has done whatever the test wants between two
// passes; stamps come from a second hook.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "platform/change_watch.h"

namespace gleaner::testing {

class FakeChangeWatch final : public platform::ChangeWatch {
 public:
  using WaitHook = std::function<Wake(int interval_ms)>;
  using StampHook = std::function<platform::FileStamp(std::string_view name)>;
  FakeChangeWatch(WaitHook wait, StampHook stamp) : wait_(std::move(wait)), stamp_(std::move(stamp)) {}

  platform::FileStamp Stamp(std::string_view name) override { return stamp_(name); }
  void Watch(const std::vector<std::string>& names) override {
    watched = names;
    ++watch_calls;
  }
  Wake WaitForChange(int interval_ms) override { return wait_(interval_ms); }

  std::vector<std::string> watched;  // the last set handed to Watch
  int watch_calls = 0;

 private:
  WaitHook wait_;
  StampHook stamp_;
};

}  // namespace gleaner::testing
