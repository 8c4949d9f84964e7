#include "platform/linux_file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>  // renameat2 (glibc, _GNU_SOURCE)
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>
#include <memory>

#include "platform/dos_conventions.h"
#include "platform/dos_path.h"
#include "platform/dos_sharing.h"
#include "platform/linux_errors.h"
#include "platform/linux_links.h"
#include "platform/linux_name_watch.h"
#include "platform/linux_names.h"
#include "support/cp437.h"

namespace gleaner::platform {

namespace {

using Op = HostOp;
using namespace host_names;  // the resolution of DOS names, used throughout

// ---- descriptors -----------------------------------------------------------------

// An open-file-description lock of `type` over `length` bytes from `start`
// (0: to the end of the file, however it grows), never waiting; 0 or errno.
int SetLock(const LinuxCalls& calls, int fd, short type, std::uint64_t start, std::uint64_t length) {
  struct flock fl {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;  // required for OFD locks
  return Retrying([&] { return calls.fcntl_lock(fd, F_OFD_SETLK, &fl); }) == 0 ? 0 : errno;
}

int SetWholeFileLock(const LinuxCalls& calls, int fd, short type) { return SetLock(calls, fd, type, 0, 0); }

// Whether another open holds a lock on any of `length` bytes from `start`
// (as a write lock there would find it: shared ones too); 0 or errno.
int FindLock(const LinuxCalls& calls, int fd, std::uint64_t start, std::uint64_t length, bool& found) {
  found = false;
  struct flock fl {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(start);
  fl.l_len = static_cast<off_t>(length);
  fl.l_pid = 0;
  if (Retrying([&] { return calls.fcntl_lock(fd, F_OFD_GETLK, &fl); }) != 0) return errno;
  found = fl.l_type != F_UNLCK;
  return 0;
}

// syncfs on `fd`: every name and every byte of its file system made durable.
bool SyncFileSystemOf(const LinuxCalls& calls, int fd) {
  return Retrying([&] { return calls.syncfs(fd); }) == 0;
}

// syncfs through the file `name` of `dir` (one this file system made: never
// through a link); false when it cannot be opened or synced.
bool SyncFileSystemThrough(const LinuxCalls& calls, int dir, const std::string& name) {
  for (int access : {O_RDONLY, O_WRONLY}) {
    const int fd = Retrying(
        [&] { return calls.openat(dir, name.c_str(), access | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0); });
    if (fd == -1) continue;
    const bool synced = SyncFileSystemOf(calls, fd);
    calls.close(fd);
    return synced;
  }
  return false;
}

// What an open that found no regular file gives instead of an errno.
constexpr int kNotAFile = -1;

// The DOS result of a failed final open, `refusal` set where a link rule refused it.
int OpenError(int err, const host_links::Refusal& refusal, Op op) {
  if (refusal.Refused() || err == ELOOP || err == EMLINK) return dos::kAccessRefused;
  return DosError(err, op);
}

}  // namespace

// ---- construction ----------------------------------------------------------------

DriveMap LinuxFileSystem::DrivesFromLookup(const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  DriveMap drives;
  for (char letter = 'A'; letter <= 'Z'; ++letter) {
    std::string variable = "GLEANER_DRIVE_";
    variable.push_back(letter);
    std::optional<std::string> value = lookup(variable);
    if (value && !value->empty()) drives[letter] = *value;
  }
  drives.try_emplace('C', "/");
  return drives;
}

namespace {
// An environment block as a lookup: the first entry of a name wins, as with getenv.
std::function<std::optional<std::string>(std::string_view)> EnvironmentLookup(char** envp) {
  auto env = std::make_shared<std::map<std::string, std::string, std::less<>>>();
  for (char** e = envp; e != nullptr && *e != nullptr; ++e) {
    std::string_view entry = *e;
    std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos) continue;
    env->emplace(entry.substr(0, eq), entry.substr(eq + 1));
  }
  return [env](std::string_view name) -> std::optional<std::string> {
    auto it = env->find(name);
    if (it == env->end()) return std::nullopt;
    return it->second;
  };
}

DriveMap CleanDrives(const LinuxCalls& calls, DriveMap drives) {
  DriveMap clean;
  for (auto& [letter, dir] : drives) {
    char upper = dos_path::UpperAscii(std::string(1, letter))[0];
    if (upper < 'A' || upper > 'Z' || dir.empty()) continue;
    clean[upper] = CleanHostDirectory(calls, std::move(dir));
  }
  clean.try_emplace('C', "/");
  return clean;
}
}  // namespace

DriveMap LinuxFileSystem::DrivesFromEnvironment(char** envp) { return DrivesFromLookup(EnvironmentLookup(envp)); }

LinuxFileSystem::Conventions LinuxFileSystem::ConventionsFromLookup(
    const std::function<std::optional<std::string>(std::string_view)>& lookup) {
  Conventions c;
  const std::optional<std::string> x_bits = lookup("GLEANER_X_BITS");
  c.execute_bits_as_attributes = x_bits && dos_path::EqualsIgnoreAsciiCase(*x_bits, "samba");
  c.unnamed_temporaries = true;
  return c;
}

LinuxFileSystem::Conventions LinuxFileSystem::ConventionsFromEnvironment(char** envp) {
  return ConventionsFromLookup(EnvironmentLookup(envp));
}

LinuxFileSystem::LinuxFileSystem(DriveMap drives) : LinuxFileSystem(std::move(drives), Conventions{}) {}

LinuxFileSystem::LinuxFileSystem(DriveMap drives, Conventions conventions)
    : LinuxFileSystem(std::move(drives), conventions, RealLinuxCalls()) {}

LinuxFileSystem::LinuxFileSystem(DriveMap drives, Conventions conventions, const LinuxCalls& calls)
    : calls_(calls),
      names_(CleanDrives(calls, std::move(drives)), calls),
      listings_(calls),
      conventions_(conventions) {}

LinuxFileSystem::~LinuxFileSystem() {
  // An unnamed file whose handle is still open is closed here, the others
  // with the temporaries.
  for (const auto& [fd, file] : open_) calls_.close(fd);
}

namespace {
// This machine's name as a temporary's name may carry it: letters, digits,
// '.' and '-' (others as '_'), at most 64 of them.
std::string HostForNames(const LinuxCalls& calls) {
  char name[256] = {};
  if (calls.gethostname(name, sizeof name - 1) != 0 || name[0] == 0) return "host";
  std::string out;
  for (const char* c = name; *c != 0 && out.size() < 64; ++c) {
    const bool plain =
        (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9') || *c == '.' || *c == '-';
    out.push_back(plain ? *c : '_');
  }
  return out;
}
}  // namespace

const std::string& LinuxFileSystem::TemporaryHost() {
  if (temp_host_.empty()) temp_host_ = HostForNames(calls_);
  return temp_host_;
}

std::string LinuxFileSystem::NextTemporaryName() {
  // The process id and the host asked for once: a name taken anyway (a copy
  // of this object in a forked child) is skipped like any other. The host
  // tells another machine's clean-up, which cannot see this machine's locks
  // on a share, that the file is not its own.
  if (temp_pid_.empty()) temp_pid_ = std::to_string(calls_.getpid()) + "-";
  return TemporaryName(temp_pid_ + std::to_string(++temp_counter_) + "-" + TemporaryHost());
}

bool LinuxFileSystem::Root() {
  if (root_ == -1) {
    root_ = calls_.geteuid() == 0 ? 1 : 0;
    root_gid_ = root_ ? calls_.getegid() : 0;
  }
  return root_ == 1;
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

int LinuxFileSystem::TakeShare(int fd, const host_walk::Directory& dir, const dos_sharing::Share& share) {
  // The test and the locks are one step for every program that keeps the
  // slots: the directory's flock is held for it, and only for it, never
  // waiting (dosemu2 takes a blocking flock of the file itself around each
  // read and write, so a flock of a node's file would hang it). A flock
  // another program holds for its own check goes within a moment.
  // The directory's flock is taken on the descriptor the walk holds; one
  // that may not be read gives none, and the slots serve alone.
  const int dirfd = dir.readable ? dir.fd : -1;
  bool flocked = false;
  if (dirfd != -1) {
    constexpr int kFlockAttempts = 20;
    for (int attempt = 0;;) {
      if (Retrying([&] { return calls_.flock(dirfd, LOCK_EX | LOCK_NB); }) == 0) {
        flocked = true;
        break;
      }
      if (errno != EWOULDBLOCK) break;  // no flock on this file system: the slots alone
      if (++attempt == kFlockAttempts) return dos::kAccessDenied;
      const timespec pause{0, 1'000'000};
      calls_.nanosleep(&pause, nullptr);
    }
  }
  int rc = dos::kOk;
  dos_sharing::ForEachRun(share.refused_by, [&](unsigned first, unsigned count) {
    if (rc != dos::kOk) return;
    bool found = false;
    if (int err = FindLock(calls_, fd, dos_sharing::kSlotBase + first, count, found)) rc = DosError(err, Op::kLock);
    else if (found) rc = dos::kAccessDenied;
  });
  dos_sharing::ForEachRun(share.holds, [&](unsigned first, unsigned count) {
    if (rc != dos::kOk) return;
    if (int err = SetLock(calls_, fd, F_RDLCK, dos_sharing::kSlotBase + first, count)) rc = DosError(err, Op::kLock);
  });
  if (flocked) calls_.flock(dirfd, LOCK_UN);
  return rc;  // on a failure the caller closes `fd`, and with it every slot it took
}

int LinuxFileSystem::Open(std::string_view name, std::uint8_t mode, Handle& handle) {
  handle = kNoHandle;
  const open_mode::Request request = open_mode::Decode(mode);
  const auto [valid, can_read, can_write, exclusive, sharing] = request;
  (void)sharing;
  if (!valid) return dos::kInvalidAccessCode;
  if (failed_name_ == name) failed_name_.clear();  // this open's own failure is the one to tell

  // A deny-all open that may write (the register) holds the whole file with
  // one exclusive lock, which meets every other open's slots and every
  // record lock of another program. Every other open locks no byte a DOS
  // program can address: its share lives in the slots above 4 GiB, held as
  // shared locks, which need a readable descriptor.
  const bool whole_file = exclusive && can_write;
  const bool need_read = can_read || !whole_file;
  const bool need_write = can_write;
  ResolvedFile file;
  if (int rc = names_.LocateFile(name, file, !need_write)) {
    NoteStop(name);
    return rc;
  }

  const int flags = need_read && need_write ? O_RDWR : need_write ? O_WRONLY : O_RDONLY;
  host_links::Refusal refusal;
  int fd = -1;
  struct stat st {};
  // 0 with `fd` open, or the errno of the open: relative to the descriptor
  // of the directory walked, O_NONBLOCK so that a FIFO cannot hang it.
  auto open_at = [&](const std::string& host) {
    refusal = {};
    // What is written is never reached through a link (platform/linux_links.h).
    int err = host_walk::OpenInDirectory(*file.directory, host, flags | O_NONBLOCK, need_write, fd, st, refusal);
    if (err == 0 && !S_ISREG(st.st_mode)) {
      // A directory, a device: no file DOS could open. O_NONBLOCK changes
      // nothing on a regular file, so it stays.
      if (need_write) refusal = host_links::OwnFileRefusal(JoinHost(file.dir, host), st);
      calls_.close(fd);
      fd = -1;
      err = kNotAFile;
    }
    return err;
  };
  // The name as spelled is opened at once; only when it is missing is the
  // directory asked for another spelling of it (the case-insensitive match).
  std::string host = file.Name();
  int err = HasNul(file.last) ? ENOENT : open_at(host);
  if (err == ENOENT && file.held) {
    // Missing in a directory held from before: its name is walked afresh.
    if (int rc = names_.LocateFile(name, file)) {
      NoteStop(name);
      return rc;
    }
    host = file.Name();
    err = HasNul(file.last) ? ENOENT : open_at(host);
  }
  if (err == ENOENT) {
    if (int rc = names_.FindEntry(file)) return rc;
    if (!file.Exists()) return dos::kFileNotFound;
    if (file.Name() != host) {
      host = file.Name();
      err = open_at(host);
    }
  }
  if (err == kNotAFile) return dos::kAccessRefused;
  if (err != 0) {
    NoteFailure(name, refusal.Refused() ? refusal.path : JoinHost(file.dir, host),
                refusal.Refused() ? refusal.why : std::strerror(err));
    return OpenError(err, refusal, Op::kOpen);
  }
  if (whole_file) {
    if (int err = SetWholeFileLock(calls_, fd, F_WRLCK)) {
      CloseKeepingErrno(calls_, fd);
      return DosError(err, Op::kLock);
    }
  } else {
    const bool read_only = !need_write && (st.st_mode & S_IWUSR) == 0;
    if (int rc = TakeShare(fd, *file.directory, dos_sharing::ShareOf(request, read_only))) {
      CloseKeepingErrno(calls_, fd);
      return rc;
    }
  }
  const std::string path = JoinHost(file.dir, host);
  // Under the lock: a second name another run is about to remove (the
  // register's helper name) is a lock conflict first, and waited out.
  struct stat seen {};
  if (need_write && host_links::CheckOneLink(calls_, fd, path, refusal, &seen) != 0) {
    calls_.close(fd);
    NoteFailure(name, refusal.path, refusal.why);
    return dos::kAccessRefused;
  }
  open_[fd] = OpenFile{can_read, can_write};
  open_[fd].probe_reads = !whole_file;
  open_[fd].dos_name = name;
  open_[fd].host_path = path;
  // Where this machine's kernel sees every change, the size it shows is the
  // file's; a client of a server may show one a moment old.
  const struct stat& known = need_write ? seen : st;
  open_[fd].size_may_be_stale = !NoticesEveryChange(KindOf(static_cast<std::uint64_t>(known.st_dev), fd));
  if (need_write) {
    open_[fd].identity_known = true;
    open_[fd].device = static_cast<std::uint64_t>(seen.st_dev);
    open_[fd].inode = static_cast<std::uint64_t>(seen.st_ino);
  }
  handle = fd;
  return dos::kOk;
}

int LinuxFileSystem::CreateTemporary(std::string_view dir, Handle& handle, std::string& temp_name) {
  listings_.Invalidate();  // a name made or removed here
  handle = kNoHandle;
  temp_name.clear();
  if (failed_name_ == dir) failed_name_.clear();
  Location loc;
  if (int rc = names_.Locate(dir, true, loc)) {
    NoteStop(dir);
    return rc;
  }

  // The directory walked is held open, and the file is made, linked and
  // removed through its descriptor: whatever is done to the path
  // meanwhile, nothing lands anywhere but in the directory walked.
  const int dirfd = loc.fd();

  // A root run's files belong to their directory's owner: the BBS user's
  // later runs can then write the register a root run created. Where the
  // file system fixes the owner itself (vfat, CIFS), it stays as it is.
  // The owner is the one the proof saw; a file that has it already (a
  // directory of root's) is left alone.
  auto take_directory_owner = [&](int fd) {
    if (!Root()) return;
    struct stat owner {};
    const bool known = loc.proved;
    owner.st_uid = static_cast<uid_t>(loc.uid);
    owner.st_gid = static_cast<gid_t>(loc.gid);
    const gid_t made_gid = loc.proved && (loc.mode & S_ISGID) != 0 ? owner.st_gid : root_gid_;
    const bool as_made = loc.proved && owner.st_uid == 0 && owner.st_gid == made_gid;
    if (known && !as_made) GiveOwner(fd, loc.dir, owner.st_uid, owner.st_gid);
  };
  auto keep = [&](const std::string& name, LinuxTemporary t) {
    temp_name = NameInDirectory(dir, name);
    constexpr std::size_t kTemporariesKept = 16;  // a run has one at a time
    if (temporaries_.size() >= kTemporariesKept) temporaries_.clear();
    temporaries_.erase(temp_name);
    temporaries_.emplace(temp_name, std::move(t));
  };

  if (conventions_.unnamed_temporaries && unnamed_link_ != UnnamedLink::kNone) {
    // Read-write, so that a file that cannot be linked by its descriptor can
    // still be copied to a named one.
    const int fd = Retrying([&] { return calls_.openat(dirfd, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0644); });
    if (fd != -1) {
      take_directory_owner(fd);
      const std::string name = NextTemporaryName();
      open_[fd] = OpenFile{false, true};
      open_[fd].dos_name = NameInDirectory(dir, name);
      open_[fd].host_path = loc.dir;  // the file has no name of its own yet
      handle = fd;
      keep(name, LinuxTemporary(calls_, std::string(dir), name, loc.directory, fd));
      return dos::kOk;
    }
    // A file system without them: named files from now on. Any other
    // failure is met again, and reported, the named way.
    if (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL || errno == ENOSYS)
      unnamed_link_ = UnnamedLink::kNone;
  }

  constexpr int kAttempts = 100;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    const std::string name = NextTemporaryName();
    // O_EXCL never follows a link: the file is new, regular, with one link.
    const int fd = Retrying([&] {
      return calls_.openat(dirfd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
    });
    if (fd == -1) {
      if (errno == EEXIST) continue;  // left by an earlier process with our pid
      const int err = errno;
      NoteFailure(dir, loc.dir, std::strerror(err));
      return DosError(err, Op::kCreate);
    }
    take_directory_owner(fd);
    Remember(loc.dir, name);
    // Best effort: without locks a leftover cannot be told from a file in use,
    // and RemoveStaleTemporaries leaves it alone.
    SetWholeFileLock(calls_, fd, F_WRLCK);
    open_[fd] = OpenFile{false, true};
    open_[fd].dos_name = NameInDirectory(dir, name);
    open_[fd].host_path = JoinHost(loc.dir, name);
    handle = fd;
    keep(name, LinuxTemporary(std::string(dir), name, loc.directory));
    return dos::kOk;
  }
  return dos::kFileExists;
}

namespace {
// ".gleaner-<pid>-<n>-<host>.tmp", as CreateTemporary names its files, or
// ".gleaner-<pid>-<n>.tmp", as runs before the host was in the name did:
// true with `host` set (empty for the older form); false for any other name.
bool IsTemporaryName(std::string_view name, std::string_view& host) {
  const std::string_view middle = TemporaryId(name);
  auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  const std::size_t first = middle.find('-');
  if (first == std::string_view::npos || !digits(middle.substr(0, first))) return false;
  const std::size_t second = middle.find('-', first + 1);
  if (!digits(middle.substr(first + 1, second == std::string_view::npos ? std::string_view::npos : second - first - 1)))
    return false;
  host = second == std::string_view::npos ? std::string_view() : middle.substr(second + 1);
  return second == std::string_view::npos || !host.empty();
}

// How old another machine's temporary, or one of a process that still runs
// here, must be before it counts as left
// behind: a stored message is written in moments, and a machine that died
// in the middle of one has had a day to come back and clean up itself.
constexpr std::int64_t kOtherHostsTemporaryAge = 24 * 60 * 60;
}  // namespace

int LinuxFileSystem::LinkUnnamed(const LinuxTemporary& t, const host_walk::Directory& to, const std::string& to_host) {
  const int to_dirfd = to.fd;
  // By the descriptor itself (root, or a kernel that lets the file's
  // creator), else through its /proc name; the way that worked is kept.
  auto by_descriptor = [&] {
    return calls_.linkat(t.fd(), "", to_dirfd, to_host.c_str(), AT_EMPTY_PATH) == 0 ? 0 : errno;
  };
  auto by_proc = [&] {
    const std::string self = "/proc/self/fd/" + std::to_string(t.fd());
    return calls_.linkat(AT_FDCWD, self.c_str(), to_dirfd, to_host.c_str(), AT_SYMLINK_FOLLOW) == 0 ? 0 : errno;
  };
  // The errors of a way that is not open to this process, or to this file
  // system (no hard links at all: the copy is committed the way it allows).
  auto not_open = [](int err) {
    return err == ENOENT || err == EPERM || err == EACCES || err == EINVAL || err == ENOSYS || err == EOPNOTSUPP ||
           err == EMLINK;
  };
  int err = ENOENT;
  if (unnamed_link_ != UnnamedLink::kThroughProc && conventions_.link_by_descriptor) {
    err = by_descriptor();
    if (err == 0) unnamed_link_ = UnnamedLink::kByDescriptor;
    if (err == 0 || err == EEXIST || !not_open(err)) return err;
  }
  if (conventions_.link_through_proc) {
    err = by_proc();
    if (err == 0) unnamed_link_ = UnnamedLink::kThroughProc;
    if (err == 0 || err == EEXIST || !not_open(err)) return err;
  }
  // Neither way is open here (no /proc): the file is copied to a named one,
  // which is linked in its place, and later files get names from the start.
  unnamed_link_ = UnnamedLink::kNone;
  struct stat st {};
  if (calls_.fstat(t.fd(), &st) != 0) return errno;
  const std::string name = NextTemporaryName();
  const int fd = Retrying([&] {
    return calls_.openat(t.dir().fd, name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (fd == -1) return errno;
  SetWholeFileLock(calls_, fd, F_WRLCK);
  int rc = 0;
  if (Root()) GiveOwner(fd, t.host_dir(), st.st_uid, st.st_gid);  // as the file copied has it
  std::vector<char> buffer(64 * 1024);
  for (off_t at = 0; rc == 0;) {
    const ssize_t n = Retrying([&] { return calls_.pread(t.fd(), buffer.data(), buffer.size(), at); });
    if (n < 0) rc = errno;
    if (n <= 0) break;
    for (ssize_t put = 0; rc == 0 && put < n;) {
      const ssize_t w =
          Retrying([&] { return calls_.pwrite(fd, buffer.data() + put, static_cast<std::size_t>(n - put), at + put); });
      if (w <= 0) rc = w < 0 ? errno : EIO;
      if (w > 0) put += w;
    }
    at += n;
  }
  if (rc == 0 && Retrying([&] { return calls_.fsync(fd); }) != 0) rc = errno;
  calls_.close(fd);  // before the name goes or moves: some file servers refuse either for an open file
  if (rc == 0) rc = CommitName(t.dir().fd, name, to, to_host);
  calls_.unlinkat(t.dir().fd, name.c_str(), 0);  // gone already where the name was moved
  return rc;
}

int LinuxFileSystem::RemoveStaleTemporaries(std::string_view dir) {
  Location loc;
  if (names_.Locate(dir, true, loc) != dos::kOk) return 0;
  // A listing kept from moments ago serves: a temporary made since is
  // another run's, in use, and would stay anyway.
  std::vector<std::string> names;
  if (listings_.Of(loc, names) != 0) return 0;
  // name, and whether it is kept until it is old: another machine's, or one
  // whose process here still runs (its lock may be taken through another
  // mount of the same share, which this one does not see).
  std::vector<std::pair<std::string, bool>> candidates;
  for (std::string& name : names) {
    std::string_view host;
    if (!IsTemporaryName(name, host)) continue;
    const bool other_host = !host.empty() && host != TemporaryHost();  // the host asked only when it matters
    bool running = false;
    if (!other_host) {
      const std::string_view id = TemporaryId(name);
      const long pid = std::strtol(std::string(id.substr(0, id.find('-'))).c_str(), nullptr, 10);
      running = pid > 0 && pid != calls_.getpid() && (calls_.kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    }
    candidates.emplace_back(std::move(name), other_host || running);
  }
  if (!candidates.empty()) listings_.Invalidate();

  const std::int64_t now_s = NowNs(calls_, CLOCK_REALTIME) / 1'000'000'000;
  int removed = 0;
  for (const auto& [name, kept_until_old] : candidates) {
    const char* host = name.c_str();  // (a lambda may not capture a structured binding)
    const int fd = Retrying(
        [&] { return calls_.openat(loc.fd(), host, O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0); });
    if (fd == -1) continue;
    struct stat st {};
    // The lock is held while the name goes, so no process that this mount
    // shows can be writing it; another machine's lock, or one taken through
    // another mount, may never show here, so such a file goes only once it
    // is old (a process id in use again by then is no writer of it).
    if (calls_.fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
        (!kept_until_old || now_s - st.st_mtim.tv_sec > kOtherHostsTemporaryAge) &&
        SetWholeFileLock(calls_, fd, F_WRLCK) == 0 && calls_.unlinkat(loc.fd(), name.c_str(), 0) == 0)
      ++removed;
    calls_.close(fd);
  }
  return removed;
}

namespace {
// The errors of a file system without hard links, and of one without a
// rename that never replaces.
bool NoHardLinks(int err) { return err == EPERM || err == ENOTSUP || err == EMLINK || err == ENOSYS; }
bool NoNoReplaceRename(int err) { return err == EINVAL || err == ENOSYS || err == ENOTSUP; }

// Where neither is had (FUSE clients of SMB servers): the name is reserved
// by a new empty file, and the finished file renamed over it, so that no
// other writer can have the name meanwhile. The reservation is closed
// before the rename (such clients refuse to rename over an open file) and
// looked at once more just before it: a name that no longer leads to the
// empty file made is another writer's, and stays. 0 or errno.
int ReserveAndRename(const LinuxCalls& calls, int from_dir, const std::string& from, int to_dir,
                     const std::string& to) {
  const int fd = Retrying([&] {
    return calls.openat(to_dir, to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (fd == -1) return errno;
  struct stat made {};
  const int made_rc = calls.fstat(fd, &made) == 0 ? 0 : errno;
  calls.close(fd);
  auto still_ours = [&] {
    struct stat there {};
    return calls.fstatat(to_dir, to.c_str(), &there, AT_SYMLINK_NOFOLLOW) == 0 && there.st_dev == made.st_dev &&
           there.st_ino == made.st_ino && there.st_size == 0;
  };
  if (made_rc != 0) {
    calls.unlinkat(to_dir, to.c_str(), 0);  // just made, and empty: nobody else's yet
    return made_rc;
  }
  if (!still_ours()) return EEXIST;
  if (calls.renameat(from_dir, from.c_str(), to_dir, to.c_str()) == 0) return 0;
  const int err = errno;
  if (still_ours()) calls.unlinkat(to_dir, to.c_str(), 0);
  return err;
}
}  // namespace

int LinuxFileSystem::CommitName(int from_dir, const std::string& from, const host_walk::Directory& to_directory,
                                const std::string& to) {
  // The way that worked is kept for the target's file system, so that a
  // share without links pays for the refused calls once a run.
  const int to_dir = to_directory.fd;
  CommitWay& way = commit_ways_[static_cast<std::uint64_t>(to_directory.st.st_dev)];
  if (way == CommitWay::kLink) {
    if (calls_.linkat(from_dir, from.c_str(), to_dir, to.c_str(), 0) == 0) return 0;
    const int err = errno;
    if (!NoHardLinks(err)) return err;
    way = CommitWay::kNoReplaceRename;
  }
  if (way == CommitWay::kNoReplaceRename) {
    if (calls_.renameat2(from_dir, from.c_str(), to_dir, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    const int err = errno;
    if (!NoNoReplaceRename(err)) return err;
    way = CommitWay::kReserveAndRename;
  }
  return ReserveAndRename(calls_, from_dir, from, to_dir, to);
}

int LinuxFileSystem::LinkNew(std::string_view from, std::string_view to, bool exact) {
  if (exact) return LinkExact(from, to);
  listings_.Invalidate();  // a name made or removed here
  // A file without a name is linked by its descriptor; any other is looked for.
  const auto unnamed = temporaries_.find(std::string(from));
  const bool by_descriptor = unnamed != temporaries_.end() && unnamed->second.kind() == LinuxTemporary::Kind::kUnnamed;
  ResolvedFile source;
  if (!by_descriptor) {
    if (int rc = names_.ResolveFile(from, source)) return rc;
    if (!source.Exists()) return dos::kFileNotFound;
  }
  ResolvedFile target;
  if (int rc = names_.ResolveFile(to, target)) {
    NoteStop(to);
    return rc;
  }
  if (HasNul(target.last)) return dos::kPathNotFound;
  // A case variant is the same name to DOS: it exists.
  if (target.Exists()) return dos::kFileExists;

  const std::string to_name = target.Name();
  if (int err = by_descriptor ? LinkUnnamed(unnamed->second, *target.directory, to_name)
                              : CommitName(source.fd(), source.Name(), *target.directory, to_name)) {
    if (err != EEXIST) NoteFailure(to, target.Path(), std::strerror(err));
    return DosError(err, Op::kLink);
  }
  Remember(target.dir, to_name);
  return dos::kOk;
}

int LinuxFileSystem::LinkExact(std::string_view from, std::string_view to) {
  listings_.Invalidate();  // a name made or removed here
  // A temporary of ours linked into its own directory: through the held
  // descriptor, with no path resolved again.
  if (auto it = temporaries_.find(std::string(from)); it != temporaries_.end()) {
    const LinuxTemporary& t = it->second;
    const bool unnamed = t.kind() == LinuxTemporary::Kind::kUnnamed;
    const std::string_view rest = to.substr(std::min(to.size(), t.dos_dir().size()));
    const bool same_dir = to.size() > t.dos_dir().size() && to.substr(0, t.dos_dir().size()) == t.dos_dir() &&
                          rest.find_first_of("\\/:") == std::string_view::npos && rest != "." && rest != "..";
    const std::string host = same_dir ? names_.LastSpelling(to) : std::string();
    if (!host.empty()) {
      int err = 0;
      if (unnamed) {
        err = LinkUnnamed(t, t.dir(), host);
      } else {
        err = CommitName(t.dir().fd, t.host_name(), t.dir(), host);
      }
      if (err == EEXIST) return dos::kFileExists;
      if (err == ENOENT && !unnamed) return LinkNew(from, to);
      if (err != 0) {
        NoteFailure(to, JoinHost(t.host_dir(), host), std::strerror(err));
        return DosError(err, Op::kLink);
      }
      Remember(t.host_dir(), host);
      return dos::kOk;
    }
    if (unnamed) return LinkNew(from, to);  // no name on the disk to look for
  }
  // The source as spelled, in the directory held from before; the target's
  // directory checked, as for any name written. Anything unusual (a source
  // spelled otherwise on the disk) goes the way of LinkNew.
  ResolvedFile source;
  ResolvedFile target;
  if (names_.LocateFile(from, source, true) != dos::kOk || HasNul(source.last)) return LinkNew(from, to);
  if (int rc = names_.LocateFile(to, target)) {
    NoteStop(to);
    return rc;
  }
  if (HasNul(target.last)) return dos::kPathNotFound;
  const std::string to_name = target.Name();
  const int err = CommitName(source.fd(), source.Name(), *target.directory, to_name);
  if (err == EEXIST) return dos::kFileExists;
  if (err == ENOENT) return LinkNew(from, to);
  if (err != 0) {
    NoteFailure(to, target.Path(), std::strerror(err));
    return DosError(err, Op::kLink);
  }
  Remember(target.dir, to_name);
  return dos::kOk;
}

void LinuxFileSystem::Remember(const std::string& dir, const std::string& name) {
  constexpr std::size_t kDirectoriesKept = 16;  // a run writes into two or three
  if (made_in_.size() >= kDirectoriesKept && made_in_.find(dir) == made_in_.end()) made_in_.clear();
  made_in_[dir] = name;
}

int LinuxFileSystem::SyncDirectory(std::string_view dir) {
  // The directory the stored messages are made in is held open already, and
  // its names are the ones to make durable wherever its path leads now.
  Location loc;
  if (int rc = names_.Locate(dir, true, loc, true)) {
    NoteStop(dir);
    return rc;
  }
  // A flush that fails keeps the error it met for the Linux line: a later
  // look at the directory would find nothing wrong with it.
  auto failed = [&](int err) {
    NoteFailure(dir, loc.dir, std::strerror(err));
    return DosError(err, Op::kSync);
  };
  if (loc.directory->readable) {
    if (Retrying([&] { return calls_.fsync(loc.fd()); }) == 0) return dos::kOk;
    if (errno == EINVAL || errno == EROFS || errno == ENOTSUP) return dos::kOk;
    return failed(errno);
  }
  // The directory may not be read (a drop box): its descriptor only names
  // it. Its names are made durable with its whole file system instead,
  // through a file of ours there, else through any file held open on that
  // file system.
  if (auto it = made_in_.find(loc.dir); it != made_in_.end() && SyncFileSystemThrough(calls_, loc.fd(), it->second))
    return dos::kOk;
  const struct stat& where = loc.directory->st;
  for (const auto& [fd, file] : open_) {
    struct stat st {};
    if (calls_.fstat(fd, &st) == 0 && st.st_dev == where.st_dev)
      return SyncFileSystemOf(calls_, fd) ? dos::kOk : failed(errno);
  }
  return failed(EACCES);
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
  // Bytes another program holds locked (a node writing a record) are not
  // read until it lets go: what the caller gets is never half-written.
  // Only the bytes a DOS program can address: the share slots lie above.
  if (file->probe_reads && count > 0 && file->position < dos_sharing::kSlotBase) {
    bool locked = false;
    const std::uint64_t length = std::min<std::uint64_t>(count, dos_sharing::kSlotBase - file->position);
    if (FindLock(calls_, handle, file->position, length, locked) == 0 && locked) return dos::kLockViolation;
  }
  auto* bytes = static_cast<char*>(buffer);
  while (done < count) {
    const std::uint64_t at = file->position + done;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max())) break;  // nothing lies there
    const std::size_t want = std::min<std::size_t>(count - done, SSIZE_MAX);
    const ssize_t n = Retrying([&] { return calls_.pread(handle, bytes + done, want, static_cast<off_t>(at)); });
    if (n < 0) {
      const int err = errno;
      // A lock of a file server's (a read refused for a while) is waited out,
      // not told: only another failure stays for the Linux line.
      if (err != EAGAIN && err != EWOULDBLOCK && err != EACCES) NoteFileFailure(*file, err);
      return DosError(err, Op::kRead);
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
    const ssize_t n = Retrying([&] { return calls_.pwrite(handle, bytes + done, want, static_cast<off_t>(at)); });
    if (n < 0) {
      const int err = errno;
      NoteFileFailure(*file, err);
      rc = DosError(err, Op::kWrite);  // ENOSPC: 101, `done` what did get written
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
  if (calls_.fstat(handle, &st) != 0) return DosError(errno, Op::kSize);
  size = static_cast<std::uint64_t>(st.st_size);
  return dos::kOk;
}

int LinuxFileSystem::FreshSize(Handle handle, std::uint64_t& size) {
  size = 0;
  const OpenFile* file = Entry(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  // On a local disk the size shown is the file's: no server to ask.
  if (!file->size_may_be_stale) return Size(handle, size);
  struct statx st {};
  if (Retrying([&] { return calls_.statx(handle, "", AT_EMPTY_PATH | AT_STATX_FORCE_SYNC, STATX_SIZE, &st); }) != 0)
    return Size(handle, size);  // a kernel or client without statx: the size it shows
  size = static_cast<std::uint64_t>(st.stx_size);
  return dos::kOk;
}

int LinuxFileSystem::Sync(Handle handle) {
  const OpenFile* file = Entry(handle);
  if (file == nullptr) return dos::kInvalidHandle;
  if (Retrying([&] { return calls_.fsync(handle); }) == 0) return dos::kOk;
  const int err = errno;
  NoteFileFailure(*file, err);
  return DosError(err, Op::kSync);
}

void LinuxFileSystem::NoteFileFailure(const OpenFile& file, int err) {
  if (!file.dos_name.empty()) NoteFailure(file.dos_name, file.host_path, std::strerror(err));
}

int LinuxFileSystem::Close(Handle handle) {
  auto it = open_.find(handle);
  if (it == open_.end()) return dos::kInvalidHandle;
  open_.erase(it);  // whatever close() says, the descriptor is gone (Linux)
  // An unnamed file lives on its descriptor until it is linked or erased.
  for (auto& [name, t] : temporaries_)
    if (t.TakeHandleClose(handle)) return dos::kOk;
  if (calls_.close(handle) != 0 && errno != EINTR) return DosError(errno, Op::kClose);
  return dos::kOk;
}

int LinuxFileSystem::IsNamedBy(Handle handle, std::string_view name, bool& same) {
  same = false;
  const OpenFile* entry = Entry(handle);
  if (entry == nullptr) return dos::kInvalidHandle;
  struct stat held {};
  // A descriptor's file never changes: what it was opened to is known where
  // the open looked at it.
  if (entry->identity_known) {
    held.st_dev = static_cast<dev_t>(entry->device);
    held.st_ino = static_cast<ino_t>(entry->inode);
  } else if (calls_.fstat(handle, &held) != 0) {
    return DosError(errno, Op::kSize);
  }
  // The name as spelled, in its directory as proved for reading: where that
  // entry is the held file itself (not a link to it), the name leads to it,
  // since the lookup takes the exact spelling first. Anything else is
  // looked at in full below.
  ResolvedFile file;
  if (names_.LocateFile(name, file, true) == dos::kOk && !HasNul(file.last)) {
    struct stat named {};
    if (calls_.fstatat(file.fd(), file.Name().c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        named.st_dev == held.st_dev && named.st_ino == held.st_ino) {
      same = true;
      return dos::kOk;
    }
  }
  file = ResolvedFile{};
  if (int rc = names_.ResolveFile(name, file)) {
    return dos::Code(rc) == dos::kPathNotFound || dos::Code(rc) == dos::kFileNotFound ? dos::kOk : rc;
  }
  if (!file.Exists()) return dos::kOk;
  // The entry itself: what is written is never reached through a link, so
  // a link never names the held file.
  struct stat named {};
  if (calls_.fstatat(file.fd(), file.host_name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT || errno == ENOTDIR ? dos::kOk : DosError(errno, Op::kOpen);
  same = named.st_dev == held.st_dev && named.st_ino == held.st_ino;
  return dos::kOk;
}

int LinuxFileSystem::Erase(std::string_view name) {
  listings_.Invalidate();  // a name made or removed here
  // A temporary of ours goes through the descriptor of its directory.
  if (auto it = temporaries_.find(std::string(name)); it != temporaries_.end()) {
    if (it->second.kind() == LinuxTemporary::Kind::kUnnamed) {
      temporaries_.erase(it);  // it never had a name, or has its number now
      return dos::kOk;
    }
    const LinuxTemporary t = std::move(it->second);
    temporaries_.erase(it);
    if (calls_.unlinkat(t.dir().fd, t.host_name().c_str(), 0) == 0) return dos::kOk;
    if (errno == ENOENT) return dos::kFileNotFound;
    return ErasureFailed(name, JoinHost(t.host_dir(), t.host_name()), errno);
  }
  ResolvedFile file;
  if (int rc = names_.LocateFile(name, file)) return rc;
  // The name as spelled goes at once; only when it is missing is the
  // directory asked for another spelling of it.
  if (!HasNul(file.last) && calls_.unlinkat(file.fd(), file.Name().c_str(), 0) == 0) return dos::kOk;
  if (!HasNul(file.last) && errno != ENOENT) return ErasureFailed(name, file.Path(), errno);
  if (int rc = names_.FindEntry(file)) return rc;
  if (!file.Exists()) return dos::kFileNotFound;
  if (calls_.unlinkat(file.fd(), file.host_name.c_str(), 0) != 0) return ErasureFailed(name, file.Path(), errno);
  return dos::kOk;
}

int LinuxFileSystem::ErasureFailed(std::string_view name, const std::string& path, int err) {
  NoteFailure(name, path, std::strerror(err));
  return DosError(err, Op::kErase);
}

int LinuxFileSystem::CreateNew(std::string_view name, Handle& handle) {
  listings_.Invalidate();  // a name made here
  handle = kNoHandle;
  // A failure is its directory's: noted under the directory's name, which
  // the Linux line after "cannot be created there" names, and which a look
  // for the file itself does not clear.
  const std::string dir(name.substr(0, name.find_last_of("\\/:") + 1));
  if (failed_name_ == dir) failed_name_.clear();
  ResolvedFile file;
  if (int rc = names_.LocateFile(name, file)) {
    NoteStop(dir);
    return rc;
  }
  if (HasNul(file.last)) return dos::kPathNotFound;
  // A case variant is the same name to DOS: it exists.
  if (int rc = names_.FindEntry(file)) return rc;
  if (file.Exists()) return dos::kFileExists;
  const int fd = Retrying([&] {
    return calls_.openat(file.fd(), file.Name().c_str(),
                         O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0644);
  });
  if (fd == -1) {
    const int err = errno;
    if (err == EEXIST) return dos::kFileExists;
    NoteFailure(dir, file.dir, std::strerror(err));
    return DosError(err, Op::kCreate);
  }
  // As CreateTemporary's files: a root run's file is its directory owner's.
  const struct stat& owner = file.directory->st;
  if (Root() && (owner.st_uid != 0 || owner.st_gid != root_gid_)) GiveOwner(fd, file.dir, owner.st_uid, owner.st_gid);
  Remember(file.dir, file.Name());
  open_[fd] = OpenFile{false, true};
  open_[fd].dos_name = std::string(name);
  open_[fd].host_path = file.Path();
  handle = fd;
  return dos::kOk;
}

int LinuxFileSystem::EraseExact(std::string_view name) {
  listings_.Invalidate();  // a name made or removed here
  ResolvedFile file;
  if (int rc = names_.LocateFile(name, file)) return rc;
  if (HasNul(file.last)) return dos::kFileNotFound;
  if (calls_.unlinkat(file.fd(), file.Name().c_str(), 0) == 0) return dos::kOk;
  return errno == ENOENT ? dos::kFileNotFound : DosError(errno, Op::kErase);
}

// ---- directories -----------------------------------------------------------------

int LinuxFileSystem::Find(std::string_view pattern, std::uint8_t search_attributes, std::vector<FindEntry>& found) {
  found.clear();
  // A search for one name is a read: its directory, held from before, serves
  // without a look at its path, and is walked afresh when the name is
  // missing there.
  const bool one_name = pattern.find_first_of("*?") == std::string_view::npos;
  Location loc;
  if (failed_name_ == pattern) failed_name_.clear();
  if (int rc = names_.Locate(pattern, false, loc, one_name)) {
    NoteStop(pattern);
    return rc;
  }
  if (loc.last.empty()) return dos::kNoMoreFiles;

  // The entry `host` of the directory as DOS sees it; false when it
  // is gone meanwhile (or a dangling link) or the search does not want it.
  auto entry_of = [&](const std::string& host, const std::string& name, FindEntry& entry) {
    struct stat st {};
    if (calls_.fstatat(loc.fd(), host.c_str(), &st, 0) != 0) return false;
    entry.name = name;
    entry.attributes = 0;
    entry.size = 0;
    if (S_ISDIR(st.st_mode)) {
      entry.attributes = attr::kDirectory;
    } else if (S_ISREG(st.st_mode)) {
      entry.attributes = attr::kArchive;
      entry.size = static_cast<std::uint64_t>(st.st_size);
      if ((st.st_mode & S_IWUSR) == 0) entry.attributes |= attr::kReadOnly;
      if (host.front() == '.') entry.attributes |= attr::kHidden;
      // Execute bits only where Samba's "map hidden" and "map system" put them.
      if (conventions_.execute_bits_as_attributes) {
        if ((st.st_mode & S_IXOTH) != 0) entry.attributes |= attr::kHidden;
        if ((st.st_mode & S_IXGRP) != 0) entry.attributes |= attr::kSystem;
      }
    } else {
      entry.attributes = attr::kSystem;  // not a file DOS could know
    }
    return SearchWants(entry.attributes, search_attributes);
  };

  // A name without wildcards that exists as spelled is the entry asked for:
  // no need to read a directory of thousands of stored messages for it.
  if (loc.last.find_first_of("*?") == std::string::npos && !HasNul(loc.last)) {
    FindEntry entry;
    if (entry_of(cp437::ToUtf8Text(loc.last), loc.last, entry)) {
      found.push_back(std::move(entry));
      return dos::kOk;
    }
  }
  if (loc.held) {
    const host_walk::DirectoryRef looked_in = loc.directory;
    loc = Location{};
    if (int rc = names_.Locate(pattern, false, loc)) {
      NoteStop(pattern);
      return rc;
    }
    FindEntry entry;
    if (loc.directory != looked_in && !HasNul(loc.last) && entry_of(cp437::ToUtf8Text(loc.last), loc.last, entry)) {
      found.push_back(std::move(entry));
      return dos::kOk;
    }
  }
  // A name without wildcards missing as spelled: its case variants, from a
  // listing kept while the directory's stamp proves it (the configuration
  // files looked for in two directories at start).
  if (loc.last.find_first_of("*?") == std::string::npos) {
    std::vector<std::string> names;
    if (int err = listings_.Of(loc, names)) return DosError(err, Op::kFind, false);
    for (const std::string& host : names) {
      if (NotDosSpellable(host)) continue;
      const std::string name = HostToDos(host);
      if (!Matches(loc.last, host, name)) continue;
      FindEntry entry;
      if (entry_of(host, name, entry)) found.push_back(std::move(entry));
    }
    std::sort(found.begin(), found.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
    return found.empty() ? dos::kNoMoreFiles : dos::kOk;
  }
  // The listing and the entries' stats through the directory's descriptor.
  std::vector<std::string> names;
  if (int err = ListDirectory(*loc.directory, names)) return DosError(err, Op::kFind, false);
  for (const std::string& host : names) {
    if (NotDosSpellable(host)) continue;
    const std::string name = HostToDos(host);
    if (!Matches(loc.last, host, name)) continue;
    FindEntry entry;
    if (entry_of(host, name, entry)) found.push_back(std::move(entry));
  }
  // Byte order (std::string compares as unsigned char), so runs are repeatable.
  std::sort(found.begin(), found.end(), [](const FindEntry& a, const FindEntry& b) { return a.name < b.name; });
  return found.empty() ? dos::kNoMoreFiles : dos::kOk;
}

int LinuxFileSystem::ForEachName(std::string_view pattern, const std::function<void(std::string_view)>& take) {
  Location loc;
  if (failed_name_ == pattern) failed_name_.clear();
  // Where it stopped is kept as for Find: a path flipped back by the time
  // the Linux line is written would show no reason.
  if (int rc = names_.Locate(pattern, false, loc)) {
    NoteStop(pattern);
    return rc;
  }
  if (loc.last.empty()) return dos::kNoMoreFiles;
  std::vector<std::string> names;
  if (int err = ListDirectory(*loc.directory, names)) {
    NoteFailure(pattern, loc.dir, std::strerror(err));
    return DosError(err, Op::kFind, false);
  }
  // Straight from the directory: in one of thousands of stored messages
  // every name is looked at, so a plain ASCII name is taken as it is.
  bool any = false;
  for (const std::string& host : names) {
    if (host.find_first_of("*?") != std::string::npos) continue;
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
  return any ? dos::kOk : dos::kNoMoreFiles;
}

std::unique_ptr<NameWatch> LinuxFileSystem::WatchNames(std::string_view pattern) {
  Location loc;
  if (names_.Locate(pattern, false, loc) != dos::kOk || loc.last.empty()) return nullptr;
  // A stored message is made through the held output directory after its
  // path was looked at (Locate for writing): that look, moments old, is the
  // watch's look at the path after the link.
  constexpr std::int64_t kMomentNs = 100'000'000;
  const std::string dir = loc.dir;
  return WatchHostNames(loc.dir, loc.last, calls_, [this, dir](dev_t device, ino_t inode) {
    return names_.ProvedWithin(dir, static_cast<std::uint64_t>(device), static_cast<std::uint64_t>(inode), kMomentNs);
  });
}

std::int64_t LinuxFileSystem::FreeSpace() {
  struct statvfs s {};
  // A file system that reports no size at all (0 blocks: some FUSE clients)
  // tells nothing of its free space either.
  if (calls_.statvfs(".", &s) != 0 || s.f_blocks == 0) return -1;
  const auto cap = static_cast<std::uint64_t>(kFreeSpaceCap);
  const std::uint64_t unit = s.f_frsize != 0 ? s.f_frsize : s.f_bsize;
  const std::uint64_t blocks = s.f_bavail;
  if (unit != 0 && blocks > cap / unit) return kFreeSpaceCap;
  return static_cast<std::int64_t>(std::min(blocks * unit, cap));
}

std::string LinuxFileSystem::CurrentDirectory() {
  std::optional<std::string> cwd = HostCurrentDirectory(calls_);
  if (!cwd) return "C:\\";
  if (!InsideMapping(calls_, *cwd, Drives().at('C'))) return "C:\\";  // its root is all DOS can say
  const std::string root = Canonical(calls_, Drives().at('C'));
  const std::string_view relative = root == "/" ? std::string_view(*cwd) : std::string_view(*cwd).substr(root.size());
  std::vector<std::string> components;
  for (const std::string& host : SplitHost(relative)) components.push_back(HostToDos(host));
  return dos_path::UpperAscii(dos_path::Compose('C', components));
}

char LinuxFileSystem::UnmappedDrive(std::string_view name) const {
  const dos_path::ParsedPath p = dos_path::Parse(name);
  const char drive = p.drive != 0 ? p.drive : 'C';
  return Drives().find(drive) == Drives().end() ? drive : 0;
}

HostPath LinuxFileSystem::HostPathOf(std::string_view name, bool for_writing) {
  HostPath out;
  if ((out.unmapped_drive = UnmappedDrive(name)) != 0) return out;
  // The failure of the name, or of a file in the directory it names.
  if (!failed_name_.empty() && (failed_name_ == name || failed_dir_ == name)) return failed_where_;
  Look(name, for_writing, out);
  // A walk or an open that failed for want of descriptors shows no reason
  // a later look can see (the name is there, or looks missing where the
  // walk could not go on): the process's own limit is then the reason.
  if (out.reason.empty() || out.reason == std::strerror(ENOENT)) {
    const int probe = calls_.openat(AT_FDCWD, "/", O_PATH | O_CLOEXEC, 0);
    if (probe == -1 && (errno == EMFILE || errno == ENFILE)) out.reason = std::strerror(errno);
    if (probe != -1) calls_.close(probe);
  }
  return out;
}

void LinuxFileSystem::GiveOwner(int fd, const std::string& dir, std::uint32_t uid, std::uint32_t gid) {
  // Where the file system fixes the owner itself (vfat, CIFS) the owner is
  // what the mount says, and so is a refusal's: the file is made all the
  // same, and the refusal told once.
  if (calls_.fchown(fd, static_cast<uid_t>(uid), static_cast<gid_t>(gid)) == 0 || !owner_refused_.empty()) return;
  owner_refused_ = dir + ": " + std::strerror(errno);
}

std::string LinuxFileSystem::TakeOwnerRefusal() {
  if (owner_refusal_told_ || owner_refused_.empty()) return {};
  owner_refusal_told_ = true;
  return owner_refused_;
}

HostPath LinuxFileSystem::LookBeforeUse(std::string_view name, bool for_writing) {
  HostPath out;
  if ((out.unmapped_drive = UnmappedDrive(name)) == 0) Look(name, for_writing, out);
  return out;
}

void LinuxFileSystem::NoteFailure(std::string_view name, std::string path, std::string reason) {
  failed_name_ = name;
  const std::size_t cut = name.find_last_of("\\:");
  failed_dir_ = cut == std::string_view::npos ? std::string() : std::string(name.substr(0, cut + 1));
  failed_where_ = HostPath{};
  failed_where_.path = std::move(path);
  failed_where_.reason = std::move(reason);
}

void LinuxFileSystem::NoteStop(std::string_view name) {
  const Location& stop = names_.LastStop();
  if (stop.refusal.Refused()) NoteFailure(name, stop.refusal.path, stop.refusal.why);
  else if (stop.stop_errno != 0 && !stop.stop_path.empty())
    NoteFailure(name, stop.stop_path, std::strerror(stop.stop_errno));
}

void LinuxFileSystem::Look(std::string_view name, bool for_writing, HostPath& out) {
  // The walk that opens the file, so that the line names what was (or would
  // have been) opened.
  Location loc;
  if (names_.Locate(name, false, loc) != dos::kOk) {
    if (loc.refusal.Refused()) {
      out.path = loc.refusal.path;
      out.reason = loc.refusal.why;
    } else {
      out.path = loc.stop_path;
      out.reason = std::strerror(loc.stop_errno != 0 ? loc.stop_errno : EIO);
    }
    return;
  }
  const int dirfd = loc.fd();
  std::string entry = ".";  // the name in the directory; "." for the directory itself
  bool exists = true;
  out.path = loc.dir;
  if (!loc.last.empty()) {
    ResolvedFile file;
    if (names_.ResolveFile(name, file) != dos::kOk) {
      out.reason = std::strerror(calls_.faccessat(dirfd, ".", R_OK | X_OK, 0) != 0 ? errno : EIO);
      return;
    }
    exists = file.Exists();
    entry = file.Name();
    out.path = file.Path();
  }
  struct stat lst {};
  // The directory itself was proved by the walk: only a file is looked at.
  const bool found =
      exists && (loc.last.empty() ? (lst = loc.directory->st, true)
                                  : calls_.fstatat(dirfd, entry.c_str(), &lst, AT_SYMLINK_NOFOLLOW) == 0);
  if (for_writing) {
    // The rules of Open for a writable descriptor.
    if (found && !loc.last.empty()) {
      if (host_links::Refusal r = host_links::OwnFileRefusal(out.path, lst); r.Refused()) {
        out.reason = r.why;
        return;
      }
    }
    if (calls_.faccessat(dirfd, exists ? entry.c_str() : ".", W_OK, 0) != 0) {
      out.reason = std::strerror(errno);
    } else if (struct statfs fs{}; calls_.fstatfs(dirfd, &fs) == 0) {
      // Its kind is kept, as KindOf keeps it: the FUSE look then asks no more.
      RememberKind(static_cast<std::uint64_t>(loc.directory->st.st_dev), static_cast<std::int64_t>(fs.f_type));
      // (A file system of no size at all tells nothing of its free space.)
      if (fs.f_blocks != 0 && fs.f_bavail == 0) out.reason = std::strerror(ENOSPC);
    }
    return;
  }
  if (!found) {
    out.reason = std::strerror(exists ? errno : ENOENT);
    return;
  }
  // The open of a read, the links rule with it.
  int fd = -1;
  struct stat st {};
  host_links::Refusal refusal;
  if (int err = host_walk::OpenInDirectory(*loc.directory, entry, O_RDONLY | O_NONBLOCK, false, fd, st, refusal)) {
    out.reason = refusal.Refused() ? refusal.why : std::strerror(err);
    return;
  }
  calls_.close(fd);
  if (S_ISDIR(st.st_mode)) out.reason = std::strerror(EISDIR);
}

bool LinuxFileSystem::OwnerOf(std::string_view dir, std::uint32_t& uid, std::uint32_t& gid) {
  uid = gid = 0;
  Location loc;
  // A checked walk proves the directory: its owner is the one it saw.
  if (names_.Locate(dir, true, loc) != dos::kOk || !loc.proved) return false;
  uid = loc.uid;
  gid = loc.gid;
  return true;
}

std::int64_t LinuxFileSystem::KindOf(std::uint64_t device, int fd) {
  // One device, one file system: asked once a run for each.
  if (auto it = kinds_.find(device); it != kinds_.end()) return it->second;
  struct statfs fs {};
  const std::int64_t kind = calls_.fstatfs(fd, &fs) == 0 ? static_cast<std::int64_t>(fs.f_type) : -1;
  RememberKind(device, kind);
  return kind;
}

void LinuxFileSystem::RememberKind(std::uint64_t device, std::int64_t kind) {
  constexpr std::size_t kDevicesKept = 16;
  if (kinds_.size() >= kDevicesKept && kinds_.find(device) == kinds_.end()) kinds_.clear();
  kinds_[device] = kind;
}

std::int64_t LinuxFileSystem::KindOfDirectory(std::string_view dir) {
  Location loc;
  if (names_.Locate(dir, true, loc, true) != dos::kOk || !loc.directory) return -1;
  return KindOf(static_cast<std::uint64_t>(loc.directory->st.st_dev), loc.fd());
}

bool LinuxFileSystem::OnFuseMount(std::string_view dir) {
  constexpr std::int64_t kFuseMagic = 0x65735546;
  return KindOfDirectory(dir) == kFuseMagic;
}

bool LinuxFileSystem::LocksMayStayHere(std::string_view dir) { return !NoticesEveryChange(KindOfDirectory(dir)); }

bool LinuxFileSystem::SizeMayBeStale(Handle handle) {
  const OpenFile* file = Entry(handle);
  return file == nullptr || file->size_may_be_stale;
}

}  // namespace gleaner::platform
