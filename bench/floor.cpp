// The floors: the system calls a run over an EzyCom installation cannot do
// without, and nothing else. A floor reads a plan that the benchmark worked
// out beforehand (which fast-index records are picks, which picks are
// exported), so it carries no screen, no name keys, no register index and
// no path resolution: every file is opened by its exact host name. Every
// read is positioned (pread): a seek and a read are one call.
//
//   gleaner-floor PLAN               the contract floor: the fast index one
//                                    record at a time, fstat and pread each
//   gleaner-floor --read-ahead PLAN  the read-ahead floor: the fast index in
//                                    64 KiB blocks, fstat and pread per
//                                    block, the block dropped after a pick
//
// Either with, in any order before PLAN:
//   --cached-numbering  the output directory searched once, at the first
//                       export; then one number up per stored message (a
//                       name taken meanwhile moves it on, as in gleaner)
//   --stamp-numbering   as --cached-numbering, where no change notice comes
//                       (a file server): the output directory's change
//                       stamp read from the server (statx with
//                       AT_STATX_FORCE_SYNC) after each link (and the
//                       temporary's removal) and again before the next
//                       number; the same stamp keeps the number, any other
//                       means a search
//   --real-lookups      the register's records kept in a sorted array, each
//                       pick's header checksum looked up in it (and in this
//                       run's new ones) instead of the plan's word; the new
//                       checksums are what the commit appends
//   --run-start         the start and end every run must make besides: the
//                       local time for the log line (the time zone read) and
//                       the line written; the signal handlers (SIGINT and
//                       SIGPIPE ignored, SIGTERM and SIGHUP caught); the
//                       task's CONFIG.1 in the system directory, CONFIG.EZY
//                       and SETUP.VX in the current directory looked for,
//                       each missing one in every spelling through one
//                       listing of its directory (getdents64, no fstat); at
//                       the end the screen and the summary line written
//   --as-run            the floor that pays what a run pays (the floor of
//                       the system-call targets; implies --read-ahead,
//                       --cached-numbering, --real-lookups, --run-start):
//                       every directory it uses held open once, through no
//                       symbolic link (openat2, RESOLVE_NO_SYMLINKS) and
//                       looked at (fstat): the links rule; its files opened
//                       relative to it (O_NOFOLLOW), with no stat before;
//                       the configuration names looked for through the held
//                       descriptors; the register opened first, created
//                       only where missing and its new name made durable
//                       (fsync of its directory), and under its lock checked
//                       to be the ordinary file still so named; the output
//                       directory's file system asked once (fstatfs) and the
//                       directory watched (inotify); per export the header
//                       read once, then the text, and the stored message as
//                       a run writes it (stored header, AREA line, text: the
//                       same bytes) in one pwrite to an unnamed file
//                       (O_TMPFILE), fsync, linked to its number (linkat),
//                       the change notices read (no other writer's name came
//                       meanwhile, else the next number is searched for)
//
// What all do otherwise, in order. "Shared" is how an EzyCom file is opened beside
// live nodes: opened, its directory's flock taken, two share slots above
// 4 GiB tested and two taken, the flock let go; every read of such a file
// is one lock test of its bytes and the pread.
//   start      statvfs of the current directory; per configuration file a
//              stat (it must exist), shared open, read, close
//   register   created when missing; opened read-write with an exclusive
//              lock, held to the end; fstat, block reads
//   fast index shared open; reads as above
//   per pick   MESSAGES.EZY shared open, read, close; a stat of the header
//              file and of the text file (their existence); both shared
//              opens; read of the header
//   per export the output directory searched (opendir, readdir to the end,
//              closedir) and the highest *.MSG stat'ed (an ordinary file?);
//              the header read again, the text read; a new temporary file
//              created, two writes (stored header, body), fsync, close,
//              link to N.MSG, unlink of the temporary name; its list line
//              written; then a commit when 100 ms have passed since the
//              last one
//   per pick   both board files closed
//   commit     fsync of the output directory, the pending entries appended
//              to the register, fsync of the register
//   end        the fast index closed; a commit of what is pending; the
//              register closed
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ezycom/message.h"
#include "ezycom/records.h"
#include "fido/stored_header.h"
#include "support/crc32.h"
#include "support/le.h"

