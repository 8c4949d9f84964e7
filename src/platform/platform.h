// The platform a run works on: file services, process services, console.
#pragma once

#include "platform/console.h"
#include "platform/file_system.h"
#include "platform/process.h"

namespace gleaner::platform {

struct Platform {
  FileSystem& files;
  Process& process;
  Console& console;
};

}  // namespace gleaner::platform
