/*
 * Runs the gleaner binary and competing lock holders as real child processes, and builds message
 * bases whose results can be traced back to single messages. A started run writes its transcript
 * to a file that tests can read at any moment, while its end is noticed by polling waitpid. A lock
 * holder is a forked child that talks to the test over two pipes. In both, a pid of -1 means there
 * is no child left to signal or reap. The message base maps each expected file and each header
 * checksum to an id, so output directory and register can be compared with the same id lists.
 */
#include "process_support.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "child_process.h"
#include "export/duplicate_register.h"
#include "external_support.h"
#include "ezycom/name_key.h"
#include "support/le.h"

namespace gleaner::testing {

namespace {

using fixture::Bytes;

constexpr char kDateText[] = "05 Mar 96  14:07:08";  // the fixture's default date

// The stored message a message becomes, from the FTS-0001 header table.
Bytes StoredMessage(const fixture::MessageSpec& m, const std::string& tag) {
  // The result is compared byte for byte as a map key, so everything not set below has to stay
  // zero. The zeros also end the texts: names must stay under 36 bytes and the subject under 72,
  // because chars checks no bounds.
  Bytes b(190, 0);
  auto chars = [&b](std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
  };
  chars(0, m.from);
  chars(36, m.to);
  chars(72, m.subject);
  chars(144, kDateText);
  le::PutU16(b, 166, m.dest.node);
  le::PutU16(b, 168, m.orig.node);
  // The order turns round here: for the nodes the destination comes first, for the nets the
  // origin.
  le::PutU16(b, 172, m.orig.net);
  le::PutU16(b, 174, m.dest.net);
  le::PutU16(b, 176, m.dest.zone);
  le::PutU16(b, 178, m.orig.zone);
  le::PutU16(b, 180, m.dest.point);
  le::PutU16(b, 182, m.orig.point);
  le::PutU16(b, 186, 0x0081);
  // The text follows the 190-byte header without a closing NUL, for example "AREA:ECHO1\rBody of
  // message 1.1\rsecond line\r".
  const std::string body = "AREA:" + tag + "\r" + m.text;
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

std::string Tag(int board) { return "ECHO" + std::to_string(board); }

}  // namespace

bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (done()) return true;
    // One more look after the deadline, since the condition may have come true during the last
    // sleep.
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(10ms);
  }
}

GleanerProcess::GleanerProcess(const Installation& inst, std::vector<std::string> args, const std::string& log_name,
                               const std::map<std::string, std::string>& extra_env)
    : out_path_(inst.root + "/" + log_name + ".out"), err_path_(inst.root + "/" + log_name + ".err") {
  std::vector<std::string> args_with_program{GLEANER_BINARY};
  args_with_program.insert(args_with_program.end(), args.begin(), args.end());
  std::map<std::string, std::string> env = inst.Env();
  // A variable in extra_env replaces the installation's value of the same name.
  for (const auto& [k, v] : extra_env) env[k] = v;
  ExecArrays exec(std::move(args_with_program), GleanerEnvironment(env));

  const int in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const int out = open(out_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  const int err = open(err_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (in < 0 || out < 0 || err < 0) throw std::runtime_error("cannot open the run's standard files");
  const std::string cwd = inst.root;
  try {
    // Standard error into the same log, as `>>log 2>&1`: the problem lines in their place.
    pid_ = StartChild(exec, {in, out, out, {}, cwd, {}, {}});
  } catch (...) {
    // No destructor runs for an object whose constructor throws, so the descriptors are closed
    // here.
    for (int fd : {in, out, err}) close(fd);
    throw;
  }
  close(in);
  close(out);
  close(err);
}

GleanerProcess::~GleanerProcess() {
  if (Running()) Kill();
}

void GleanerProcess::Signal(int signal_number) const {
  // The check matters: kill with pid -1 would signal every process the test may signal.
  if (pid_ > 0) kill(pid_, signal_number);
}

// Called once waitpid has reaped the child. The pid is forgotten because the system may give the
// number to another process.
void GleanerProcess::Ended(int status) {
  status_ = ExitCodeOf(status);
  pid_ = -1;
}

bool GleanerProcess::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // With WNOHANG, waitpid returns 0 while the child lives, and also while it is stopped, so a
  // paused run counts as running.
  if (waitpid(pid_, &status, WNOHANG) != pid_) return true;
  Ended(status);
  return false;
}

bool GleanerProcess::Pause() {
  if (pid_ <= 0) return false;
  kill(pid_, SIGSTOP);
  int status = 0;
  // Blocks until the child has stopped or ended; without WUNTRACED a stop would not be reported.
  // Ending first is recorded like any other end.
  if (waitpid(pid_, &status, WUNTRACED) != pid_) return false;
  if (WIFSTOPPED(status)) return true;
  Ended(status);
  return false;
}

void GleanerProcess::Resume() const {
  if (pid_ > 0) kill(pid_, SIGCONT);
}

int GleanerProcess::Wait(std::chrono::milliseconds timeout) {
  // Running() reaps the child and stores its status as a side effect, so a later Wait returns the
  // same status at once.
  if (!WaitUntil([this] { return !Running(); }, timeout)) {
    Kill();
    ADD_FAILURE() << "gleaner did not end within " << timeout.count() << " ms";
    return -1;
  }
  return status_;
}

void GleanerProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  int status = 0;
  // This wait may block without a limit, because SIGKILL ends even a process stopped by Pause.
  waitpid(pid_, &status, 0);
  Ended(status);
}

