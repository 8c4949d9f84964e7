// A platform for the unit tests of what reads and writes files: drive E:
// maps to a fresh host directory, every file call passes a fault injector,
// and the console is a model the test reads.
#pragma once

#include <string>

#include "harness.h"
#include "platform/console.h"
#include "platform/linux_file_system.h"
#include "platform/platform.h"
#include "testing/fake_process.h"
#include "testing/faulty_file_system.h"
#include "testing/queued_keys.h"

namespace gleaner::testing {

struct DiskEnv {
  DiskEnv() = default;
  // With host conventions of its own (GLEANER_X_BITS=samba, say).
  explicit DiskEnv(platform::LinuxFileSystem::Conventions c) : conventions(c) {}
  platform::LinuxFileSystem::Conventions conventions;
  TempDir dir;
  std::string root = dir.path();
  platform::LinuxFileSystem disk{platform::DriveMap{{'E', root}}, conventions};
  platform::FaultyFileSystem files{disk};
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  platform::Console console{nullptr, keys};
  platform::Platform p{files, process, console};
};

}  // namespace gleaner::testing
