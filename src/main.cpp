// Gleaner's entry point: the Linux platform, then the run.
#include <unistd.h>

#include "platform/linux_file_system.h"
#include "platform/linux_process.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_output.h"
#include "run/run.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace gleaner::platform;
  LinuxProcess process(argc, argv);
  LinuxFileSystem files(LinuxFileSystem::DrivesFromEnvironment(environ));
  auto output = MakeConsoleOutput(STDOUT_FILENO, IsTerminal(STDOUT_FILENO));
  TerminalKeys keys(STDIN_FILENO, IsTerminal(STDIN_FILENO));
  Console console(output.get(), keys);
  Platform platform{files, process, console};
  return gleaner::run::RunGleaner(platform);
}
