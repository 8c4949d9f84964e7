/*
 * Decides from stat data whether a link may be followed or a file written, and words each refusal.
 * MayFollow gives only the verdict; FollowRefusal words it from the same two stats. OwnFileRefusal
 * judges an lstat result, while CheckOneLink asks the open descriptor, which a later rename cannot
 * redirect.
 */
#include "platform/linux_links.h"

#include <unistd.h>

#include <cerrno>
#include <optional>

#include "platform/linux_accounts.h"

namespace gleaner::platform::host_links {

namespace {

// "nobody (65534)", or the number alone where the user has no name.
std::string UserText(uid_t uid) {
  const std::optional<accounts::Account> a = accounts::ByUid(uid);
  const std::string number = std::to_string(uid);
  return a && !a->name.empty() ? a->name + " (" + number + ")" : number;
}

}  // namespace

bool MayFollow(const LinuxCalls& calls, const struct stat& link, const struct stat& target) {
  // With effective uid 1000, a link of 65534 to a file of uid 0 fails all three tests.
  return link.st_uid == calls.geteuid() || link.st_uid == 0 || link.st_uid == target.st_uid;
}

Refusal FollowRefusal(const std::string& path, const struct stat& link, const struct stat& target) {
  return {path, "symbolic link of user " + UserText(link.st_uid) + " to a file of user " + UserText(target.st_uid) +
                    ": not followed (a link is followed when it is Gleaner's user's, root's or its target owner's)"};
}

Refusal OwnFileRefusal(const std::string& path, const struct stat& lst) {
  if (S_ISLNK(lst.st_mode)) return {path, "symbolic link: Gleaner writes no file through a link"};
  if (!S_ISREG(lst.st_mode)) return {path, "not a regular file: Gleaner writes only regular files"};
  // Tested after the type, because directories commonly have several links. A count of 0, an
  // already unlinked file, is refused too.
  if (lst.st_nlink != 1)
    return {path, std::to_string(lst.st_nlink) + " hard links: Gleaner writes no file that has another name"};
  return {};
}

int CheckOneLink(const LinuxCalls& calls, int fd, const std::string& path, Refusal& refusal, struct stat* seen) {
  struct stat st {};
  if (calls.fstat(fd, &st) != 0) return errno;
  // Filled before the count is judged, so the caller has it even with EMLINK.
  if (seen != nullptr) *seen = st;
  if (st.st_nlink == 1) return 0;
  refusal = OwnFileRefusal(path, st);
  return EMLINK;
}

}  // namespace gleaner::platform::host_links
