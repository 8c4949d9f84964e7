#include "platform/host_line.h"

#include "support/cp437.h"

namespace gleaner::platform {

namespace {

// Host bytes as CP437 for the screen; what is not UTF-8 keeps its ASCII.
std::string ScreenText(const std::string& host) {
  if (auto text = cp437::FromUtf8(host)) return *text;
  std::string ascii;
  for (char c : host) ascii += static_cast<unsigned char>(c) < 0x80 ? c : '?';
  return ascii;
}

}  // namespace

std::string HostLine(FileSystem& fs, std::string_view dos_name, bool for_writing, std::string_view hint) {
  const HostPath where = fs.HostPathOf(dos_name, for_writing);
  if (where.unmapped_drive != 0) {
    const std::string letter(1, where.unmapped_drive);
    return "  Drive " + letter + ": has no Linux directory: set GLEANER_DRIVE_" + letter + " to it";
  }
  // A path with no reason against it tells nothing the DOS line did not.
  if (where.reason.empty()) return {};
  std::string line = "  Linux: " + ScreenText(where.path) + ": " + ScreenText(where.reason);
  if (!hint.empty()) line += "; " + std::string(hint);
  return line;
}

void WriteHostLine(Platform& p, std::string_view dos_name, bool for_writing, std::string_view hint) {
  const std::string line = HostLine(p.files, dos_name, for_writing, hint);
  if (!line.empty()) p.console.ProblemLn(line);
}

}  // namespace gleaner::platform
