#include "ezycom/config.h"

#include "ezycom/shared_open.h"
#include "platform/host_line.h"
#include "platform/termination.h"
#include "support/exit_codes.h"
#include "support/file_name.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::ezycom {

namespace dos = platform::dos;

namespace {

constexpr int kRetryMs = 500;

// Reads the first record of a file EzyCom tasks may hold: access denied, and
// a record another task holds locked, are waited out (no key ends this
// wait); anything else that fails is a runtime stop. Where the wait setting
// bounds waits (a run under cron or a unit), the run stops with the code it
// met once that time is out, instead of waiting for ever.
template <std::size_t N>
void ReadRecordShared(platform::Platform& p, const std::string& name, std::array<std::uint8_t, N>& record) {
  platform::DosFile file(p.files);
  file.Assign(name);
  const WaitBound bound(p);
  auto wait = [&](int rc, const char* what) {
    if (bound.Over(p)) {
      bound.SayGivenUp(p, name);
      RuntimeStop(dos::Code(rc), std::string(what) + " " + name);
    }
    p.console.Present();
    p.process.Sleep(kRetryMs);
    platform::CheckTermination(p);
  };
  for (;;) {
    int rc = file.Reset(platform::open_mode::kReadDenyNone, N);
    if (rc == dos::kOk) break;
    if (rc != dos::kAccessDenied) RuntimeStop(dos::Code(rc), "open " + name);
    wait(rc, "open");
  }
  StopOnError(file.Seek(0), "seek", name);
  int rc;
  while ((rc = file.ReadRecord(record.data())) == dos::kLockViolation) wait(rc, "read");
  StopOnError(rc, "read", name);
  StopOnError(file.Close(), "close", name);
}

// What to set when the configuration file is not where the system path
// says: EZY itself, the drive mapping it goes through, or nothing but the
// directory's contents.
std::string ConfigHint(platform::Platform& p, int search_error) {
  const std::string ezy = p.process.Environment("EZY");
  if (ezy.empty()) return "EZY is not set: set it to EzyCom's directory";
  // Any error but path-not-found is taken to mean that the directory exists and lacks the file, so
  // the drive mapping is not looked at.
  if (search_error != dos::kPathNotFound) return "no CONFIG.EZY there: set EZY to EzyCom's directory";
  // Only a path that starts with a drive letter can go through a mapping: "c:\ezy" gives C and
  // looks up GLEANER_DRIVE_C.
  if (ezy.size() >= 2 && ezy[1] == ':') {
    const std::string letter(1, UpperAscii(ezy.substr(0, 1))[0]);
    const std::string mapping = p.process.Environment("GLEANER_DRIVE_" + letter);
    if (!mapping.empty())
      return "EZY is " + ezy + " on drive " + letter + ":, which GLEANER_DRIVE_" + letter + " maps to " + mapping +
             ": check both";
  }
  return "EZY names no directory: set it to EzyCom's directory";
}

// The configuration was found: where it came from tells whether EZY is right.
std::string ConstantHint(const std::string& config_name, const EzyConfig& config) {
  // ConfigFileName gives a name without the system path in one case only, the hit in the current
  // directory, so the prefix alone tells where the file was found.
  if (!StartsWith(config_name, config.system_path))
    return config_name + " was read from the current directory: set EZY to EzyCom's directory";
  return config_name.substr(config.system_path.size()) +
         " is there, so EZY is right: CONSTANT.EZY is missing from EzyCom's directory";
}

}  // namespace

std::string EzyConfig::MsgBasePath() const {
  return le::ShortString(system_record, config_record::kMsgBasePath, config_record::kMsgBasePathCapacity);
}

std::string EzyConfig::EzyVersion() const {
  return le::ShortString(constant_record, constant_record::kEzyVersion, constant_record::kEzyVersionCapacity);
}

std::uint16_t EzyConfig::MaxMsgAreas() const { return le::U16(constant_record, constant_record::kMaxMsgAreas); }

std::uint8_t TaskNumberFromText(std::string_view text) {
  auto value = ParseWholeNumber(text);
  if (!value || *value <= 0) return 1;
  // Must come before the cast, which keeps only the low 8 bits: 300 would become task 44.
  if (*value > 250) return 250;
  return static_cast<std::uint8_t>(*value);
}

std::string ConfigFileName(platform::FileSystem& fs, const EzyConfig& config, std::string_view base) {
  std::string candidate = JoinedNameOrEnd(config.system_path, std::string(base) + "." + IntToText12(config.task));
  if (FileExists(fs, candidate)) return candidate;
  std::string general = std::string(base) + ".EZY";
  if (FileExists(fs, general)) return general;
  // Returned without a check that it exists; the caller has to test it and report the failure.
  return JoinedNameOrEnd(config.system_path, general);
}

EzyConfig LoadEzyConfig(platform::Platform& p, std::string_view task_switch,
                        const std::function<void(const std::string&)>& found_system_path) {
  EzyConfig config;

  std::string path = p.process.Environment("EZY");
  p.files.NoteTypedPath(path);  // a Linux path is tried as typed before its upper-cased form
  if (path.empty()) path = p.files.CurrentDirectory();
  config.system_path = Cut(p.files.FullPath(WithTrailingBackslash(UpperAscii(path))));
  if (found_system_path) found_system_path(config.system_path);

  for (const std::string& text : {p.process.Environment("TASK"), std::string(task_switch)})
    if (!text.empty()) config.task = TaskNumberFromText(text);

  const std::string config_name = ConfigFileName(p.files, config, "CONFIG");
  int search_error = 0;
  if (!FileExists(p.files, config_name, search_error)) {
    if (search_error == dos::kPathNotFound) {
      p.console.ProblemLn("\xFE System Path Invalid.");
      p.console.ProblemLn("\xFE Please Change EZY Environment Variable.");
    } else {
      p.console.ProblemLn("\xFE CONFIG.EZY not found");
      p.console.ProblemLn("\xFE Use CONFIG.EXE to Create it");
    }
    platform::WriteHostLine(p, config_name, false, ConfigHint(p, search_error));
    EndProgram(exit_code::kRefused);
  }
  const std::string constant_name = JoinedNameOrEnd(config.system_path, "CONSTANT.EZY");
  if (!FileExists(p.files, constant_name)) {
    p.console.ProblemLn("\xFE CONSTANT.EZY not found");
    p.console.ProblemLn("\xFE Use CONFIG.EXE to Create it");
    platform::WriteHostLine(p, constant_name, false, ConstantHint(config_name, config));
    EndProgram(exit_code::kRefused);
  }

  ReadRecordShared(p, constant_name, config.constant_record);
  ReadRecordShared(p, config_name, config.system_record);
  return config;
}

}  // namespace gleaner::ezycom
