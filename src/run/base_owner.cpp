#include "run/base_owner.h"

#include <cerrno>
#include <cstring>
#include <string_view>

#include "export/run_lock_file.h"
#include "platform/host_line.h"
#include "support/exit_codes.h"
#include "support/program_end.h"

namespace gleaner::run {

ActingAs ActAsBaseOwner(platform::Platform& p, const std::string& system_path) {
  ActingAs as;
  if (p.process.EffectiveUser() != 0) return as;
  std::uint32_t uid = 0, gid = 0;
  const std::string named = p.process.Environment("GLEANER_USER");
  if (!named.empty()) {
    if (!p.process.LookUpUser(named, uid, gid)) {
      p.console.ProblemLn("\xFE GLEANER_USER names no user of this system: " + named);
      p.console.ProblemLn("  Linux: set GLEANER_USER to the BBS user (a name or a uid), or leave it unset");
      EndProgram(exit_code::kRefused);
    }
    if (uid == 0) return as;  // root by choice
  } else {
    if (!p.files.OwnerOf(system_path, uid, gid)) {
      // Never on as root for want of an owner: what cannot be looked at now
      // might be there a moment later, someone else's.
      p.console.ProblemLn("\xFE System Path Invalid.");
      p.console.ProblemLn("\xFE Please Change EZY Environment Variable.");
      platform::WriteHostLine(p, system_path, false, "a run as root acts as its owner");
      EndProgram(exit_code::kRefused);
    }
    if (uid == 0) {
      as.warning = "! EzyCom's directory belongs to root: the run goes on as root";
      return as;
    }
  }
  as.uid = uid;
  as.user = p.process.UserName(uid);
  as.by_setting = !named.empty();
  if (const int err = p.process.BecomeUser(uid, gid)) {
    p.console.ProblemLn("\xFE Cannot act as user " + as.user +
                        (as.by_setting ? std::string(", as GLEANER_USER says") : ", the owner of " + system_path));
    p.console.ProblemLn(std::string("  Linux: ") + std::strerror(err) +
                        "; run Gleaner as that user, or set GLEANER_USER");
    EndProgram(exit_code::kRefused);
  }
  as.switched = true;
  return as;
}

void RequireWritableOutput(platform::Platform& p, const ActingAs& as, const std::string& output_path) {
  if (!as.switched || output_path.empty()) return;
  const platform::HostPath where = p.files.HostPathOf(output_path, true);
  // Only the user's rights: anything else (a missing directory, a full
  // disk) the first stored message meets and reports as it always has.
  if (where.reason != std::strerror(EACCES) && where.reason != std::strerror(EPERM)) return;
  p.console.ProblemLn("\xFE " + output_path + " cannot be written by user " + as.user + ", whom the run acts as (" +
                      (as.by_setting ? "GLEANER_USER" : "the owner of EzyCom's directory") + ")");
  p.console.ProblemLn("  Linux: " + where.path + ": " + where.reason + "; give " + as.user +
                      " write access to it, for example through a group it is in");
  EndProgram(exit_code::kRefused);
}

std::string FuseMountWarning(platform::Platform& p, const std::string& system_path, const std::string& output_path) {
  // One line: the register's directory first, where a missed lock costs most.
  if (!system_path.empty() && p.files.OnFuseMount(system_path)) return exporting::FuseMountLine(system_path);
  const std::string out = output_path.empty() ? p.files.CurrentDirectory() : output_path;
  return p.files.OnFuseMount(out) ? exporting::FuseMountLine(out) : std::string();
}

}  // namespace gleaner::run
