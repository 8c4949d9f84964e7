// Gleaner's entry point: the Linux platform, then the run.
#include <unistd.h>

#include "platform/linux_change_watch.h"
#include "platform/linux_file_system.h"
#include "platform/linux_process.h"
#include "platform/terminal_keys.h"
#include "platform/terminal_output.h"
#include "run/run.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace gleaner::platform;
  LinuxProcess process(argc, argv);
  LinuxFileSystem files(LinuxFileSystem::DrivesFromEnvironment(environ),
                        LinuxFileSystem::ConventionsFromEnvironment(environ));
  auto output = MakeConsoleOutput(STDOUT_FILENO, IsTerminal(STDOUT_FILENO), STDERR_FILENO);
  TerminalKeys keys(STDIN_FILENO, IsTerminal(STDIN_FILENO));
  Console console(output.get(), keys);
  // Where the file system sends no change notices, polling alone is set.
  const std::string poll_only = process.Environment("GLEANER_WATCH_POLL");
  LinuxChangeWatch changes(files, process, !poll_only.empty() && poll_only != "0");
  Platform platform{files, process, console, &changes};
  return gleaner::run::RunGleaner(platform);
}
