// EzyCom nodes on DOS clients of a real Samba server, at work on the fast
// index while a run holds it open. A server of the test's own shares the
// message base on the loopback interface; a small SMB1 client
// (smb_dos_client.py) does what a node does: it opens MSGFAST.BBS with a DOS
// open mode, locks one record, reads and rewrites it, unlocks, and adds a
// record at the end under a lock of its own. Samba turns those record locks
// into the kernel's locks and checks every client write against the kernel's
// locks, so any lock of the run's on the bytes a node addresses refuses the
// node's lock and its write.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <utility>

#include "external_support.h"
#include "process_support.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

constexpr char kShare[] = "msgbase";

// Samba's programs are in the system directories, which FindProgram leaves out.
std::string FindSystemProgram(const std::string& name) {
  for (const char* dir : {"/usr/local/sbin", "/usr/sbin", "/sbin"}) {
    std::string path = std::string(dir) + "/" + name;
    if (access(path.c_str(), X_OK) == 0) return path;
  }
  return {};
}

// A loopback port nobody listens on just now (the kernel's pick for port 0).
int FreePort() {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(s);
  return port;
}

bool Accepts(int port) {
  const int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (s < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(s);
  return connected;
}

// An smbd of the test's own: its configuration, databases, sockets and log
// in `dir`, listening on 127.0.0.1 only, in the foreground as a child in a
// process group of its own (its helpers and connection processes join it),
// so that the group ends with the object.
class SambaServer {
  // Every place smbd keeps something, as its parameter names it.
  static constexpr std::pair<const char*, const char*> kDirectories[] = {
      {"private dir", "private"},   {"lock directory", "lock"}, {"state directory", "state"},
      {"cache directory", "cache"}, {"pid directory", "pid"},   {"ncalrpc dir", "ncalrpc"},
      {"binddns dir", "binddns"}};

 public:
  SambaServer(std::string smbd, std::string dir, std::string share_path)
      : smbd_(std::move(smbd)), dir_(std::move(dir)), share_path_(std::move(share_path)) {}
  ~SambaServer() { Stop(); }
  SambaServer(const SambaServer&) = delete;
  SambaServer& operator=(const SambaServer&) = delete;

  // Starts the server and returns once its port takes connections; a port
  // someone else took meanwhile is given up for another.
  ::testing::AssertionResult Start() {
    for (const auto& [parameter, sub] : kDirectories) fs::create_directories(dir_ + "/" + sub);
    fs::create_directories(dir_ + "/log");
    std::string problem;
    for (int attempt = 0; attempt < 3; ++attempt) {
      port_ = FreePort();
      if (port_ <= 0) return ::testing::AssertionFailure() << "no free loopback port";
      WriteConfiguration();
      StartProcess();
      const bool up = WaitUntil([&] { return Accepts(port_) || Exited(); }, 30s);
      if (up && !Exited()) return ::testing::AssertionSuccess();
      problem = up ? "smbd ended before it listened on port " + std::to_string(port_)
                   : "smbd did not listen on port " + std::to_string(port_) + " within 30 s";
      problem += "\n" + LogTail();
      Stop();
    }
    return ::testing::AssertionFailure() << problem;
  }

  int port() const { return port_; }

  // The last lines smbd wrote, for a failure's message.
  std::string LogTail(std::size_t count = 40) const {
    std::ifstream in(dir_ + "/smbd.log");
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    std::string tail = "smbd's log, last lines:\n";
    for (std::size_t i = lines.size() > count ? lines.size() - count : 0; i < lines.size(); ++i)
      tail += lines[i] + "\n";
    return tail;
  }

  // Ends the whole group: SIGTERM first, SIGKILL for what is left after
  // 10 s. The leader is reaped last, so that its id, which is the group's,
  // cannot be anyone else's while the group is signalled.
  void Stop() {
    if (pid_ <= 0) return;
    kill(-pid_, SIGTERM);
    WaitUntil([&] { return Exited(); }, 10s);
    kill(-pid_, SIGKILL);
    int status = 0;
    waitpid(pid_, &status, 0);
    pid_ = -1;
  }

 private:
  void WriteConfiguration() const {
    std::ofstream conf(dir_ + "/smb.conf", std::ios::trunc);
    conf << "[global]\n"
            "  server role = standalone server\n"
            "  workgroup = GLEANER\n"
            "  netbios name = GLEANERTEST\n"
            "  smb ports = "
         << port_
         << "\n"
            "  interfaces = 127.0.0.1\n"
            "  bind interfaces only = yes\n"
            "  disable netbios = yes\n"
            // DOS clients speak SMB1 (NT LM 0.12).
            "  server min protocol = NT1\n"
            "  map to guest = bad user\n"
            "  load printers = no\n"
            "  printcap name = /dev/null\n"
            "  disable spoolss = yes\n"
            "  log level = 1\n"
            // Its log goes to standard output; this only keeps the place of
            // its cores (none: it starts with a core limit of 0) inside `dir`.
            "  log file = "
         << dir_ << "/log/smbd.log\n";
    for (const auto& [parameter, sub] : kDirectories) conf << "  " << parameter << " = " << dir_ << "/" << sub << "\n";
    conf << "  passdb backend = tdbsam:" << dir_ << "/private/passdb.tdb\n"
         << "\n[" << kShare << "]\n"
         << "  path = " << share_path_ << "\n"
         << "  guest ok = yes\n"
            "  read only = no\n"
            "  force user = root\n"
            // The settings that suit a BBS share: an oplock a client
            // holds is a kernel lease, so a local open (the run's) breaks it
            // and the client writes back what it cached before the run
            // reads. Posix locking and strict locking stay at their
            // defaults: a client's record lock becomes the kernel's, and
            // every client read and write is checked against the kernel's
            // locks, the run's among them.
            "  kernel oplocks = yes\n";
  }

  void StartProcess() {
    const std::string log = dir_ + "/smbd.log";
    const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    auto close_both = [&] {
      if (in >= 0) close(in);
      if (out >= 0) close(out);
    };
    if (in < 0 || out < 0) {
      close_both();
      throw std::runtime_error("cannot open smbd's standard files");
    }
    ExecArrays exec(
        {smbd_, "--foreground", "--no-process-group", "--debug-stdout", "--configfile=" + dir_ + "/smb.conf"},
        {{"PATH", "/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin"}});
    auto own_group_no_core = [] {
      const rlimit no_core{0, 0};
      return setpgid(0, 0) == 0 && setrlimit(RLIMIT_CORE, &no_core) == 0;
    };
    try {
      pid_ = StartChild(exec, {in, out, out, {}, dir_, own_group_no_core, {}});
    } catch (...) {
      close_both();
      throw;
    }
    close_both();
  }

  // Whether the leader has ended; it stays unreaped (a zombie) until Stop.
  bool Exited() const {
    siginfo_t info{};
    return waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid_;
  }

  std::string smbd_, dir_, share_path_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// Whether process `pid` has `path` open (the same file, by device and inode).
bool HoldsOpen(pid_t pid, const std::string& path) {
  struct stat file {};
  if (stat(path.c_str(), &file) != 0) return false;
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  for (const std::string& fd : ListDir(fds)) {
    struct stat open_file {};
    if (stat((fds + "/" + fd).c_str(), &open_file) == 0 && open_file.st_dev == file.st_dev &&
        open_file.st_ino == file.st_ino)
      return true;
  }
  return false;
}

std::string Hex(const Bytes& bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  for (std::uint8_t b : bytes) hex += {kDigits[b >> 4], kDigits[b & 15]};
  return hex;
}

// The client's lines as (step, NT status or "not sent"), in order.
std::vector<std::pair<std::string, std::string>> Steps(const std::string& out) {
  std::vector<std::pair<std::string, std::string>> steps;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    const std::size_t blank = line.find(' ');
    if (blank != std::string::npos) steps.emplace_back(line.substr(0, blank), line.substr(blank + 1));
  }
  return steps;
}

TEST(Samba, ANodesRecordLocksAndWritesOnTheFastIndexSucceedWhileARunHoldsItOpen) {
  const std::string smbd = FindSystemProgram("smbd"), python = FindProgram("python3");
  GLEANER_NEEDS_TOOL(!smbd.empty(), "smbd is not installed (Debian package samba)");
  GLEANER_NEEDS_TOOL(!python.empty(), "python3 is not installed");
  GLEANER_NEEDS_TOOL(geteuid() == 0, "the test's smbd runs as root, to serve the share as its files' owner");

  // Board 2's late message 2.11 is in its board files; the node adds its
  // fast-index record over the share.
  ManyMessages b(2, 10, 1);
  SambaServer server(smbd, b.dir / "samba", b.inst.msgbase_dir());
  ASSERT_TRUE(server.Start());
  const Bytes index_before = fixture::ReadFile(b.inst.fast_index());
  const Bytes added = b.LateIndexRecords(2);

  LockHolder board2(b.HeaderFile(2));
  GleanerProcess g(b.inst, b.Args(), "run");
  // Board 1 is out: the run waits at board 2, with the fast index open.
  ASSERT_TRUE(WaitUntil([&] { return b.Count().total == 10 || !g.Running(); }, 30s));
  ASSERT_TRUE(g.Running()) << g.Output();
  ASSERT_TRUE(HoldsOpen(g.Pid(), b.inst.fast_index())) << "the waiting run does not hold MSGFAST.BBS open";

  // Record 12 is message 2.3's: rewritten as it stands, under its lock.
  const CommandResult client = RunCommand(
      {python, std::string(GLEANER_SOURCE_DIR) + "/tests/smb_dos_client.py", "--port", std::to_string(server.port()),
       "--share", kShare, "--file", "MSGFAST.BBS", "--open-mode", "0x42", "--record", "12", "--append", Hex(added)},
      {}, b.dir.path(), 60s);
  const std::string ok = "0x00000000";
  const std::vector<std::pair<std::string, std::string>> all_granted{
      {"negotiate", ok},   {"session_setup", ok}, {"tree_connect", ok},  {"open", ok},
      {"lock_record", ok}, {"read_record", ok},   {"write_record", ok},  {"unlock_record", ok},
      {"lock_append", ok}, {"write_append", ok},  {"unlock_append", ok}, {"close", ok}};
  EXPECT_EQ(Steps(client.out), all_granted) << client.out << client.err << server.LogTail();
  EXPECT_EQ(client.exit_code, 0) << client.out << client.err;
  // The run was waiting all the while.
  EXPECT_TRUE(g.Running()) << g.Output();

  board2.Release();
  ASSERT_EQ(g.Wait(), 0) << g.Output();
  Bytes index_after = index_before;
  index_after.insert(index_after.end(), added.begin(), added.end());
  EXPECT_EQ(Hex(fixture::ReadFile(b.inst.fast_index())), Hex(index_after));
  // The record the node added while the run waited is exported by it.
  const auto all = Once({b.IndexedIds(1), b.IndexedIds(2), b.LateIds(2)});
  const ManyMessages::Census c = b.Count();
  EXPECT_EQ(c.exports, all);
  ExpectOnlyWholeExports(c);
  EXPECT_EQ(b.Registered(), all);
}

}  // namespace
}  // namespace gleaner::testing
