#include "platform/linux_file_system.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>  // renameat2 (glibc, _GNU_SOURCE)
#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/dos_conventions.h"
#include "platform/dos_path.h"
#include "platform/linux_errors.h"
#include "platform/linux_name_watch.h"
#include "platform/linux_names.h"
#include "support/cp437.h"

namespace gleaner::platform {

namespace {

using Op = HostOp;
using namespace host_names;  // the resolution of DOS names, used throughout

// ---- descriptors -----------------------------------------------------------------

// A whole-file open-file-description lock of `type`, never waiting; 0 or errno.
int SetWholeFileLock(int fd, short type) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = 0;
  fl.l_len = 0;  // to the end of the file, however it grows
  fl.l_pid = 0;  // required for OFD locks
  int r;
  do {
    r = fcntl(fd, F_OFD_SETLK, &fl);
  } while (r == -1 && errno == EINTR);
  return r == 0 ? 0 : errno;
}

// Closes a descriptor that failed half-way through an open; keeps errno.
void Discard(int fd) {
  int saved = errno;
  close(fd);
  errno = saved;
}

// A descriptor opened O_NONBLOCK (so that a FIFO cannot hang the open) that
// must be a regular file; 0, or kAccessRefused for anything else (a
// directory, a device), or a DOS error. Clears O_NONBLOCK again.
int RequireRegularFile(int fd) {
  struct stat st {};
  if (fstat(fd, &st) != 0) return DosError(errno, Op::kOpen);
  if (!S_ISREG(st.st_mode)) return dos::kAccessRefused;
  // Opened with no status flag but O_NONBLOCK: clearing them all clears it.
  fcntl(fd, F_SETFL, 0);
  return dos::kOk;
}

int OpenHost(const std::string& path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path.c_str(), flags | O_CLOEXEC | O_NOCTTY, mode);
  } while (fd == -1 && errno == EINTR);
  return fd;
}

// Makes the names in `dir` durable. Best effort where the file system cannot
// sync a directory (EINVAL, EROFS, ENOTSUP); a real failure is a write error.
int SyncHostDirectory(const std::string& dir) {
  int fd = OpenHost(dir, O_RDONLY | O_DIRECTORY);
  if (fd == -1) return dos::kOk;  // cannot even open it: nothing more to do
  int rc = dos::kOk;
  if (fsync(fd) != 0 && errno != EINVAL && errno != EROFS && errno != ENOTSUP) rc = DosError(errno, Op::kSync);
  close(fd);
  return rc;
}

}  // namespace

// ---- construction ----------------------------------------------------------------

DriveMap LinuxFileSystem::DrivesFromLookup(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  DriveMap drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string variable = "GLEANER_DRIVE_";
    variable.push_back(letter);
    std::optional<std::string> value = lookup(variable);
    if (value && !value->empty()) drives[letter] = *value;
  }
  drives.try_emplace('C', "/");  // built, not assigned: g++ 12 -O3 warns falsely (-Wrestrict) on = "/"
  return drives;
}

DriveMap LinuxFileSystem::DrivesFromEnvironment(char** envp) {
  std::map<std::string, std::string, std::less<>> env;
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env.emplace(entry.substr(0, eq), entry.substr(eq + 1));  // the first entry wins, as with getenv
  }
  return DrivesFromLookup([&env](std::string_view name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  });
}

LinuxFileSystem::LinuxFileSystem(DriveMap drives) {
  for (auto& [letter, dir] : drives) {
    char upper = dos_path::UpperAscii(std::string(1, letter))[0];
    if (upper < 'A' || upper > 'Z' || dir.empty()) continue;
    drives_[upper] = CleanHostDirectory(std::move(dir));
  }
  drives_.try_emplace('C', "/");  // built, not assigned, as above
}

LinuxFileSystem::~LinuxFileSystem() {
  for (const auto& [fd, file] : open_) close(fd);
}