namespace {

struct Pick {
  std::uint32_t record = 0;
  std::uint32_t board = 0;
  std::uint32_t message = 0;
  bool exported = false;
  std::uint32_t read_bytes = 0;
  std::uint32_t text_offset = 0;
  std::uint32_t body_bytes = 0;
};

struct Plan {
  std::string system_dir, msgbase_dir, out_dir, register_path, config_path, constant_path;
  std::vector<Pick> picks;
  std::size_t attr_offset = 0;  // the header's attribute byte and its received bit
  unsigned received_bit = 0;
};

constexpr std::size_t kRecord = 8;
constexpr std::size_t kAreaRecord = 272;
constexpr std::size_t kHeader = 186;
constexpr std::size_t kStoredHeader = 190;
constexpr std::size_t kRegisterBlock = 16384 * 4;

[[noreturn]] void Fail(const std::string& what) {
  std::fprintf(stderr, "gleaner-floor: %s: %s\n", what.c_str(), std::strerror(errno));
  std::exit(3);
}

Plan ReadPlan(const char* file) {
  std::ifstream in(file);
  if (!in) Fail(std::string("cannot read ") + file);
  Plan plan;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream f(line);
    std::string key;
    f >> key;
    auto rest = [&] {
      std::string v;
      std::getline(f >> std::ws, v);
      return v;
    };
    if (key == "system") plan.system_dir = rest();
    else if (key == "msgbase") plan.msgbase_dir = rest();
    else if (key == "out") plan.out_dir = rest();
    else if (key == "register") plan.register_path = rest();
    else if (key == "config") plan.config_path = rest();
    else if (key == "constant") plan.constant_path = rest();
    else if (key == "received") f >> plan.attr_offset >> plan.received_bit;
    else if (key == "pick") {
      Pick p;
      int exported = 0;
      f >> p.record >> p.board >> p.message >> exported >> p.read_bytes >> p.text_offset >> p.body_bytes;
      p.exported = exported != 0;
      plan.picks.push_back(p);
    }
  }
  return plan;
}

// The register: one exclusive lock over the whole file.
int OpenLocked(const std::string& path, int flags, short lock) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd == -1) Fail("open " + path);
  struct flock fl {};
  fl.l_type = lock;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) Fail("lock " + path);
  return fd;
}

// F_OFD_GETLK (a write lock) or F_OFD_SETLK (a shared one) of `length` bytes from `start`.
bool LockCall(int fd, int cmd, off_t start, off_t length) {
  struct flock fl {};
  fl.l_type = cmd == F_OFD_GETLK ? F_WRLCK : F_RDLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = length;
  return fcntl(fd, cmd, &fl) == 0 && (cmd != F_OFD_GETLK || fl.l_type == F_UNLCK);
}

// The directories a run holds, by host path, each opened once. As a run
// holds them (--as-run): opened through no symbolic link (openat2 with
// RESOLVE_NO_SYMLINKS, the links rule) and looked at once (fstat: a
// directory, and whose), their files opened relative to them, following no
// link. Otherwise each file is opened by its whole name.
class Directories {
 public:
  explicit Directories(bool as_run) : as_run_(as_run) {}
  Directories(const Directories&) = delete;
  Directories& operator=(const Directories&) = delete;
  ~Directories() {
    for (const auto& d : dirs_) close(d.second);
  }
  bool AsRun() const { return as_run_; }
  int Held(const std::string& dir) {
    auto it = std::find_if(dirs_.begin(), dirs_.end(), [&](const auto& d) { return d.first == dir; });
    if (it != dirs_.end()) return it->second;
    int fd = -1;
    if (as_run_) {
      open_how how{};
      how.flags = O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC;
      how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
      fd = static_cast<int>(syscall(SYS_openat2, AT_FDCWD, dir.c_str(), &how, sizeof how));
      struct stat st {};
      if (fd == -1 || fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) Fail("open " + dir);
    } else {
      fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      if (fd == -1) Fail("open " + dir);
    }
    dirs_.emplace_back(dir, fd);
    return fd;
  }
  // A file by its host path: relative to its held directory (--as-run), or by name.
  int OpenFile(const std::string& path, int flags) {
    const std::size_t slash = path.rfind('/');
    const int fd = as_run_
                       ? openat(Held(path.substr(0, slash)), path.c_str() + slash + 1, flags | O_NOFOLLOW | O_CLOEXEC)
                       : open(path.c_str(), flags | O_CLOEXEC);
    if (fd == -1) Fail("open " + path);
    return fd;
  }

