#include "platform/linux_name_watch.h"

#include <fcntl.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/vfs.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <vector>

#include "platform/linux_names.h"

namespace gleaner::platform {

namespace {

// Names that come, go or change their attributes (a chmod that hides a
// file), and the directory itself removed or moved away.
constexpr std::uint32_t kEvents =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

class LinuxNameWatch final : public NameWatch {
 public:
  LinuxNameWatch(const LinuxCalls& calls, int fd, std::string pattern, std::string host_dir, const struct stat& held,
                 ProvedNow proved_now)
      : calls_(calls),
        fd_(fd),
        pattern_(std::move(pattern)),
        host_dir_(std::move(host_dir)),
        device_(held.st_dev),
        inode_(held.st_ino),
        proved_now_(std::move(proved_now)) {}
  ~LinuxNameWatch() override { calls_.close(fd_); }
  LinuxNameWatch(const LinuxNameWatch&) = delete;
  LinuxNameWatch& operator=(const LinuxNameWatch&) = delete;

  void Expect(std::string_view name) override { expected_.emplace_back(name); }

  bool Unchanged() override {
    bool unchanged = !lost_;
    // Every notice so far, without waiting: the queue is drained whole, so
    // that the next call starts from now.
    alignas(inotify_event) std::array<char, 65536> buffer{};
    // A read hands over every notice queued that fits: one that leaves room
    // for another notice emptied the queue, so no second read is needed.
    constexpr std::size_t kLargestNotice = sizeof(inotify_event) + NAME_MAX + 1;
    for (;;) {
      const ssize_t n = Retrying([&] { return calls_.read(fd_, buffer.data(), buffer.size()); });
      if (n <= 0) {
        if (n < 0 && errno != EAGAIN) lost_ = true;  // cannot say: no longer a proof
        break;
      }
      const bool drained = static_cast<std::size_t>(n) + kLargestNotice <= buffer.size();
      for (ssize_t at = 0; at < n;) {
        inotify_event event{};
        std::memcpy(&event, buffer.data() + at, sizeof event);
        const char* name = buffer.data() + at + sizeof event;
        at += static_cast<ssize_t>(sizeof event + event.len);
        if ((event.mask & (IN_Q_OVERFLOW | IN_IGNORED | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) != 0) {
          // Notices lost, or the directory gone: nothing is certain now.
          if ((event.mask & IN_Q_OVERFLOW) == 0) lost_ = true;
          unchanged = false;
          continue;
        }
        if (event.len == 0) continue;
        const std::string_view host(name, strnlen(name, event.len));
        if (!host_names::Matches(pattern_, host, host_names::HostToDos(host))) continue;
        if (Ours(event.mask, host)) continue;
        unchanged = false;
      }
      if (drained) break;
    }
    // The notices are those of the directory watched; the run goes by its
    // path. Where the path leads elsewhere now (it or a directory above it
    // renamed, a link changed, a file system mounted over it), nothing
    // about the directory there is known, then or later.
    if (unchanged && !lost_ && !StillAtPath()) lost_ = true;
    return unchanged && !lost_;
  }

 private:
  // A name this program linked just now: its coming is no change by
  // others. Anything else about it is (a link itself sends no attribute
  // notice with a name).
  bool Ours(std::uint32_t mask, std::string_view host) {
    if ((mask & (IN_CREATE | IN_MOVED_TO)) == 0) return false;
    const auto it = std::find(expected_.begin(), expected_.end(), host);
    if (it == expected_.end()) return false;
    expected_.erase(it);
    return true;
  }

  bool StillAtPath() const {
    // Right after a file was made there through the held directory, whose
    // path was looked at for it: the same look serves.
    if (proved_now_ && proved_now_(device_, inode_)) return true;
    struct stat st {};
    return calls_.stat(host_dir_.c_str(), &st) == 0 && st.st_dev == device_ && st.st_ino == inode_;
  }

  const LinuxCalls& calls_;
  int fd_;
  std::string pattern_;
  std::string host_dir_;
  dev_t device_;  // the directory watched
  ino_t inode_;
  ProvedNow proved_now_;
  bool lost_ = false;
  std::vector<std::string> expected_;  // linked by us, notice not seen yet
};

// Where no notice reaches this machine (network and FUSE file systems: a
// name another machine makes sends none here), the directory's change stamp
// and size, read fresh from the server, stand in for the notices. This
// program's own changes there (its temporary made, its link, the
// temporary's name removed) move the stamp too, so the stamp is read just
// before and just after them: the same stamp just before as just after the
// last one proves that nobody else changed a name in between. A stamp of
// whole seconds proves nothing until it is older than the margin, since a
// second change within its second leaves it as it was; a failed read
// proves nothing.
class StampWatch final : public NameWatch {
 public:
  StampWatch(const LinuxCalls& calls, std::string host_dir) : calls_(calls), host_dir_(std::move(host_dir)) {
    valid_ = Read(last_);
  }

