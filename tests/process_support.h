// Gleaner runs in the background and the other processes that share its
// files: a lock holder, and a base with many messages to keep a run busy.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "harness.h"

namespace gleaner::testing {

using namespace std::chrono_literals;

// Polls `done` every 10 ms until it holds or `timeout` has passed; the last
// answer of `done`.
bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);

// The built gleaner, started in the installation's root and left running.
// Standard output and error go to files beside the installation, so a long
// run never blocks on a full pipe and the transcript can be read as it grows.
// Standard input is /dev/null: no key is ever pressed.
class GleanerProcess {
 public:
  // `extra_env` is added to the installation's environment.
  GleanerProcess(const Installation& inst, std::vector<std::string> args, const std::string& log_name,
                 const std::map<std::string, std::string>& extra_env = {});
  // A run still going is killed and reaped.
  ~GleanerProcess();
  GleanerProcess(const GleanerProcess&) = delete;
  GleanerProcess& operator=(const GleanerProcess&) = delete;

  pid_t Pid() const { return pid_; }
  void Signal(int signal_number) const;
  // False once the process has ended (it is reaped then).
  bool Running();
  // The exit status, or 1000 + the signal that ended it; -1 when it did not
  // end within `timeout` (it is killed then).
  int Wait(std::chrono::milliseconds timeout = 60s);
  // Kills at once with SIGKILL and reaps.
  void Kill();
  // Stops the process where it stands (SIGSTOP) and returns once it is
  // stopped; false when it had ended instead. Resume lets it go on.
  bool Pause();
  void Resume() const;

  std::string Output() const;
  std::string Errors() const;
  // Lines of the transcript that hold `text`.
  int CountLines(const std::string& text) const;

 private:
  void Ended(int status);

  pid_t pid_ = -1;
  int status_ = -1;
  std::string out_path_, err_path_;
};

// Another process that opens a file read-write and holds a whole-file
// open-file-description lock on it, as an EzyCom node or a second run does,
// until it is told to let go. It can append bytes while it holds the lock.
class LockHolder {
 public:
  // Returns once the child holds the lock (it retries a conflicting lock for
  // up to 30 s; a failure to get it fails the test).
  explicit LockHolder(const std::string& path, bool exclusive = true, const fixture::Bytes& append = {});
  ~LockHolder();
  LockHolder(const LockHolder&) = delete;
  LockHolder& operator=(const LockHolder&) = delete;
  // Lets go: the child ends, and with it the lock.
  void Release();

 private:
  pid_t pid_ = -1;
  int release_fd_ = -1;
};

// A base with many messages for "Sysop" on several echomail boards, each
// with its own text, so that every stored message names its message.
// Boards are numbered 1, 2, ...; a board's "late" messages are in its board
// files but not yet in the fast index, for a test to append while a run
// goes on. In the fast index, every pick follows `noise_per_pick` records
// for a name nobody searches, so a run has a large index to walk.
struct ManyMessages {
  ManyMessages(int boards, int per_board, int late_per_board = 0, int noise_per_pick = 0);

  TempDir dir;
  Installation inst{dir};
  int boards, per_board, late_per_board;

  std::vector<std::string> Args() const { return {inst.out_dir(), "1-1536", "Sysop"}; }
  std::string HeaderFile(int board) const;
  // The fast-index records of a board's late messages.
  fixture::Bytes LateIndexRecords(int board) const;

  // A message: "<board>.<n>", n from 1 (late ones after the indexed ones).
  static std::string Id(int board, int n) { return std::to_string(board) + "." + std::to_string(n); }
  std::vector<std::string> IndexedIds(int board) const;
  std::vector<std::string> LateIds(int board) const;
  std::uint32_t Checksum(const std::string& id) const { return checksum_.at(id); }
  // The message a register entry stands for, "" when none.
  std::string IdOfChecksum(std::uint32_t checksum) const;

  // What the output directory holds: each stored message by the message it
  // is a byte-exact export of, and every other name.
  struct Census {
    std::map<std::string, int> exports;  // message id -> files holding it
    std::vector<std::string> others;     // *.MSG names that are no export (partial, foreign)
    std::vector<std::string> hidden;     // names beginning with '.' (temporary files)
    int total = 0;                       // exports over all messages
  };
  Census Count() const;
  // The register's whole records as message ids, each with how often it
  // stands there; an entry that is no message's checksum as "#<hex>".
  std::map<std::string, int> Registered() const;
  // The id of a stored file's content, "" when it is no export.
  std::string IdOfFile(const fixture::Bytes& content) const;

 private:
  std::map<fixture::Bytes, std::string> id_of_file_;
  std::map<std::string, std::uint32_t> checksum_;
  std::map<std::uint32_t, std::string> id_of_checksum_;
};

// Fails the test unless the census holds whole exports only: no other
// *.MSG file and no temporary one.
void ExpectOnlyWholeExports(const ManyMessages::Census& c);

// Each of `ids` once, as Census::exports and Registered() count them.
std::map<std::string, int> Once(const std::vector<std::vector<std::string>>& id_lists);

}  // namespace gleaner::testing