 private:
  bool as_run_;
  std::vector<std::pair<std::string, int>> dirs_;
};

// An EzyCom file, opened for reading with deny-none sharing as nodes in
// dosemu2 and behind Samba see it: no lock on a byte a DOS program can
// address; under the flock of its directory (a descriptor kept per
// directory), the compatibility and deny-read slots above 4 GiB tested,
// the sharing-mode and read slots taken.
int OpenShared(Directories& dirs, const std::string& path, int flags) {
  const int fd = dirs.OpenFile(path, flags | O_NONBLOCK);
  const std::string dir = path.substr(0, path.rfind('/'));
  const int dir_fd = dirs.Held(dir);
  constexpr off_t kSlots = off_t{1} << 32;
  if (flock(dir_fd, LOCK_EX | LOCK_NB) != 0) Fail("flock " + dir);
  if (!LockCall(fd, F_OFD_GETLK, kSlots + 0, 1) || !LockCall(fd, F_OFD_GETLK, kSlots + 2, 1) ||
      !LockCall(fd, F_OFD_SETLK, kSlots + 1, 1) || !LockCall(fd, F_OFD_SETLK, kSlots + 4, 1))
    Fail("share " + path);
  flock(dir_fd, LOCK_UN);
  return fd;
}

// The number of bytes read.
std::size_t ReadAt(int fd, off_t at, void* buffer, std::size_t count, const char* what) {
  const ssize_t n = pread(fd, buffer, count, at);
  if (n < 0) Fail(std::string("pread ") + what);
  return static_cast<std::size_t>(n);
}

// A read of an EzyCom file: its bytes tested first for a node's lock.
std::size_t ReadShared(int fd, off_t at, void* buffer, std::size_t count, const char* what) {
  if (!LockCall(fd, F_OFD_GETLK, at, static_cast<off_t>(count))) Fail(std::string("locked ") + what);
  return ReadAt(fd, at, buffer, count, what);
}

void MustExist(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) Fail("stat " + path);
}

void ReadFirstRecord(Directories& dirs, const std::string& path, std::size_t size) {
  if (!dirs.AsRun()) MustExist(path);  // as a run: the open says it
  std::vector<char> record(size);
  const int fd = OpenShared(dirs, path, O_RDONLY);
  ReadShared(fd, 0, record.data(), size, path.c_str());
  close(fd);
}

// Reads the whole register in blocks, as the load does; its size in bytes.
// With `entries`, its records go there, sorted.
off_t ReadRegister(int fd, std::vector<char>& block, std::vector<std::uint32_t>* entries) {
  struct stat st {};
  if (fstat(fd, &st) != 0) Fail("fstat register");
  if (entries != nullptr) entries->reserve(static_cast<std::size_t>(st.st_size / 4));
  for (off_t at = 0; at < st.st_size;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(st.st_size - at, static_cast<off_t>(block.size())));
    const std::size_t n = ReadAt(fd, at, block.data(), want, "register");
    if (n == 0) Fail("read register");
    if (entries != nullptr)
      for (std::size_t i = 0; i + 4 <= n; i += 4) {
        const auto* b = reinterpret_cast<const unsigned char*>(block.data() + i);
        entries->push_back(b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24));
      }
    at += static_cast<off_t>(n);
  }
  if (entries != nullptr) std::sort(entries->begin(), entries->end());
  return st.st_size;
}

