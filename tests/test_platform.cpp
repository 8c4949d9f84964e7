/*
 * Builds the in-process platform and runs the program on it. Both public constructors delegate to
 * the private one, which chooses the root directory and stacks the file services: calls enter at
 * `files`, pass through `log` when logging is on, and end at `disk`. After a run, the screen text
 * is put together from the rows the recorder kept and those still on the console.
 */
#include "test_platform.h"

#include <unistd.h>

#include <stdexcept>
#include <utility>

#include "run/run.h"

namespace gleaner::testing {

TestPlatform::TestPlatform(platform::LinuxFileSystem::Conventions conventions)
    : TestPlatform(std::make_unique<TempDir>(), {}, conventions, CallLog::kOff) {}

TestPlatform::TestPlatform(const Installation& inst, std::vector<std::string> args, CallLog log)
    : TestPlatform(nullptr, inst.root, {}, log) {
  // The program's path goes first, as in argv, so the caller's `args` start at index 1.
  std::vector<std::string> params{"/usr/bin/gleaner"};
  params.insert(params.end(), args.begin(), args.end());
  process.SetParameters(params);
  for (const auto& [k, v] : inst.Env()) process.SetEnvironment(k, v);
}

// Members initialise in declaration order, and each step relies on it: `root` reads `own_dir_`,
// `disk` maps `root`, and `files` calls BelowTheFaults, which fills `log`. Declared after `files`,
// `log` would be reset to empty once `files` already referred to it.
TestPlatform::TestPlatform(std::unique_ptr<TempDir> own, std::string root_dir,
                           platform::LinuxFileSystem::Conventions conventions, CallLog log)
    : own_dir_(std::move(own)),
      root(own_dir_ ? own_dir_->path() : std::move(root_dir)),
      disk(platform::DriveMap{{'E', root}}, conventions),
      files(BelowTheFaults(log)) {}

platform::FileSystem& TestPlatform::BelowTheFaults(CallLog log_calls) {
  if (log_calls == CallLog::kOff) return disk;
  log.emplace(disk);
  return *log;
}

int TestPlatform::Run() {
  // The working directory belongs to the whole process, so it is saved here and restored after the
  // run.
  char old[4096];
  if (!getcwd(old, sizeof old)) throw std::runtime_error("getcwd");
  if (chdir(root.c_str()) != 0) throw std::runtime_error("chdir");
  const int code = run::RunGleaner(p);
  if (chdir(old) != 0) throw std::runtime_error("chdir back");
  return code;
}

namespace {

std::string Trimmed(std::string t) {
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace

std::string TestPlatform::RowText(int row) const { return Trimmed(console.Screen().RowText(row)); }

std::vector<std::string> TestPlatform::Lines() const {
  std::vector<std::string> lines;
  // Oldest rows come first: with 3 rows gone, index 3 holds screen row 1.
  for (const platform::Row& row : recorder.left) {
    std::string t;
    for (const platform::Cell& c : row) t.push_back(static_cast<char>(c.ch));
    lines.push_back(Trimmed(std::move(t)));
  }
  for (int r = 1; r <= platform::kRows; ++r) lines.push_back(RowText(r));
  return lines;
}

}  // namespace gleaner::testing