const LinuxFileSystem::OpenFile* LinuxFileSystem::Entry(Handle handle) const {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

LinuxFileSystem::OpenFile* LinuxFileSystem::MutableEntry(Handle handle) {
  auto it = open_.find(handle);
  return it == open_.end() ? nullptr : &it->second;
}

// ---- opening and creating ----------------------------------------------------------

int LinuxFileSystem::Open(std::string_view name, std::uint8_t mode, Handle& handle) {
  handle = kNoHandle;
  const auto [valid, can_read, can_write, exclusive] = open_mode::Decode(mode);
  if (!valid) return dos::kInvalidAccessCode;

  ResolvedFile file;
  if (int rc = ResolveFile(drives_, walked_, name, file)) return rc;
  if (!file.Exists()) return dos::kFileNotFound;

  // The lock needs the descriptor's matching access: a shared (read) lock a
  // readable descriptor, an exclusive (write) lock a writable one.
  const bool need_read = can_read || !exclusive;
  const bool need_write = can_write || exclusive;
  const int flags = need_read && need_write ? O_RDWR : need_write ? O_WRONLY : O_RDONLY;
  int fd = OpenHost(file.Path(), flags | O_NONBLOCK);
  if (fd == -1) return DosError(errno, Op::kOpen);
  if (int rc = RequireRegularFile(fd)) {
    Discard(fd);
    return rc;
  }
  if (int err = SetWholeFileLock(fd, exclusive ? F_WRLCK : F_RDLCK)) {
    Discard(fd);
    return DosError(err, Op::kLock);
  }
  open_[fd] = OpenFile{can_read, can_write};
  handle = fd;
  return dos::kOk;
}

int LinuxFileSystem::CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) {
  handle = kNoHandle;
  temp_name.clear();
  Location loc;
  if (int rc = Locate(drives_, walked_, dir, true, loc)) return rc;

  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = TemporaryName(std::to_string(getpid()) + "-" + std::to_string(++temp_counter_));
    int fd = OpenHost(JoinHost(loc.dir, name), O_WRONLY | O_CREAT | O_EXCL, 0644);
    if (fd == -1) {
      if (errno == EEXIST) continue;  // left by an earlier process with our pid
      return DosError(errno, Op::kCreate);
    }
    // Best effort: without locks a leftover cannot be told from a file in use,
    // and RemoveStaleTemporaries leaves it alone.
    SetWholeFileLock(fd, F_WRLCK);
    open_[fd] = OpenFile{false, true};
    handle = fd;
    temp_name = NameInDirectory(dir, name);
    return dos::kOk;
  }
  return dos::kFileExists;
}

namespace {
// ".gleaner-<digits>-<digits>.tmp", as CreateTemporary names its files.
bool IsTemporaryName(std::string_view name) {
  const std::string_view middle = TemporaryId(name);
  const std::size_t dash = middle.find('-');
  if (dash == std::string_view::npos || dash == 0 || dash + 1 == middle.size()) return false;
  return std::all_of(middle.begin(), middle.end(), [](char c) { return c == '-' || (c >= '0' && c <= '9'); }) &&
         middle.find('-', dash + 1) == std::string_view::npos;
}
}  // namespace

int LinuxFileSystem::RemoveStaleTemporaries(std::string_view dir) {
  Location loc;
  if (Locate(drives_, walked_, dir, true, loc) != dos::kOk) return 0;
  DIR* d = opendir(loc.dir.c_str());
  if (d == nullptr) return 0;
  std::vector<std::string> candidates;
  while (const dirent* e = readdir(d))
    if (IsTemporaryName(e->d_name)) candidates.emplace_back(e->d_name);
  closedir(d);

  int removed = 0;
  for (const std::string& name : candidates) {
    const std::string path = JoinHost(loc.dir, name);
    const int fd = OpenHost(path, O_WRONLY | O_NONBLOCK | O_NOFOLLOW);
    if (fd == -1) continue;
    struct stat st {};
    // The lock is held while the name goes, so no process can be writing it.
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && SetWholeFileLock(fd, F_WRLCK) == 0 && unlink(path.c_str()) == 0)
      ++removed;
    close(fd);
  }
  return removed;
}

int LinuxFileSystem::LinkNew(std::string_view from, std::string_view to) {
  ResolvedFile source;
  if (int rc = ResolveFile(drives_, walked_, from, source)) return rc;
  if (!source.Exists()) return dos::kFileNotFound;
  ResolvedFile target;
  if (int rc = ResolveFile(drives_, walked_, to, target)) return rc;
  if (HasNul(target.last)) return dos::kPathNotFound;
  // A case variant is the same name to DOS: it exists.
  if (target.Exists()) return dos::kFileExists;

  const std::string from_path = source.Path();
  const std::string to_path = target.Path();
  if (link(from_path.c_str(), to_path.c_str()) != 0) {
    const int err = errno;
    if (err != EPERM && err != ENOTSUP && err != EMLINK && err != ENOSYS) return DosError(err, Op::kLink);
    // No hard links here: move the file instead, still never replacing.
    if (renameat2(AT_FDCWD, from_path.c_str(), AT_FDCWD, to_path.c_str(), RENAME_NOREPLACE) != 0)
      return DosError(errno, Op::kLink);
  }
  return dos::kOk;
}

