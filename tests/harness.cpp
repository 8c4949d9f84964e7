/*
 * Gives the tests a scratch installation and a way to run the built program in it. A test fills in
 * the installation's layout, writes it to disk and starts a run; the child's output comes back
 * through pipes as one transcript. The first and last lines of that transcript are recognised by
 * their wording, so tests can look at the screen lines without them.
 */
#include "harness.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <stdexcept>

#include "child_process.h"

namespace gleaner::testing {

namespace fs = std::filesystem;

TempDir::TempDir() {
  // mkdtemp overwrites the six X's in place, so the template has to be a writable string; it then
  // holds the real path.
  std::string tmpl = (fs::temp_directory_path() / "gleaner-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  // Errors go into ec instead of being thrown, because an exception leaving a destructor would end
  // the test program.
  std::error_code ec;
  // Tests may leave read-only files or directories behind.
  for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

namespace {
std::vector<std::string> AllLines(const std::string& output) {
  std::vector<std::string> lines;
  std::istringstream in(output);
  // A closing newline adds no empty line: "a\n\nb\n" gives "a", "" and "b", so back() is the last
  // line really printed.
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}
bool IsStartLine(const std::string& line) {
  // The size test must come before substr: on a line shorter than the 10 characters of "run
  // begins", the unsigned subtraction would wrap and substr would throw.
  return line.rfind("gleaner: ", 0) == 0 && line.size() > 10 && line.substr(line.size() - 10) == "run begins";
}
bool IsSummaryLine(const std::string& line) {
  return line.rfind("gleaner: ", 0) == 0 && line.find("; exit code ") != std::string::npos;
}
}  // namespace

std::vector<std::string> RunResult::Lines() const {
  std::vector<std::string> lines = AllLines(output);
  if (!lines.empty() && IsSummaryLine(lines.back())) lines.pop_back();
  // Emptiness is tested again because the line above may have removed the only line.
  if (!lines.empty() && IsStartLine(lines.front())) lines.erase(lines.begin());
  return lines;
}

std::string RunResult::StartLine() const {
  std::vector<std::string> lines = AllLines(output);
  return !lines.empty() && IsStartLine(lines.front()) ? lines.front() : std::string();
}

std::string RunResult::SummaryLine() const {
  std::vector<std::string> lines = AllLines(output);
  return !lines.empty() && IsSummaryLine(lines.back()) ? lines.back() : std::string();
}

RunResult RunGleanerBinary(const RunOptions& o) {
  int out_pipe[2], err_pipe[2], in_pipe[2];
  if (pipe(out_pipe) || pipe(err_pipe) || pipe(in_pipe)) throw std::runtime_error("pipe failed");
  std::vector<std::string> args{GLEANER_BINARY};
  args.insert(args.end(), o.args.begin(), o.args.end());
  ExecArrays exec(std::move(args), GleanerEnvironment(o.env));

  const pid_t pid = StartChild(exec, {in_pipe[0],
                                      out_pipe[1],
                                      o.errors_apart ? err_pipe[1] : out_pipe[1],
                                      {out_pipe[0], out_pipe[1], err_pipe[0], err_pipe[1], in_pipe[0], in_pipe[1]},
                                      o.cwd,
                                      {},
                                      {}});
  // The parent must drop its copies of the write ends, or the output pipes would never reach end
  // of file.
  close(out_pipe[1]);
  close(err_pipe[1]);
  close(in_pipe[0]);
  if (!o.stdin_data.empty()) {
    ssize_t ignored = write(in_pipe[1], o.stdin_data.data(), o.stdin_data.size());
    (void)ignored;
  }
  // Closed even when nothing was written, so a child that reads standard input sees its end.
  close(in_pipe[1]);

  Collected c = CollectOutput(pid, out_pipe[0], err_pipe[0],
                              std::chrono::steady_clock::now() + std::chrono::seconds(o.timeout_seconds));
  RunResult r;
  r.exit_code = c.exit_code;
  r.output = std::move(c.out);
  r.errors = std::move(c.err);
  return r;
}

Installation::Installation(const TempDir& dir) : root(dir.path()) {
  // Only the output directory is made here; layout can still be changed until Write() puts it on
  // disk.
  layout.msg_base_path = kDosMsgBaseDir;
  fs::create_directories(out_dir());
}

void Installation::Write() const { fixture::WriteInstallation(system_dir(), msgbase_dir(), layout); }

std::map<std::string, std::string> Installation::Env() const {
  return {{"EZY", "E:\\EZY"}, {"GLEANER_DRIVE_E", root}, {"GLEANER_LOG", "full"}};
}

RunResult Installation::Run(std::vector<std::string> args, const std::string& cwd) const {
  RunOptions o;
  o.args = std::move(args);
  o.env = Env();
  o.cwd = cwd.empty() ? root : cwd;
  return RunGleanerBinary(o);
}

std::vector<std::string> ListDir(const std::string& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  // Directory order is unspecified. Sorting is by character, so "10.MSG" comes before "2.MSG"; a
  // directory that cannot be opened gives an empty list.
  std::sort(names.begin(), names.end());
  return names;
}

fixture::MessageSpec MessageTo(const std::string& to, const std::string& text) {
  fixture::MessageSpec m;
  m.to = to;
  m.from = "Anke";
  m.subject = "Subject";
  m.text = text;
  return m;
}

}  // namespace gleaner::testing