std::uint32_t HeaderChecksum(const char* header) {
  std::uint32_t reg = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < kHeader; ++i) reg = gleaner::Crc32Update(static_cast<std::uint8_t>(header[i]), reg);
  return reg;
}

// The durability steps of a group commit: the names linked since the last
// commit made durable, then their register entries appended and flushed.
struct Committer {
  int dir = -1;
  int reg = -1;
  off_t reg_end = 0;
  std::uint32_t pending = 0;
  std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();

  std::vector<std::uint32_t> checksums;  // the pending entries, when they are known

  void Commit() {
    if (pending == 0) return;
    if (fsync(dir) != 0) Fail("fsync output directory");
    std::vector<char> added(static_cast<std::size_t>(pending) * 4, 0x5A);
    for (std::size_t i = 0; i < checksums.size() && i < pending; ++i)
      for (std::size_t k = 0; k < 4; ++k) added[4 * i + k] = static_cast<char>(checksums[i] >> (8 * k));
    checksums.clear();
    for (std::size_t at = 0; at < added.size(); at += kRegisterBlock) {
      const std::size_t count = std::min(kRegisterBlock, added.size() - at);
      if (pwrite(reg, added.data() + at, count, reg_end) != static_cast<ssize_t>(count)) Fail("write register");
      reg_end += static_cast<off_t>(count);
    }
    if (fsync(reg) != 0) Fail("fsync register");
    pending = 0;
    last = std::chrono::steady_clock::now();
  }
  // After a stored message got its final name.
  void Linked() {
    ++pending;
    if (std::chrono::steady_clock::now() - last >= std::chrono::milliseconds(100)) Commit();
  }
};

// The fast index as gleaner's scan reads it: `block` records at a time from
// the record in hand on, the size taken afresh when the block is used up or
// dropped. With a block of one record this is the record-by-record scan.
class IndexReader {
 public:
  IndexReader(int fd, std::size_t block) : fd_(fd), buffer_(block * kRecord) {}
  // Record n, or null at the end.
  const char* Record(std::uint64_t n) {
    if (n < first_ || n - first_ >= count_) {
      struct stat st {};
      if (fstat(fd_, &st) != 0) Fail("fstat MSGFAST.BBS");
      const std::uint64_t size = static_cast<std::uint64_t>(st.st_size) / kRecord;
      if (size <= n) return nullptr;
      const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(size - n, buffer_.size() / kRecord));
      const std::size_t got =
          ReadShared(fd_, static_cast<off_t>(n * kRecord), buffer_.data(), want * kRecord, "MSGFAST.BBS") / kRecord;
      if (got == 0) Fail("short read MSGFAST.BBS");
      first_ = n;
      count_ = got;
    }
    return buffer_.data() + (n - first_) * kRecord;
  }
  void Drop() { count_ = 0; }

 private:
  int fd_;
  std::vector<char> buffer_;
  std::uint64_t first_ = 0, count_ = 0;
};

std::string BoardFile(const Plan& plan, std::uint32_t board, char kind) {
  char name[64];
  std::snprintf(name, sizeof name, "/AREA%u/M%c%05u.BBS", (board - 1) / 100 + 1, kind, board);
  return plan.msgbase_dir + name;
}

// The names of `dir` (one listing: open, getdents64 to the end, close; as a
// run, its held descriptor read again from the start).
std::vector<std::string> ListNames(Directories& dirs, const std::string& dir) {
  std::vector<std::string> names;
  const int fd = dirs.AsRun() ? dirs.Held(dir) : open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd == -1) return names;
  if (dirs.AsRun() && lseek(fd, 0, SEEK_SET) != 0) Fail("lseek " + dir);
  std::vector<char> buffer(32 * 1024);
  for (;;) {
    const ssize_t n = getdents64(fd, buffer.data(), buffer.size());
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      std::uint16_t length = 0;
      std::memcpy(&length, buffer.data() + at + 16, sizeof length);
      names.emplace_back(buffer.data() + at + 19);
      at += length;
    }
  }
  if (!dirs.AsRun()) close(fd);
  return names;
}

