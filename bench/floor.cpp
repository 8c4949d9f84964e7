// The floor: the system calls a run over an EzyCom installation cannot do
// without, and nothing else. It reads a plan that the benchmark worked out
// beforehand (which fast-index records are picks, which picks are exported),
// so it carries no screen, no name keys, no register index and no path
// resolution: every file is opened by its exact host name.
//
// What it does, in order:
//   start      statvfs of the current directory; per configuration file a
//              stat (it must exist) and open, lock, read, close
//   register   stat, open, lock, fstat, block reads, close
//   fast index open, lock; per record fstat, lseek, read
//   per pick   MESSAGES.EZY open, lock, lseek, read, close; a stat of the
//              header file and of the text file (their existence); both
//              opened and locked; lseek and read of the header
//   per export the output directory searched (opendir, readdir to the end,
//              closedir) and the highest *.MSG stat'ed (an ordinary file?);
//              the header read again, the text read; a new temporary file
//              created, two writes (stored header, body), fsync, close,
//              link to N.MSG, unlink of the temporary name
//   per pick   both board files closed
//   end        the fast index closed; the output directory fsync'ed once
//              when something was exported; the register opened with an
//              exclusive lock, fstat, read again, the new entries written,
//              fsync, close
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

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

int OpenLocked(const std::string& path, int flags, short lock) {
  const int fd = open(path.c_str(), flags | O_CLOEXEC);
  if (fd == -1) Fail("open " + path);
  struct flock fl {};
  fl.l_type = lock;
  fl.l_whence = SEEK_SET;
  if (fcntl(fd, F_OFD_SETLK, &fl) != 0) Fail("lock " + path);
  return fd;
}

void ReadAt(int fd, off_t at, void* buffer, std::size_t count, const char* what) {
  if (lseek(fd, at, SEEK_SET) == -1) Fail(std::string("lseek ") + what);
  if (read(fd, buffer, count) < 0) Fail(std::string("read ") + what);
}

void MustExist(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) Fail("stat " + path);
}

void ReadFirstRecord(const std::string& path, std::size_t size) {
  MustExist(path);
  std::vector<char> record(size);
  const int fd = OpenLocked(path, O_RDONLY, F_RDLCK);
  if (read(fd, record.data(), size) < 0) Fail("read " + path);
  close(fd);
}

// Reads the whole register in blocks, as the load and the save do.
void ReadRegister(int fd, std::vector<char>& block) {
  struct stat st {};
  if (fstat(fd, &st) != 0) Fail("fstat register");
  for (off_t left = st.st_size; left > 0;) {
    const auto want = static_cast<std::size_t>(std::min<off_t>(left, static_cast<off_t>(block.size())));
    const ssize_t n = read(fd, block.data(), want);
    if (n <= 0) Fail("read register");
    left -= n;
  }
}

std::string BoardFile(const Plan& plan, std::uint32_t board, char kind) {
  char name[64];
  std::snprintf(name, sizeof name, "/AREA%u/M%c%05u.BBS", (board - 1) / 100 + 1, kind, board);
  return plan.msgbase_dir + name;
}

