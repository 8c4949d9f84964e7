#include "platform/linux_links.h"

#include <fcntl.h>
#include <pwd.h>
#include <unistd.h>

#include <cerrno>

namespace gleaner::platform::host_links {

namespace {

// "nobody (65534)", or the number alone where the user has no name.
std::string UserText(uid_t uid) {
  const passwd* pw = getpwuid(uid);
  const std::string number = std::to_string(uid);
  return pw != nullptr && pw->pw_name != nullptr ? std::string(pw->pw_name) + " (" + number + ")" : number;
}

int Retrying(const std::string& path, int flags) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

void Discard(int fd) {
  const int saved = errno;
  close(fd);
  errno = saved;
}

}  // namespace

bool MayFollow(const struct stat& link, const struct stat& target) {
  return link.st_uid == geteuid() || link.st_uid == 0 || link.st_uid == target.st_uid;
}

Refusal FollowRefusal(const std::string& path, const struct stat& link, const struct stat& target) {
  return {path, "symbolic link of user " + UserText(link.st_uid) + " to a file of user " + UserText(target.st_uid) +
                    ": not followed (a link is followed when it is Gleaner's user's, root's or its target owner's)"};
}

int CheckComponent(const std::string& path, struct stat& st, Refusal& refusal) {
  if (lstat(path.c_str(), &st) != 0) return errno;
  if (!S_ISLNK(st.st_mode)) return 0;
  const struct stat link = st;
  if (stat(path.c_str(), &st) != 0) return errno;
  if (MayFollow(link, st)) return 0;
  refusal = FollowRefusal(path, link, st);
  return ELOOP;
}

int CheckPath(const std::string& path, struct stat& st, std::string& at, Refusal& refusal) {
  // Each prefix ending before a '/' (and the whole path): "/srv", "/srv/bbs", ...
  std::size_t end = 0;
  for (;;) {
    end = path.find('/', end + 1);
    const std::string prefix = path.substr(0, end);
    if (!prefix.empty() && prefix.back() != '/') {
      if (int err = CheckComponent(prefix, st, refusal)) {
        at = prefix;
        return err;
      }
    }
    if (end == std::string::npos) break;
  }
  if (path == "/" && stat("/", &st) != 0) {
    at = path;
    return errno;
  }
  return 0;
}

Refusal OwnFileRefusal(const std::string& path, const struct stat& lst) {
  if (S_ISLNK(lst.st_mode)) return {path, "symbolic link: Gleaner writes no file through a link"};
  if (!S_ISREG(lst.st_mode)) return {path, "not a regular file: Gleaner writes only regular files"};
  if (lst.st_nlink != 1)
    return {path, std::to_string(lst.st_nlink) + " hard links: Gleaner writes no file that has another name"};
  return {};
}

int OpenOwnFile(const std::string& path, int flags, int& fd, Refusal& refusal) {
  fd = Retrying(path, flags | O_NOFOLLOW | O_NONBLOCK);
  if (fd == -1) {
    const int err = errno;
    struct stat lst {};
    if (err == ELOOP && lstat(path.c_str(), &lst) == 0) refusal = OwnFileRefusal(path, lst);
    return err;
  }
  struct stat st {};
  if (fstat(fd, &st) != 0) {
    Discard(fd);
    fd = -1;
    return errno;
  }
  if (!S_ISREG(st.st_mode)) {
    refusal = OwnFileRefusal(path, st);
    close(fd);
    fd = -1;
    return S_ISDIR(st.st_mode) ? EISDIR : ENXIO;
  }
  // O_NONBLOCK stays: it kept a FIFO from hanging the open, and on a
  // regular file it changes nothing, so clearing it would be a call for
  // nothing.
  return 0;
}

int CheckOneLink(int fd, const std::string& path, Refusal& refusal, struct stat* seen) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return errno;
  if (seen != nullptr) *seen = st;
  if (st.st_nlink == 1) return 0;
  refusal = OwnFileRefusal(path, st);
  return EMLINK;
}

int OpenFollowingRule(const std::string& path, int flags, int& fd, Refusal& refusal) {
  // No link to follow is the common case: the file is opened at once, and
  // a link that appears here meanwhile is not followed. Only a link costs
  // the looks the rule needs.
  fd = Retrying(path, flags | O_NOFOLLOW);
  if (fd != -1) return 0;
  if (errno != ELOOP) return errno;
  struct stat lst {};
  if (lstat(path.c_str(), &lst) != 0) return errno;
  if (!S_ISLNK(lst.st_mode)) {
    // The link went again meanwhile: still never followed.
    fd = Retrying(path, flags | O_NOFOLLOW);
    return fd == -1 ? errno : 0;
  }
  struct stat target {};
  if (stat(path.c_str(), &target) != 0) return errno;
  if (!MayFollow(lst, target)) {
    refusal = FollowRefusal(path, lst, target);
    return ELOOP;
  }
  fd = Retrying(path, flags);
  if (fd == -1) return errno;
  // The link changed between the check and the open: what was opened is not
  // what the rule allowed.
  struct stat opened {};
  if (fstat(fd, &opened) != 0 || opened.st_dev != target.st_dev || opened.st_ino != target.st_ino) {
    close(fd);
    fd = -1;
    refusal = {path, "symbolic link changed while it was opened: not followed"};
    return ELOOP;
  }
  return 0;
}

}  // namespace gleaner::platform::host_links