std::string GleanerProcess::Output() const { return ReadText(out_path_); }
std::string GleanerProcess::Errors() const { return ReadText(err_path_); }

int GleanerProcess::CountLines(const std::string& text) const {
  std::istringstream in(Output());
  int n = 0;
  // Counts lines, not occurrences: a line holding the text twice adds one, and an unfinished last
  // line is counted too.
  for (std::string line; std::getline(in, line);) n += line.find(text) != std::string::npos;
  return n;
}

LockHolder::LockHolder(const std::string& path, bool exclusive, const Bytes& append) {
  // The child sends one byte through ready, 'L' for locked or 'E' for failed; the parent sends one
  // through release to end it.
  int ready[2], release[2];
  if (pipe2(ready, O_CLOEXEC) != 0 || pipe2(release, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ == 0) {
    // The child: lock, append, report, then wait for the word (at most two
    // minutes, so that a test that fails never leaves it behind for long).
    close(ready[0]);
    // With its own copy of the write end closed, the child's poll also wakes by hangup if the test
    // process dies.
    close(release[1]);
    char answer = 'E';
    const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd >= 0) {
      // Zeroed start and length cover the whole file, however far it grows, and
      // open-file-description locks require l_pid to be 0.
      struct flock fl {};
      fl.l_type = static_cast<short>(exclusive ? F_WRLCK : F_RDLCK);
      fl.l_whence = SEEK_SET;
      for (int tries = 0; tries < 3000; ++tries) {
        if (fcntl(fd, F_OFD_SETLK, &fl) == 0) {
          answer = 'L';
          break;
        }
        usleep(10000);
      }
      if (answer == 'L' && !append.empty()) {
        const bool written = lseek(fd, 0, SEEK_END) >= 0 &&
                             write(fd, append.data(), append.size()) == static_cast<ssize_t>(append.size());
        if (!written) answer = 'E';
      }
    }
    // Reported only after the append, so the bytes are in the file when the constructor returns.
    if (write(ready[1], &answer, 1) != 1) _exit(1);
    pollfd p{release[0], POLLIN, 0};
    poll(&p, 1, 120000);
    // Exiting closes the file and so drops the lock. _exit skips the exit handlers and stdio
    // buffers copied from the test process.
    _exit(0);
  }
  // With this copy closed, a child that dies without answering shows as end of file instead of
  // using up the timeout.
  close(ready[1]);
  close(release[0]);
  release_fd_ = release[1];
  char answer = 0;
  pollfd p{ready[0], POLLIN, 0};
  // The 60 seconds outlast the child's own 3000 tries of 10 ms, about 30 seconds.
  const bool answered = poll(&p, 1, 60000) == 1 && read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  if (!answered || answer != 'L') {
    ADD_FAILURE() << "the lock holder could not lock " << path;
    Release();
  }
}

LockHolder::~LockHolder() { Release(); }