  void Expect(std::string_view) override { ++pending_; }

  bool LooksAtEachNumber() const override { return true; }

  bool Linking() override {
    Stamp now;
    clean_ = !own_ && valid_ && Read(now) && now == last_ && Proves(last_);
    own_ = true;  // the link is a change of ours
    return clean_;
  }

  void OwnChangesDone() override {
    valid_ = Read(last_);
    own_ = false;
  }

  bool Unchanged() override {
    if (pending_ > 0) {
      // Right after a link of ours: what stood just before it is all that is
      // known; the stamp is read again once this program's changes are done.
      pending_ = 0;
      const bool clean = clean_;
      clean_ = false;
      return clean;
    }
    Stamp now;
    const bool read = Read(now);
    const bool same = !own_ && valid_ && read && now == last_ && Proves(last_);
    valid_ = read;
    own_ = false;
    last_ = now;
    return same;
  }

 private:
  struct Stamp {
    std::uint64_t device = 0, inode = 0, size = 0;
    std::int64_t seconds = 0;
    std::uint32_t nanoseconds = 0;
    std::int64_t read_at = 0;  // the wall clock's seconds when it was read
    bool operator==(const Stamp& o) const {
      return device == o.device && inode == o.inode && size == o.size && seconds == o.seconds &&
             nanoseconds == o.nanoseconds;
    }
  };

  bool Read(Stamp& stamp) const {
    struct statx stx {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_INO | STATX_SIZE | STATX_MTIME;
    if (calls_.statx(AT_FDCWD, host_dir_.c_str(), AT_STATX_FORCE_SYNC, kWanted, &stx) != 0 ||
        (stx.stx_mask & kWanted) != kWanted || !S_ISDIR(stx.stx_mode))
      return false;
    stamp.device = makedev(stx.stx_dev_major, stx.stx_dev_minor);
    stamp.inode = stx.stx_ino;
    stamp.size = stx.stx_size;
    stamp.seconds = stx.stx_mtime.tv_sec;
    stamp.nanoseconds = stx.stx_mtime.tv_nsec;
    stamp.read_at = NowNs(calls_, CLOCK_REALTIME) / 1'000'000'000;
    return true;
  }

  // A stamp with a fraction of a second moves with every change; one of
  // whole seconds only once a change falls into a later second.
  static bool Proves(const Stamp& stamp) {
    constexpr std::int64_t kWholeSecondsMargin = 3;  // as the kept listings take it
    return stamp.nanoseconds != 0 || stamp.seconds < stamp.read_at - kWholeSecondsMargin;
  }

  const LinuxCalls& calls_;
  std::string host_dir_;
  Stamp last_;
  bool valid_ = false;  // `last_` was read
  bool own_ = false;    // a change of ours since `last_` was read
  bool clean_ = false;  // unchanged just before this program's link
  int pending_ = 0;     // links of ours not yet looked at
};

}  // namespace

bool NoticesEveryChange(std::int64_t type) {
  // From linux/magic.h: the disk and memory file systems of one machine.
  constexpr std::int64_t kLocal[] = {
      0xEF53,      // ext2, ext3, ext4
      0x58465342,  // xfs
      0x9123683E,  // btrfs
      0x01021994,  // tmpfs
      0x858458F6,  // ramfs
      0xF2F52010,  // f2fs
      0x3153464A,  // jfs
      0x52654973,  // reiserfs
      0x4D44,      // vfat, msdos
      0x2011BAB0,  // exfat
      0x5346544E,  // ntfs
      0x7366746E,  // ntfs3
      0x482B,      // hfsplus
      0x2FC12FC1,  // zfs
      0xCA451A4E,  // bcachefs
      0x3434,      // nilfs2
  };
  return std::find(std::begin(kLocal), std::end(kLocal), type) != std::end(kLocal);
}

std::unique_ptr<NameWatch> WatchHostNames(const std::string& host_dir, std::string_view pattern,
                                          const LinuxCalls& calls, ProvedNow proved_now) {
  struct statfs fs {};
  if (calls.statfs(host_dir.c_str(), &fs) != 0) return nullptr;
  if (!NoticesEveryChange(static_cast<std::int64_t>(fs.f_type))) return std::make_unique<StampWatch>(calls, host_dir);
  // The directory's identity before and after the watch is set: the same
  // both times, the watch is on the directory the path led to.
  struct stat before {};
  if (calls.stat(host_dir.c_str(), &before) != 0) return nullptr;
  const int fd = calls.inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd == -1) return nullptr;
  struct stat after {};
  if (calls.inotify_add_watch(fd, host_dir.c_str(), kEvents) == -1 || calls.stat(host_dir.c_str(), &after) != 0 ||
      after.st_dev != before.st_dev || after.st_ino != before.st_ino) {
    calls.close(fd);
    return nullptr;
  }
  return std::make_unique<LinuxNameWatch>(calls, fd, std::string(pattern), host_dir, after, std::move(proved_now));
}

}  // namespace gleaner::platform
