// The line that follows a DOS line naming a DOS path only: where that path
// leads on Linux, why the system could not use it, and what to set.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace gleaner::platform {

// "  Linux: /srv/dos/e/EZY/CONFIG.EZY: No such file or directory" (with
// `hint` after a "; "), or "  Drive Q: has no Linux directory: set
// GLEANER_DRIVE_Q to it". Empty when the file system gives no reason.
std::string HostLine(FileSystem& fs, std::string_view dos_name, bool for_writing, std::string_view hint = {});

// Writes HostLine on the console, when there is one.
void WriteHostLine(Platform& p, std::string_view dos_name, bool for_writing, std::string_view hint = {});

}  // namespace gleaner::platform