// A *.MSG name's number, or 0.
long MsgNumber(const char* n) {
  const std::size_t len = std::strlen(n);
  if (n[0] == '.' || len < 5 || strcasecmp(n + len - 4, ".MSG") != 0) return 0;
  char* end = nullptr;
  const long v = std::strtol(n, &end, 10);
  return end == n + len - 4 ? v : 0;
}

// The output directory's highest ordinary *.MSG number (at least 1). As a
// run, through its held descriptor, read again from the start.
long HighestMsg(Directories& dirs, const std::string& dir) {
  long highest = 0;
  std::string best;
  auto consider = [&](const char* n) {
    const long v = MsgNumber(n);
    if (v > highest) {
      highest = v;
      best = n;
    }
  };
  struct stat st {};
  if (dirs.AsRun()) {
    for (const std::string& n : ListNames(dirs, dir)) consider(n.c_str());
    if (!best.empty() && fstatat(dirs.Held(dir), best.c_str(), &st, 0) != 0) Fail("stat " + best);
    return highest < 1 ? 1 : highest;
  }
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) Fail("opendir " + dir);
  while (dirent* e = readdir(d)) consider(e->d_name);
  if (!best.empty() && fstatat(dirfd(d), best.c_str(), &st, 0) != 0) Fail("stat " + best);
  closedir(d);
  return highest < 1 ? 1 : highest;
}

// The directory's change stamp, size and identity as the server has them now.
std::string Stamp(const std::string& dir) {
  struct statx stx {};
  if (statx(AT_FDCWD, dir.c_str(), AT_STATX_FORCE_SYNC, STATX_INO | STATX_SIZE | STATX_MTIME, &stx) != 0)
    Fail("statx " + dir);
  char text[128];
  std::snprintf(text, sizeof text, "%u:%u:%llu:%llu:%lld.%u", stx.stx_dev_major, stx.stx_dev_minor,
                static_cast<unsigned long long>(stx.stx_ino), static_cast<unsigned long long>(stx.stx_size),
                static_cast<long long>(stx.stx_mtime.tv_sec), stx.stx_mtime.tv_nsec);
  return text;
}

}  // namespace

volatile std::sig_atomic_t stop_signal = 0;
void NoteStop(int signal_number) { stop_signal = signal_number; }

// `name` in `dir` in any spelling: a stat of it as spelled, else the
// directory's listing (read once per directory) searched without regard to case.
bool LookFor(Directories& dirs, const std::string& dir, const std::string& name,
             std::vector<std::pair<std::string, std::vector<std::string>>>& listed) {
  struct stat st {};
  if (dirs.AsRun() ? fstatat(dirs.Held(dir), name.c_str(), &st, 0) == 0 : stat((dir + "/" + name).c_str(), &st) == 0)
    return true;
  auto it = std::find_if(listed.begin(), listed.end(), [&](const auto& l) { return l.first == dir; });
  if (it == listed.end()) it = listed.insert(listed.end(), {dir, ListNames(dirs, dir)});
  return std::any_of(it->second.begin(), it->second.end(), [&](const std::string& n) {
    return n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
             return std::toupper(static_cast<unsigned char>(a)) == std::toupper(static_cast<unsigned char>(b));
           });
  });
}

void LogLine(const char* what) {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char line[128];
  const int n = std::snprintf(line, sizeof line, "gleaner: %04d-%02d-%02d %02d:%02d:%02d %s\n", local.tm_year + 1900,
                              local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, what);
  if (n > 0 && write(1, line, static_cast<std::size_t>(n)) < 0) Fail("write");
}

