/*
 * Looks up an account by name or by uid, and sets the process's supplementary groups, by one of
 * two routes fixed at compile time. Both lookups pass a small lambda to a shared helper, which
 * owns the text buffer and copies the entry into an Account before that buffer goes. No state is
 * kept between calls.
 */
#include "platform/linux_accounts.h"

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <vector>

namespace gleaner::platform::accounts {

namespace {

// The passwd strings point into the caller's buffer; copying the name into a std::string lets the
// Account outlive it.
Account Of(const passwd& pw) { return Account{pw.pw_name != nullptr ? pw.pw_name : "", pw.pw_uid, pw.pw_gid}; }

#if defined(GLEANER_STATIC_ACCOUNTS)

// The first entry of /etc/passwd that `wanted` takes.
template <typename Wanted>
std::optional<Account> FromPasswd(Wanted wanted) {
  std::FILE* f = std::fopen("/etc/passwd", "re");
  if (f == nullptr) return std::nullopt;
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  std::optional<Account> account;
  while (fgetpwent_r(f, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
    if (wanted(*found)) {
      account = Of(*found);
      break;
    }
  }
  std::fclose(f);
  return account;
}

#else

// getpwnam_r or getpwuid_r; nullopt when there is no such account.
template <typename Lookup>
std::optional<Account> FromServices(Lookup lookup) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  for (;;) {
    const int err = lookup(&entry, buffer.data(), buffer.size(), &found);
    // ERANGE means the entry did not fit. The buffer doubles from 16384 while it is at most
    // 1048576 bytes, so the last try has 2097152, and ERANGE there ends in nullopt.
    if (err == ERANGE && buffer.size() <= (1u << 20)) {
      buffer.resize(buffer.size() * 2);
      continue;
    }
    if (err != 0 || found == nullptr) return std::nullopt;
    return Of(*found);
  }
}

#endif

}  // namespace

std::optional<Account> ByName(const std::string& name) {
#if defined(GLEANER_STATIC_ACCOUNTS)
  // The null test must come first: comparing a std::string with a null pointer is undefined.
  return FromPasswd([&](const passwd& pw) { return pw.pw_name != nullptr && name == pw.pw_name; });
#else
  return FromServices(
      [&](passwd* e, char* b, std::size_t n, passwd** r) { return getpwnam_r(name.c_str(), e, b, n, r); });
#endif
}

std::optional<Account> ByUid(uid_t uid) {
#if defined(GLEANER_STATIC_ACCOUNTS)
  return FromPasswd([&](const passwd& pw) { return pw.pw_uid == uid; });
#else
  return FromServices([&](passwd* e, char* b, std::size_t n, passwd** r) { return getpwuid_r(uid, e, b, n, r); });
#endif
}

int InitGroups(const std::string& user, gid_t gid) {
#if defined(GLEANER_STATIC_ACCOUNTS)
  // Starting with `gid` keeps it in the set even when /etc/group cannot be opened or does not list
  // the user.
  std::vector<gid_t> groups{gid};
  if (std::FILE* f = std::fopen("/etc/group", "re")) {
    std::vector<char> buffer(65536);
    group entry{};
    group* found = nullptr;
    while (fgetgrent_r(f, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) {
      // A group id goes in once: with 100 as `gid` and the user listed under 100 and 27, the set
      // is 100, 27.
      for (char** member = found->gr_mem; member != nullptr && *member != nullptr; ++member)
        if (user == *member && std::find(groups.begin(), groups.end(), found->gr_gid) == groups.end())
          groups.push_back(found->gr_gid);
    }
    std::fclose(f);
  }
  // Replaces the whole list rather than adding to it, and needs the privilege to do so, so it must
  // run before root is given up.
  return setgroups(groups.size(), groups.data()) == 0 ? 0 : errno;
#else
  return initgroups(user.c_str(), gid) == 0 ? 0 : errno;
#endif
}

}  // namespace gleaner::platform::accounts
