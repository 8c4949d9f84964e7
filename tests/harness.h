// Running the built program in a temporary EzyCom installation.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "fixture/ezy_fixture.h"

namespace gleaner::testing {

// A scoped temporary directory, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& rel) const { return path_ + "/" + rel; }

 private:
  std::string path_;
};

struct RunResult {
  int exit_code = -1;
  // Standard output and standard error on one pipe, as `>>log 2>&1` gives
  // them: the whole plain transcript (UTF-8); with RunOptions::errors_apart,
  // standard output alone.
  std::string output;
  std::string errors;  // standard error, with RunOptions::errors_apart
  // The transcript's lines of the screen: without the time-stamped line
  // that opens a run in a log and the summary line that closes it.
  std::vector<std::string> Lines() const;
  // Those two lines; empty when the output has none.
  std::string StartLine() const;
  std::string SummaryLine() const;
  bool Has(const std::string& text) const { return output.find(text) != std::string::npos; }
};

struct RunOptions {
  std::vector<std::string> args;           // parameters 1..
  std::map<std::string, std::string> env;  // the whole environment (PATH and LC_ALL are added)
  std::string cwd;
  std::string stdin_data;  // fed to standard input, then closed
  int timeout_seconds = 60;
  bool errors_apart = false;  // standard error on a pipe of its own, as `>>log` alone
};

// Runs the built gleaner and waits for it.
RunResult RunGleanerBinary(const RunOptions& options);

// A small installation: the system directory <root>/ezy, the message base
// <root>/ezy/msgbase, drive E: mapped to <root>, output <root>/out.
struct Installation {
  explicit Installation(const TempDir& root);
  std::string root;
  std::string system_dir() const { return root + "/ezy"; }
  std::string msgbase_dir() const { return root + "/ezy/msgbase"; }
  std::string out_dir() const { return root + "/out"; }
  // The files of the installation, on the host: one in the system
  // directory (MESSAGES.EZY, say), EzyCom's setup, the register, the fast
  // index, a board's header ('H') or text ('T') file, and one in the
  // output directory.
  std::string system_file(const std::string& name) const { return system_dir() + "/" + name; }
  std::string config_file() const { return system_file("CONFIG.EZY"); }
  std::string register_file() const { return system_file("GLEANER.DUP"); }
  std::string fast_index() const { return msgbase_dir() + "/MSGFAST.BBS"; }
  std::string board_file(std::uint16_t board, char kind) const {
    return fixture::HostBoardPath(msgbase_dir(), board, kind);
  }
  std::string out_file(const std::string& name) const { return out_dir() + "/" + name; }
  // The same files as the program names them: EZY is E:\EZY, drive E: the root.
  static constexpr char kDosSystemDir[] = "E:\\EZY\\";
  static constexpr char kDosMsgBaseDir[] = "E:\\EZY\\MSGBASE\\";
  static std::string dos_system_file(const std::string& name) { return kDosSystemDir + name; }
  static std::string dos_config_file() { return dos_system_file("CONFIG.EZY"); }
  static std::string dos_register_file() { return dos_system_file("GLEANER.DUP"); }
  static std::string dos_fast_index() { return kDosMsgBaseDir + std::string("MSGFAST.BBS"); }
  static std::string dos_board_file(std::uint16_t board, char kind) {
    return kDosMsgBaseDir + fixture::BoardFileRelative(board, kind);
  }
  fixture::InstallationSpec layout;
  void Write() const;
  // EZY, GLEANER_DRIVE_E and the rest of a run's environment. The log
  // gets the whole screen (GLEANER_LOG=full): the tests read its rows there;
  // the short log a run writes by default is tested on its own.
  std::map<std::string, std::string> Env() const;
  RunResult Run(std::vector<std::string> args, const std::string& cwd = {}) const;
};

// A message to `to` from "Anke" with the subject "Subject" and `text`.
fixture::MessageSpec MessageTo(const std::string& to, const std::string& text);

// The names of the files in a host directory (dot files included), sorted.
std::vector<std::string> ListDir(const std::string& dir);

}  // namespace gleaner::testing