// The output directory's highest ordinary *.MSG number (at least 1).
long HighestMsg(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) Fail("opendir " + dir);
  long highest = 0;
  std::string best;
  while (dirent* e = readdir(d)) {
    const char* n = e->d_name;
    if (n[0] == '.') continue;
    const std::size_t len = std::strlen(n);
    if (len < 5 || strcasecmp(n + len - 4, ".MSG") != 0) continue;
    char* end = nullptr;
    const long v = std::strtol(n, &end, 10);
    if (end != n + len - 4) continue;
    if (v > highest) {
      highest = v;
      best = n;
    }
  }
  if (!best.empty()) {
    struct stat st {};
    if (fstatat(dirfd(d), best.c_str(), &st, 0) != 0) Fail("stat " + best);
  }
  closedir(d);
  return highest < 1 ? 1 : highest;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: gleaner-floor PLAN\n");
    return 2;
  }
  const Plan plan = ReadPlan(argv[1]);
  std::vector<char> block(kRegisterBlock);
  std::vector<char> text(65000 + 246);
  const std::vector<char> stored(kStoredHeader, 0);
  char record[kRecord];
  char area[kAreaRecord];
  char header[kHeader];

  struct statvfs vfs {};
  if (statvfs(".", &vfs) != 0) Fail("statvfs");
  ReadFirstRecord(plan.constant_path, 1607);
  ReadFirstRecord(plan.config_path, 6144);

  // The register: created when missing, then read whole.
  struct stat st {};
  if (stat(plan.register_path.c_str(), &st) != 0) {
    const int fd = open(plan.register_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd == -1) Fail("create register");
    close(fd);
  }
  {
    const int fd = OpenLocked(plan.register_path, O_RDONLY, F_RDLCK);
    ReadRegister(fd, block);
    close(fd);
  }

  const std::string areas_path = plan.system_dir + "/MESSAGES.EZY";
  const std::string temp_base = plan.out_dir + "/.floor-" + std::to_string(getpid()) + "-";
  const int fast = OpenLocked(plan.msgbase_dir + "/MSGFAST.BBS", O_RDONLY, F_RDLCK);
  std::size_t next_pick = 0;
  std::uint32_t exported = 0;
  for (std::uint32_t n = 0;; ++n) {
    if (fstat(fast, &st) != 0) Fail("fstat MSGFAST.BBS");
    if (static_cast<std::uint64_t>(st.st_size) / kRecord <= n) break;
    ReadAt(fast, static_cast<off_t>(n) * kRecord, record, kRecord, "MSGFAST.BBS");
    for (; next_pick < plan.picks.size() && plan.picks[next_pick].record == n; ++next_pick) {
      const Pick& p = plan.picks[next_pick];
      const int areas = OpenLocked(areas_path, O_RDONLY, F_RDLCK);
      ReadAt(areas, static_cast<off_t>(p.board - 1) * kAreaRecord, area, kAreaRecord, "MESSAGES.EZY");
      close(areas);
      const std::string header_name = BoardFile(plan, p.board, 'H');
      const std::string text_name = BoardFile(plan, p.board, 'T');
      MustExist(header_name);
      MustExist(text_name);
      const int headers = OpenLocked(header_name, O_RDWR, F_RDLCK);
      const int texts = OpenLocked(text_name, O_RDONLY, F_RDLCK);
      const off_t at = static_cast<off_t>(p.message - 1) * kHeader;
      ReadAt(headers, at, header, kHeader, "header");
      if (p.exported) {
        long number = HighestMsg(plan.out_dir) + 1;
        ReadAt(headers, at, header, kHeader, "header");
        ReadAt(texts, p.text_offset, text.data(), p.read_bytes, "text");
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
        if (unlink(temp.c_str()) != 0) Fail("unlink " + temp);
      }
      close(headers);
      close(texts);
    }
  }
  close(fast);

  if (exported > 0) {
    const int dir = open(plan.out_dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir == -1 || fsync(dir) != 0) Fail("fsync " + plan.out_dir);
    close(dir);
  }

  // The save: read again under the exclusive lock, then append.
  const int reg = OpenLocked(plan.register_path, O_RDWR, F_WRLCK);
  ReadRegister(reg, block);
  std::vector<char> added(static_cast<std::size_t>(exported) * 4, 0x5A);
  for (std::size_t at = 0; at < added.size(); at += kRegisterBlock) {
    const std::size_t count = std::min(kRegisterBlock, added.size() - at);
    if (write(reg, added.data() + at, count) != static_cast<ssize_t>(count)) Fail("write register");
  }
  if (fsync(reg) != 0) Fail("fsync register");
  close(reg);
  return 0;
}
