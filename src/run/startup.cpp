#include "run/startup.h"

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>

#include "support/cp437.h"
#include "support/exit_codes.h"
#include "support/program_end.h"

namespace gleaner::run {

namespace {

constexpr std::int64_t kMinFreeSpace = 262144;

// A host path for the screen: CP437 where it is UTF-8, its ASCII otherwise.
std::string Shown(const std::string& host) {
  if (auto text = cp437::FromUtf8(host)) return *text;
  std::string ascii;
  for (char c : host) ascii += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  return ascii;
}

}  // namespace

std::string PrepareStartUp(platform::Platform& p, std::string_view program_path) {
  // A PC text screen in light grey on black; the terminal shows the model.
  p.console.SetAttr(0x07);

  std::string warning;
  const std::int64_t free = p.files.FreeSpace();
  if (free < 0) {
    warning = "! The current directory's disk tells no free space: the 256K check is skipped";
  } else if (free < kMinFreeSpace) {
    p.console.ProblemLn("\xFE Sorry, at least 256K of free disk space is needed to run " + std::string(program_path));
    // The DOS line names no disk: the one measured is the current directory's.
    const std::string current = p.files.CurrentDirectory();
    const std::string host = p.files.HostPathOf(current, false).path;
    p.console.ProblemLn("  Linux: " + std::to_string(free / 1024) + "K free on the disk of the current directory " +
                        current + (host.empty() ? std::string() : " (" + Shown(host) + ")") +
                        ": make room there, or start gleaner in a directory on another disk");
    EndProgram(exit_code::kRefused);
  }

  p.process.IgnoreInterrupts();
  return warning;
}

std::vector<std::string> OutputDirectoryWarnings(platform::Platform& p, const std::string& output_path) {
  const std::string dir = output_path.empty() ? p.files.CurrentDirectory() : output_path;
  // What the first stored message's create would meet, asked without making a file.
  const platform::HostPath where = p.files.LookBeforeUse(dir, true);
  std::string linux_line;
  if (where.unmapped_drive != 0) {
    const std::string letter(1, where.unmapped_drive);
    linux_line = "  Drive " + letter + ": has no Linux directory: set GLEANER_DRIVE_" + letter + " to it";
  } else if (!where.reason.empty()) {
    const bool missing = where.reason == std::strerror(ENOENT);
    linux_line = "  Linux: " + Shown(where.path) + ": " + Shown(where.reason) + "; " +
                 (missing ? "create it, or check the output path" : "check the output path");
  } else {
    return {};
  }
  return {"! The output path " + dir + " cannot be written: new messages cannot be stored", linux_line};
}

}  // namespace gleaner::run
