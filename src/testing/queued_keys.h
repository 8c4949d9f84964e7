// Keys queued by a test (or by a fixed script).
#pragma once

#include <cstdint>
#include <deque>

#include "platform/console.h"

namespace gleaner::platform {

class QueuedKeys : public KeyInput {
 public:
  void Push(std::uint8_t code) { codes_.push_back(code); }
  bool KeyPressed() override { return !codes_.empty(); }
  // Never blocks: a read with nothing queued gives 0.
  std::uint8_t ReadKey() override {
    if (codes_.empty()) return 0;
    const std::uint8_t code = codes_.front();
    codes_.pop_front();
    return code;
  }

 private:
  std::deque<std::uint8_t> codes_;
};

}  // namespace gleaner::platform