// The stored message as a run writes it: the stored header, the AREA line,
// the text as read.
std::vector<char> StoredMessage(const char* header, const char* area, const char* text, std::size_t text_bytes) {
  namespace ar = gleaner::ezycom::area_record;
  gleaner::ezycom::MessageHeader h{};
  std::memcpy(h.data(), header, h.size());
  const gleaner::fido::StoredHeader stored = gleaner::fido::BuildStoredHeader(h, {});
  const std::string tag =
      gleaner::le::ShortString(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(area), kAreaRecord),
                               ar::kAreaTag, ar::kAreaTagCapacity);
  const std::string line = "AREA:" + tag.substr(0, 240) + "\r";
  std::vector<char> out(stored.size() + line.size() + text_bytes);
  for (std::size_t i = 0; i < stored.size(); ++i) out[i] = static_cast<char>(stored[i]);
  std::memcpy(out.data() + stored.size(), line.data(), line.size());
  if (text_bytes > 0) std::memcpy(out.data() + stored.size() + line.size(), text, text_bytes);
  return out;
}

// As a run: the change notices on the output directory since the last
// look, read without waiting; true when no name came there but `own`.
bool OnlyOwnChange(int notices, const std::string& own) {
  alignas(inotify_event) char buffer[16 * 1024];
  bool only_own = true;
  for (;;) {
    const ssize_t n = read(notices, buffer, sizeof buffer);
    if (n <= 0) break;
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buffer + at);
      if ((e->mask & IN_Q_OVERFLOW) != 0 || (e->len > 0 && own != e->name)) only_own = false;
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
    }
    if (n < static_cast<ssize_t>(sizeof buffer)) break;
  }
  return only_own;
}