int LinuxFileSystem::SyncDirectory(std::string_view dir) {
  Location loc;
  if (int rc = Locate(drives_, walked_, dir, true, loc)) return rc;
  return SyncHostDirectory(loc.dir);
}

// ---- handles ---------------------------------------------------------------------

// The position is kept here and handed to pread/pwrite: a seek costs no
// system call, and a seek followed by a read is one call.
int LinuxFileSystem::Seek(Handle handle, std::uint64_t position) {
  OpenFile* file = MutableEntry(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (position > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) return dos::kSeekError;
  file->position = position;
  return dos::kOk;
}

int LinuxFileSystem::Read(Handle handle, void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  OpenFile* file = MutableEntry(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (!file->can_read) return dos::kAccessRefused;
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    const std::uint64_t at = file->position + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;  // nothing lies there
    const std::size_t want = std::min<std::size_t>(count - done, SSIZE_MAX);
    const ssize_t n = pread(handle, bytes + done, want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return DosError(errno, Op::kRead);
    }
    if (n == 0) break;  // end of file: the caller sees done < count
    done += static_cast<std::size_t>(n);
  }
  file->position += done;
  return dos::kOk;
}

int LinuxFileSystem::Write(Handle handle, const void* buffer, std::size_t count, std::size_t& done) {
  done = 0;
  OpenFile* file = MutableEntry(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (!file->can_write) return dos::kAccessRefused;
  const auto* bytes = static_cast<const char*>(buffer);
  int rc = dos::kOk;
  while (done < count) {
    const std::uint64_t at = file->position + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) {
      rc = dos::kSeekError;
      break;
    }
    const std::size_t want = std::min<std::size_t>(count - done, SSIZE_MAX);
    const ssize_t n = pwrite(handle, bytes + done, want, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      rc = DosError(errno, Op::kWrite);  // ENOSPC: 101, `done` what did get written
      break;
    }
    if (n == 0) {
      rc = dos::kWriteFault;  // no progress and no reason: do not spin
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  file->position += done;
  return rc;
}

int LinuxFileSystem::Size(Handle handle, std::uint64_t& size) {
  size = 0;
  if (Entry(handle) == nullptr) return dos::kInvalidHandle;
  struct stat st {};
  if (fstat(handle, &st) != 0) return DosError(errno, Op::kSize);
  size = static_cast<std::uint64_t>(st.st_size);
  return dos::kOk;
}

int LinuxFileSystem::Sync(Handle handle) {
  if (Entry(handle) == nullptr) return dos::kInvalidHandle;
  int r;
  do {
    r = fsync(handle);
  } while (r == -1 && errno == EINTR);
  return r == 0 ? dos::kOk : DosError(errno, Op::kSync);
}

int LinuxFileSystem::Close(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos::kInvalidHandle;
  open_.erase(it);  // whatever close() says, the descriptor is gone (Linux)
  if (close(handle) != 0 && errno != EINTR) return DosError(errno, Op::kClose);
  return dos::kOk;
}

int LinuxFileSystem::Erase(std::string_view name) {
  ResolvedFile file;
  if (int rc = ResolveFile(drives_, walked_, name, file)) return rc;
  if (!file.Exists()) return dos::kFileNotFound;
  if (unlink(file.Path().c_str()) != 0) return DosError(errno, Op::kErase);
  return dos::kOk;
}

// ---- directories -----------------------------------------------------------------

int LinuxFileSystem::Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) {
  found.clear();
  Location loc;
  if (int rc = Locate(drives_, walked_, pattern, false, loc)) return rc;
  if (loc.last.empty()) return dos::kNoMoreFiles;

  // The entry `host` of the directory `dirfd` as DOS sees it; false when it
  // is gone meanwhile (or a dangling link) or the search does not want it.
  auto entry_of = [&](int dirfd, const std::string& host, const std::string& name, FindEntry& entry) {
    // AT_FDCWD: one entry asked for by its whole path, without the directory open.
    const std::string whole = dirfd == AT_FDCWD ? JoinHost(loc.dir, host) : std::string();
    struct stat st {};
    if (fstatat(dirfd, dirfd == AT_FDCWD ? whole.c_str() : host.c_str(), &st, 0) != 0) return false;
    entry.name = name;
    entry.attributes = 0;
    entry.size = 0;
    if (S_ISDIR(st.st_mode)) {
      entry.attributes = attr::kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      entry.attributes = attr::kArchive;
      entry.size = static_cast<std::uint64_t>(st.st_size);
      if ((st.st_mode & S_IWUSR) == 0) entry.attributes |= attr::kReadOnly;
      if ((st.st_mode & S_IXOTH) != 0 || host.front() == '.') entry.attributes |= attr::kHidden;
      if ((st.st_mode & S_IXGRP) != 0) entry.attributes |= attr::kSystem;
    } else {
      entry.attributes = attr::kSystem;  // not a file DOS could know
    }
    return SearchWants(entry.attributes, search_attributes);
  };

  // A name without wildcards that exists as spelled is the entry asked for:
  // no need to read a directory of thousands of stored messages for it.
  if (loc.last.find_first_of("*?") == std::string::npos && !HasNul(loc.last)) {
    FindEntry entry;
    if (entry_of(AT_FDCWD, cp437::ToUtf8Text(loc.last), loc.last, entry)) {
      found.push_back(std::move(entry));
      return dos::kOk;
    }
  }
  const int dirfd = open(loc.dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dirfd == -1) return DosError(errno, Op::kFind, false);
  std::vector<std::string> names;
  if (int err = ListDirectory(loc.dir, names)) {
    close(dirfd);
    return DosError(err, Op::kFind, false);
  }
  for (const std::string& host : names) {
    if (NotDosSpellable(host)) continue;
    const std::string name = HostToDos(host);
    if (!Matches(loc.last, host, name)) continue;
    FindEntry entry;
    if (entry_of(dirfd, host, name, entry)) found.push_back(std::move(entry));
  }
  close(dirfd);
  // Byte order (std::string compares as unsigned char), so runs are repeatable.
  std::sort(found.begin(), found.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
  return found.empty() ? dos::kNoMoreFiles : dos::kOk;
}

int LinuxFileSystem::ForEachName(std::string_view pattern, const std::function<void(std::string_view)>& take) {
  Location loc;
  if (int rc = Locate(drives_, walked_, pattern, false, loc)) return rc;
  if (loc.last.empty()) return dos::kNoMoreFiles;
  DIR* d = opendir(loc.dir.c_str());
  if (d == nullptr) return DosError(errno, Op::kFind, false);
  // Straight from the directory: in one of thousands of stored messages
  // every name is looked at, so a plain ASCII name is taken as it is.
  int err = 0;
  bool any = false;
  for (;;) {
    errno = 0;
    const dirent* e = readdir(d);
    if (e == nullptr) {
      err = errno;
      break;
    }
    const std::string_view host = e->d_name;
    if (host == "." || host == "..") continue;
    if (host.find_first_of("*?") != std::string_view::npos) continue;
    const bool ascii = std::all_of(host.begin(), host.end(), [](char c) { return (c & 0x80) == 0; });
    if (ascii) {
      if (!dos_path::WildcardMatch(loc.last, host)) continue;
      any = true;
      take(host);
      continue;
    }
    if (NotDosSpellable(host)) continue;
    const std::string name = HostToDos(host);
    if (!Matches(loc.last, host, name)) continue;
    any = true;
    take(name);
  }
  closedir(d);
  if (err != 0) return DosError(err, Op::kFind, false);
  return any ? dos::kOk : dos::kNoMoreFiles;
}

std::unique_ptr<NameWatch> LinuxFileSystem::WatchNames(std::string_view pattern) {
  Location loc;
  if (Locate(drives_, walked_, pattern, false, loc) != dos::kOk || loc.last.empty()) return nullptr;
  return WatchHostNames(loc.dir, loc.last);
}

std::int64_t LinuxFileSystem::FreeSpace() {
  struct statvfs s {};
  if (statvfs(".", &s) != 0) return -1;
  const auto cap = static_cast<std::uint64_t>(kFreeSpaceCap);
  const std::uint64_t unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
  const std::uint64_t blocks = s.f_bavail;
  if (unit != 0 && blocks > cap / unit) return kFreeSpaceCap;
  return static_cast<std::int64_t>(std::min(blocks * unit, cap));
}

std::string LinuxFileSystem::CurrentDirectory() {
  std::optional<std::string> cwd = HostCurrentDirectory();
  if (!cwd) return "C:\\";
  if (!InsideMapping(*cwd, drives_.at('C'))) return "C:\\";  // its root is all DOS can say
  const std::string root = Canonical(drives_.at('C'));
  const std::string_view relative = root == "/" ? std::string_view(*cwd) : std::string_view(*cwd).substr(root.size());
  std::vector<std::string> components;
  for (const std::string& host : SplitHost(relative)) components.push_back(HostToDos(host));
  return dos_path::UpperAscii(dos_path::Compose('C', components));
}

std::string LinuxFileSystem::FullPath(std::string_view name) {
  return dos_path::Expand(name, CurrentDirectory());
}

HostPath LinuxFileSystem::HostPathOf(std::string_view name, bool for_writing) {
  HostPath out;
  const dos_path::ParsedPath p = dos_path::Parse(name);
  const char drive = p.drive != 0 ? p.drive : 'C';
  const auto mapping = drives_.find(drive);
  if (mapping == drives_.end()) {
    out.unmapped_drive = drive;
    return out;
  }
  std::string dir = mapping->second;
  const bool relative = !p.rooted && drive == 'C';
  if (relative) {
    std::optional<std::string> cwd = HostCurrentDirectory();
    if (!cwd) {
      out.reason = std::strerror(errno);
      return out;
    }
    dir = *cwd;
  }
  std::vector<std::string> parts;
  for (const std::string& c : p.components) {
    if (c == ".") continue;
    if (c == "..") {
      if (!parts.empty()) {
        parts.pop_back();
      } else if (relative && dir.size() > 1) {
        dir.erase(std::max<std::size_t>(dir.find_last_of('/'), 1));
      }
      continue;
    }
    parts.push_back(c);
  }
  const bool names_directory = p.components.empty() || p.trailing_separator || p.components.back() == "." ||
                               p.components.back() == "..";
  std::string last;
  if (!names_directory && !parts.empty()) {
    last = parts.back();
    parts.pop_back();
  }

  int err = 0;
  if (!IsDirectory(dir, err)) {
    out.path = dir;
    out.reason = std::strerror(err);
    return out;
  }
  for (const std::string& part : parts) {
    std::string host_name;
    if (LookupEntry(dir, part, host_name) != dos::kOk) {
      out.path = dir;
      out.reason = std::strerror(access(dir.c_str(), R_OK | X_OK) != 0 ? errno : EIO);
      return out;
    }
    if (host_name.empty()) {
      out.path = JoinHost(dir, cp437::ToUtf8Text(part));
      out.reason = std::strerror(ENOENT);
      return out;
    }
    dir = JoinHost(dir, host_name);
    if (!IsDirectory(dir, err)) {
      out.path = dir;
      out.reason = std::strerror(err);
      return out;
    }
  }

  bool exists = true;
  out.path = dir;
  if (!last.empty()) {
    std::string host_name;
    LookupEntry(dir, last, host_name);
    exists = !host_name.empty();
    out.path = JoinHost(dir, exists ? host_name : cp437::ToUtf8Text(last));
  }
  if (for_writing) {
    if (access((exists ? out.path : dir).c_str(), W_OK) != 0) {
      out.reason = std::strerror(errno);
    } else if (struct statvfs vfs {}; statvfs(dir.c_str(), &vfs) == 0 && vfs.f_bavail == 0) {
      out.reason = std::strerror(ENOSPC);
    }
    return out;
  }
  struct stat st {};
  if (!exists || stat(out.path.c_str(), &st) != 0) {
    out.reason = std::strerror(exists ? errno : ENOENT);
  } else if (S_ISDIR(st.st_mode)) {
    out.reason = std::strerror(EISDIR);
  } else if (access(out.path.c_str(), R_OK) != 0) {
    out.reason = std::strerror(errno);
  }
  return out;
}

}  // namespace gleaner::platform