void LockHolder::Release() {
  // Makes a second call harmless, as when the destructor follows an explicit Release.
  if (pid_ <= 0) return;
  const char word = 'R';
  if (write(release_fd_, &word, 1) != 1) kill(pid_, SIGKILL);
  close(release_fd_);
  release_fd_ = -1;
  int status = 0;
  // Once the child is reaped its lock is gone, so the caller can rely on the file being free of
  // it.
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

ManyMessages::ManyMessages(int board_count, int indexed_per_board, int late_per_board_count, int noise_per_pick)
    : boards(board_count), per_board(indexed_per_board), late_per_board(late_per_board_count) {
  for (int b = 1; b <= boards; ++b) {
    fixture::BoardSpec board{static_cast<std::uint16_t>(b), 2, "Echo " + std::to_string(b), Tag(b), {}};
    for (int n = 1; n <= per_board + late_per_board; ++n) {
      fixture::MessageSpec m;
      m.to = "Sysop";
      m.from = "Sender " + Id(b, n);
      m.subject = "Subject " + Id(b, n);
      m.text = "Body of message " + Id(b, n) + "\rsecond line\r";
      m.in_index = false;  // the index is laid out below
      board.messages.push_back(m);
      // Each text contains its id, so no two messages share a key.
      id_of_file_[StoredMessage(m, Tag(b))] = Id(b, n);
    }
    inst.layout.boards.push_back(board);
  }
  const std::uint32_t nobody = ezycom::NameKey("Nobody Searched");
  const std::uint32_t sysop = ezycom::NameKey("Sysop");
  for (int b = 1; b <= boards; ++b)
    for (int n = 1; n <= per_board; ++n) {
      // With two noise records per pick the index reads nobody, nobody, 1.1, nobody, nobody, 1.2
      // and so on, board after board. Late messages get no record here.
      for (int i = 0; i < noise_per_pick; ++i) inst.layout.extra_index.push_back({nobody, 1, 1});
      inst.layout.extra_index.push_back({sysop, static_cast<std::uint16_t>(b), static_cast<std::uint16_t>(n)});
    }
  inst.Write();

  // The checksums of the headers as they stand in the board files.
  for (int b = 1; b <= boards; ++b) {
    const Bytes headers = fixture::ReadFile(HeaderFile(b));
    // Headers stand in the order the messages were added, so the position counted from 1 is the
    // message number. This needs the files that inst.Write() has just made.
    for (std::size_t at = 0, n = 1; at + ezycom::message_header::kSize <= headers.size();
         at += ezycom::message_header::kSize, ++n) {
      ezycom::MessageHeader h{};
      std::copy(headers.begin() + static_cast<std::ptrdiff_t>(at),
                headers.begin() + static_cast<std::ptrdiff_t>(at + h.size()), h.begin());
      const std::uint32_t c = exporting::HeaderChecksum(h);
      checksum_[Id(b, static_cast<int>(n))] = c;
      id_of_checksum_[c] = Id(b, static_cast<int>(n));
    }
  }
}

std::string ManyMessages::HeaderFile(int board) const {
  return inst.board_file(static_cast<std::uint16_t>(board), 'H');
}

Bytes ManyMessages::LateIndexRecords(int board) const {
  Bytes r;
  // With three indexed and two late messages this gives records for 4 and 5; without late ones the
  // result is empty.
  for (int n = per_board + 1; n <= per_board + late_per_board; ++n) {
    auto rec = fixture::EncodeFastIndexRecord(
        {ezycom::NameKey("Sysop"), static_cast<std::uint16_t>(board), static_cast<std::uint16_t>(n)});
    r.insert(r.end(), rec.begin(), rec.end());
  }
  return r;
}

std::vector<std::string> ManyMessages::IndexedIds(int board) const {
  std::vector<std::string> ids;
  for (int n = 1; n <= per_board; ++n) ids.push_back(Id(board, n));
  return ids;
}

std::vector<std::string> ManyMessages::LateIds(int board) const {
  std::vector<std::string> ids;
  for (int n = per_board + 1; n <= per_board + late_per_board; ++n) ids.push_back(Id(board, n));
  return ids;
}

std::string ManyMessages::IdOfChecksum(std::uint32_t checksum) const {
  auto it = id_of_checksum_.find(checksum);
  return it == id_of_checksum_.end() ? std::string() : it->second;
}

std::string ManyMessages::IdOfFile(const Bytes& content) const {
  auto it = id_of_file_.find(content);
  return it == id_of_file_.end() ? std::string() : it->second;
}

ManyMessages::Census ManyMessages::Count() const {
  Census c;
  for (const std::string& name : ListDir(inst.out_dir())) {
    if (name.front() == '.') {
      c.hidden.push_back(name);
      continue;
    }
    // Only a complete match gives an id, so a file cut short lands in others. Two files holding
    // the same message make its count 2, which exposes a double export.
    const std::string id = IdOfFile(fixture::ReadFile(inst.out_file(name)));
    if (id.empty()) {
      c.others.push_back(name);
    } else {
      ++c.exports[id];
      ++c.total;
    }
  }
  return c;
}

void ExpectOnlyWholeExports(const ManyMessages::Census& c) {
  EXPECT_TRUE(c.others.empty()) << ::testing::PrintToString(c.others);
  EXPECT_TRUE(c.hidden.empty()) << ::testing::PrintToString(c.hidden);
}

std::map<std::string, int> ManyMessages::Registered() const {
  std::map<std::string, int> ids;
  for (std::uint32_t c : fixture::RegisterEntries(fixture::ReadFile(inst.register_file()))) {
    std::string id = IdOfChecksum(c);
    if (id.empty()) {
      char hex[16];
      // Eight hex digits, so 42 becomes "#0000002A"; the '#' keeps it apart from message ids.
      std::snprintf(hex, sizeof hex, "#%08X", c);
      id = hex;
    }
    ++ids[id];
  }
  return ids;
}

std::map<std::string, int> Once(const std::vector<std::vector<std::string>>& id_lists) {
  std::map<std::string, int> m;
  for (const auto& ids : id_lists)
    for (const std::string& id : ids) m[id] = 1;
  return m;
}

}  // namespace gleaner::testing
