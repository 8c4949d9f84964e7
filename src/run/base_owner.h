// A run started as root acts as the owner of the message base: the BBS
// user's rights, enforced by the kernel, decide what it may read and write,
// and what it creates is that user's own.
#pragma once

#include <cstdint>
#include <string>

#include "platform/platform.h"

namespace gleaner::run {

// Who the run acts as once start-up has settled it.
struct ActingAs {
  bool switched = false;  // it started as root and acts as `user` now
  std::uint32_t uid = 0;
  std::string user;         // the account's name, or the uid as text
  bool by_setting = false;  // GLEANER_USER named it, not the directory's owner
  std::string warning;      // a list warning to show (a base owned by root)
};

// For a run whose effective user is root: takes on the user GLEANER_USER
// names, else the owner and group of EzyCom's directory `system_path`, for
// the rest of the run. A directory owned by root keeps the run root's, with
// a warning. Nothing for a run that is not root's. A directory that cannot
// be looked at, GLEANER_USER naming no account, or a switch the system
// refuses ends the run with exit code 1 and a line saying what to set: a
// root run never goes on as root for want of an owner.
ActingAs ActAsBaseOwner(platform::Platform& p, const std::string& system_path);

// After a switch: an output directory the user may not write ends the run
// with exit code 1 before anything is read, naming the user, the directory
// and the fix.
void RequireWritableOutput(platform::Platform& p, const ActingAs& as, const std::string& output_path);

// One warning line when EzyCom's directory (the register's, the base's) or
// else the output directory is on a FUSE mount, where other machines' locks
// and share modes never reach this program; empty otherwise. The output
// directory was walked by the start-up look at it already.
std::string FuseMountWarning(platform::Platform& p, const std::string& system_path, const std::string& output_path);

}  // namespace gleaner::run
