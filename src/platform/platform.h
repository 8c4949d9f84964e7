// The platform a run works on: file services, process services, console,
// and the change watch that a run that stays waits on.
#pragma once

#include "platform/change_watch.h"
#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace gleaner::platform {

struct Platform {
  FileSystem& files;
  Process& process;
  Console& console;
  // Null where files cannot be watched: --watch is refused there.
  ChangeWatch* changes = nullptr;
};

}  // namespace gleaner::platform
