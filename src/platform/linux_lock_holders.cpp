// Who holds a lock on a file, as far as Linux tells: /proc/locks names the
// process of a record lock (POSIX, flock) but shows -1 for an open file
// description's lock, the kind dosemu2 and Samba take; for those the
// processes that have the file open are looked through, and an open whose
// fdinfo lists a lock on the file is its holder.
#include <dirent.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/linux_process.h"

namespace gleaner::platform {

namespace {

// "fe:00:10952858": how /proc/locks and fdinfo name a file (major and minor
// in hex, the inode in decimal).
std::string LockKey(const struct stat& st) {
  char key[64];
  std::snprintf(key, sizeof key, "%02x:%02x:%llu", major(st.st_dev), minor(st.st_dev),
                static_cast<unsigned long long>(st.st_ino));
  return key;
}

bool IsNumber(const char* text) {
  if (*text == '\0') return false;
  for (; *text != '\0'; ++text)
    if (*text < '0' || *text > '9') return false;
  return true;
}

// The lines of /proc/locks (or an fdinfo) that are locks on `key`, each as
// its owner's process id (-1: an open file description's lock). Lines of
// waiters ("->") hold nothing.
std::vector<long long> LockOwners(std::istream& in, const std::string& key) {
  std::vector<long long> owners;
  for (std::string line; std::getline(in, line);) {
    if (line.find("->") != std::string::npos) continue;
    std::istringstream words(line);
    std::string previous, word;
    while (words >> word) {
      if (word == key) {
        const bool negative = !previous.empty() && previous[0] == '-';
        if (IsNumber(previous.c_str() + (negative ? 1 : 0)) && previous.size() < 19)
          owners.push_back(negative ? -std::stoll(previous.substr(1)) : std::stoll(previous));
        break;
      }
      previous = word;
    }
  }
  return owners;
}

// Whether process `pid` holds an open file description's lock on the file:
// one of its descriptors leads to the file and its fdinfo lists the lock.
bool HoldsDescriptionLock(const std::string& pid, const struct stat& file, const std::string& key) {
  const std::string fds = "/proc/" + pid + "/fd";
  DIR* dir = opendir(fds.c_str());
  if (dir == nullptr) return false;  // gone, or another user's
  bool holds = false;
  while (dirent* e = readdir(dir)) {
    if (!IsNumber(e->d_name)) continue;
    struct stat st {};
    if (stat((fds + "/" + e->d_name).c_str(), &st) != 0 || st.st_dev != file.st_dev || st.st_ino != file.st_ino)
      continue;
    std::ifstream info("/proc/" + pid + "/fdinfo/" + e->d_name);
    std::string lock_lines;
    for (std::string line; std::getline(info, line);)
      if (line.rfind("lock:", 0) == 0) lock_lines += line.substr(5) + "\n";
    std::istringstream locks(lock_lines);
    if (!LockOwners(locks, key).empty()) {
      holds = true;
      break;
    }
  }
  closedir(dir);
  return holds;
}

std::string CommandName(long long pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

}  // namespace

std::vector<Process::FileHolder> LinuxProcess::FileHolders(const std::string& host_path) const {
  struct stat file {};
  if (host_path.empty() || stat(host_path.c_str(), &file) != 0) return {};
  const std::string key = LockKey(file);
  std::ifstream all("/proc/locks");
  if (!all) return {};
  const std::vector<long long> owners = LockOwners(all, key);

  const long long self = getpid();
  std::vector<long long> pids;
  bool description_locks = false;
  for (long long owner : owners) {
    if (owner > 0 && owner != self) pids.push_back(owner);
    if (owner < 0) description_locks = true;
  }
  if (description_locks) {
    // Every process is looked at once, only while a wait begins.
    if (DIR* proc = opendir("/proc")) {
      while (dirent* e = readdir(proc)) {
        if (!IsNumber(e->d_name)) continue;
        if (std::string_view(e->d_name).size() >= 19) continue;
        const long long pid = std::stoll(e->d_name);
        if (pid != self && HoldsDescriptionLock(e->d_name, file, key)) pids.push_back(pid);
      }
      closedir(proc);
    }
  }
  std::sort(pids.begin(), pids.end());
  pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
  std::vector<FileHolder> holders;
  for (long long pid : pids) holders.push_back({pid, CommandName(pid)});
  return holders;
}

}  // namespace gleaner::platform