int main(int argc, char** argv) {
  bool read_ahead = false, cached_numbering = false, stamp_numbering = false, real_lookups = false, run_start = false;
  bool as_run = false;
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::strcmp(argv[i], "--read-ahead") == 0) read_ahead = true;
    else if (std::strcmp(argv[i], "--cached-numbering") == 0) cached_numbering = true;
    else if (std::strcmp(argv[i], "--stamp-numbering") == 0) stamp_numbering = true;
    else if (std::strcmp(argv[i], "--real-lookups") == 0) real_lookups = true;
    else if (std::strcmp(argv[i], "--run-start") == 0) run_start = true;
    else if (std::strcmp(argv[i], "--as-run") == 0) as_run = true;
    else argc = 0;
  }
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: gleaner-floor [--read-ahead] [--cached-numbering] [--stamp-numbering] [--real-lookups] "
                 "[--run-start] [--as-run] PLAN\n");
    return 2;
  }
  if (as_run) read_ahead = cached_numbering = real_lookups = run_start = true;
  if (as_run) stamp_numbering = false;
  const Plan plan = ReadPlan(argv[argc - 1]);
  Directories dirs(as_run);
  std::vector<char> block(kRegisterBlock);
  std::size_t text_size = 65000 + 246;
  for (const Pick& p : plan.picks) text_size = std::max<std::size_t>({text_size, p.read_bytes, p.body_bytes});
  std::vector<char> text(text_size);
  const std::vector<char> stored(kStoredHeader, 0);
  char area[kAreaRecord];
  char header[kHeader];

  if (run_start) {
    LogLine("run");
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, nullptr);
    sigaction(SIGPIPE, &ignore, nullptr);
    struct sigaction note {};
    note.sa_handler = NoteStop;
    note.sa_flags = SA_RESTART;
    sigaction(SIGTERM, &note, nullptr);
    sigaction(SIGHUP, &note, nullptr);
    std::vector<std::pair<std::string, std::vector<std::string>>> listed;
    LookFor(dirs, plan.system_dir, "CONFIG.1", listed);
    LookFor(dirs, ".", "CONFIG.EZY", listed);
    LookFor(dirs, ".", "SETUP.VX", listed);
  }
  struct statvfs vfs {};
  if (statvfs(".", &vfs) != 0) Fail("statvfs");
  ReadFirstRecord(dirs, plan.constant_path, 1607);
  ReadFirstRecord(dirs, plan.config_path, 6144);

  // The register: created when missing, then held under its exclusive lock
  // to the end and read whole. As a run: opened first, created only where
  // that finds none (and the new name made durable), and under the lock
  // checked to be the ordinary file still named so (no run replaced it).
  Committer commit;
  struct stat st {};
  if (as_run) {
    const std::size_t slash = plan.register_path.rfind('/');
    const int sys = dirs.Held(plan.register_path.substr(0, slash));
    const char* name = plan.register_path.c_str() + slash + 1;
    int fd = openat(sys, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd == -1 && errno == ENOENT) {
      const int made = openat(sys, name, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
      if (made == -1 || close(made) != 0 || fsync(sys) != 0) Fail("create register");
      fd = openat(sys, name, O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    }
    if (fd == -1) Fail("open register");
    struct flock fl {};
    fl.l_type = F_WRLCK;
    fl.l_whence = SEEK_SET;
    if (fcntl(fd, F_OFD_SETLK, &fl) != 0) Fail("lock register");
    struct stat named {};
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink == 0 ||
        fstatat(sys, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != st.st_ino)
      Fail("register replaced");
    commit.reg = fd;
  } else {
    if (stat(plan.register_path.c_str(), &st) != 0) {
      const int fd = open(plan.register_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
      if (fd == -1) Fail("create register");
      close(fd);
    }
    commit.reg = OpenLocked(plan.register_path, O_RDWR, F_WRLCK);
  }
  std::vector<std::uint32_t> loaded;
  std::unordered_set<std::uint32_t> added;  // this run's new checksums
  commit.reg_end = ReadRegister(commit.reg, block, real_lookups ? &loaded : nullptr);
  // As a run: the output directory held (the links rule), its file system
  // asked once (whether it makes unnamed files and sends change notices),
  // and watched, so that a name another writer links there is seen.
  int notices = -1;
  if (as_run) {
    commit.dir = dirs.Held(plan.out_dir);
    struct statfs sfs {};
    if (fstatfs(commit.dir, &sfs) != 0) Fail("fstatfs " + plan.out_dir);
    notices = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (notices == -1 || inotify_add_watch(notices, plan.out_dir.c_str(), IN_CREATE | IN_MOVED_TO | IN_ONLYDIR) == -1)
      Fail("inotify " + plan.out_dir);
  } else {
    commit.dir = open(plan.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (commit.dir == -1) Fail("open " + plan.out_dir);
  }

  const std::string areas_path = plan.system_dir + "/MESSAGES.EZY";
  const std::string temp_base = plan.out_dir + "/.floor-" + std::to_string(getpid()) + "-";
  const int fast = OpenShared(dirs, plan.msgbase_dir + "/MSGFAST.BBS", O_RDONLY);
  std::size_t next_pick = 0;
  std::uint32_t exported = 0;
  long highest = 0;   // the number of the last stored message written
  std::string stamp;  // --stamp-numbering: the output directory's, read after that link
  IndexReader index(fast, read_ahead ? 8192 : 1);
  for (std::uint32_t n = 0;; ++n) {
    if (index.Record(n) == nullptr) break;
    const bool picked = next_pick < plan.picks.size() && plan.picks[next_pick].record == n;
    for (; next_pick < plan.picks.size() && plan.picks[next_pick].record == n; ++next_pick) {
      const Pick& p = plan.picks[next_pick];
      const int areas = OpenShared(dirs, areas_path, O_RDONLY);
      ReadShared(areas, static_cast<off_t>(p.board - 1) * kAreaRecord, area, kAreaRecord, "MESSAGES.EZY");
      close(areas);
      const std::string header_name = BoardFile(plan, p.board, 'H');
      const std::string text_name = BoardFile(plan, p.board, 'T');
      if (!as_run) {
        MustExist(header_name);
        MustExist(text_name);
      }
      const int headers = OpenShared(dirs, header_name, O_RDONLY);
      const int texts = OpenShared(dirs, text_name, O_RDONLY);
      const off_t at = static_cast<off_t>(p.message - 1) * kHeader;
      ReadShared(headers, at, header, kHeader, "header");
      bool export_it = p.exported;
      std::uint32_t sum = 0;
      if (real_lookups) {
        const bool received = (static_cast<unsigned char>(header[plan.attr_offset]) & plan.received_bit) != 0;
        sum = HeaderChecksum(header);
        export_it = !received && !std::binary_search(loaded.begin(), loaded.end(), sum) && added.insert(sum).second;
      }
      if (export_it && as_run) {
        // One read of the text, one write of the whole message into an
        // unnamed file, made durable, then linked to its number.
        long number = highest > 0 ? highest + 1 : HighestMsg(dirs, plan.out_dir) + 1;
        const std::size_t got = ReadShared(texts, p.text_offset, text.data(), p.read_bytes, "text");
        const std::vector<char> message = StoredMessage(header, area, text.data(), got);
        const int out = openat(commit.dir, ".", O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
        if (out == -1) Fail("create in " + plan.out_dir);
        if (pwrite(out, message.data(), message.size(), 0) != static_cast<ssize_t>(message.size())) Fail("write");
        if (fsync(out) != 0) Fail("fsync");
        std::string name;
        for (;; ++number) {
          name = std::to_string(number) + ".MSG";
          if (linkat(out, "", commit.dir, name.c_str(), AT_EMPTY_PATH) == 0) break;
          if (errno != EEXIST) Fail("link " + name);
        }
        // The numbering's proof: no name but this one came meanwhile; else
        // the next number is searched for.
        highest = OnlyOwnChange(notices, name) ? number : 0;
        close(out);
        commit.checksums.push_back(sum);
        commit.Linked();
        static constexpr char kListLine[] = " Sysop                     Anke Duerr                N[0001]-Netmail\n";
        if (write(1, kListLine, sizeof kListLine - 1) < 0) Fail("write");
      } else if (export_it) {
        const bool unchanged = stamp_numbering && highest > 0 && Stamp(plan.out_dir) == stamp;
        long number = (cached_numbering && highest > 0) || unchanged ? highest + 1 : HighestMsg(dirs, plan.out_dir) + 1;
        ReadShared(headers, at, header, kHeader, "header");
        ReadShared(texts, p.text_offset, text.data(), p.read_bytes, "text");
        const std::string temp = temp_base + std::to_string(++exported) + ".tmp";
        const int out = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (out == -1) Fail("create " + temp);
        if (write(out, stored.data(), stored.size()) != static_cast<ssize_t>(stored.size())) Fail("write");
        if (write(out, text.data(), p.body_bytes) != static_cast<ssize_t>(p.body_bytes)) Fail("write");
        if (fsync(out) != 0) Fail("fsync");
        close(out);
        for (;; ++number) {
          const std::string name = plan.out_dir + "/" + std::to_string(number) + ".MSG";
          if (link(temp.c_str(), name.c_str()) == 0) break;
          if (errno != EEXIST) Fail("link " + name);
        }
        highest = number;
        if (unlink(temp.c_str()) != 0) Fail("unlink " + temp);
        // After the temporary's name is gone, this run's last change there.
        if (stamp_numbering) stamp = Stamp(plan.out_dir);
        if (real_lookups) commit.checksums.push_back(sum);
        commit.Linked();
        // Its list line, as every run writes one for each message it stores
        // (a row of the screen, or a line of the log).
        static constexpr char kListLine[] = " Sysop                     Anke Duerr                N[0001]-Netmail\n";
        if (write(1, kListLine, sizeof kListLine - 1) < 0) Fail("write");
      }
      close(headers);
      close(texts);
    }
    if (picked) index.Drop();
  }
  close(fast);
  commit.Commit();
  if (!as_run) close(commit.dir);  // else a held directory
  if (notices != -1) close(notices);
  close(commit.reg);
  if (run_start) {
    const std::string screen(25 * 40, ' ');  // the closing screen, one write
    if (write(1, screen.data(), screen.size()) < 0) Fail("write");
    LogLine("records, picks, exported");
  }
  return 0;
}
