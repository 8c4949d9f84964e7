// The accounts of users and their groups, as the platform looks them up.
// A dynamically linked program asks the system's name services; a static
// one (GLEANER_STATIC_ACCOUNTS) cannot load them safely, and reads
// /etc/passwd and /etc/group itself: accounts of other services (a
// directory server) are then not known.
#pragma once

#include <grp.h>
#include <pwd.h>
#include <sys/types.h>

#include <optional>
#include <string>

namespace gleaner::platform::accounts {

struct Account {
  std::string name;
  uid_t uid = 0;
  gid_t gid = 0;
};

// The account of the user named `name`, or of the user `uid`; nullopt when
// there is none.
std::optional<Account> ByName(const std::string& name);
std::optional<Account> ByUid(uid_t uid);

// Sets the supplementary groups of the process to those `user` is a member
// of, with `gid`; 0 or errno.
int InitGroups(const std::string& user, gid_t gid);

}  // namespace gleaner::platform::accounts
