// Finding EzyCom and reading its system and constant records at start-up.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "ezycom/records.h"
#include "platform/platform.h"

namespace gleaner::ezycom {

struct EzyConfig {
  std::string system_path;  // full DOS path, upper case, ends in a backslash
  std::uint8_t task = 1;    // 1..250
  std::array<std::uint8_t, config_record::kSize> system_record{};
  std::array<std::uint8_t, constant_record::kSize> constant_record{};

  // Exactly as EzyCom stores it: nothing appended, not upper-cased.
  std::string MsgBasePath() const;
  std::string EzyVersion() const;
  std::uint16_t MaxMsgAreas() const;
};

// The task number a TASK or -N text sets (1..250): not a number or 0 gives
// 1, above 255 gives 250 as 251..255 do, a negative number gives 1.
std::uint8_t TaskNumberFromText(std::string_view text);

// The config file to read: system path + "CONFIG." + task when it exists,
// else "CONFIG.EZY" in the current directory when it exists, else system
// path + "CONFIG.EZY".
std::string ConfigFileName(platform::FileSystem& fs, const EzyConfig& config, std::string_view base);

// System path, task number (TASK, then `task_switch`, the text after "-N"),
// presence checks and the reads of CONSTANT.EZY and the config file. Ends
// the program with exit code 1 (and its lines) or a runtime stop.
// `found_system_path`, when set, is called with the system path as soon as
// it is known, before anything is looked for or read.
EzyConfig LoadEzyConfig(platform::Platform& p, std::string_view task_switch,
                        const std::function<void(const std::string&)>& found_system_path = {});

}  // namespace gleaner::ezycom
