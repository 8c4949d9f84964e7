/*
 * Runs the program inside the test process: the constructor loads parameters and environment into
 * a fake process, and Run switches to the installation's root, calls RunGleaner over the faulty
 * file system and the console, then switches back.
 */
#include "inprocess.h"

#include <unistd.h>

#include <stdexcept>

#include "run/run.h"

namespace gleaner::testing {

InProcess::InProcess(const Installation& installation, std::vector<std::string> args)
    : inst(installation), real(platform::DriveMap{{'E', installation.root}}) {
  // The program's own path takes index 0, so the test's arguments start at 1.
  std::vector<std::string> params{"/usr/bin/gleaner"};
  params.insert(params.end(), args.begin(), args.end());
  process.SetParameters(params);
  for (const auto& [k, v] : inst.Env()) process.SetEnvironment(k, v);
}

int InProcess::Run() {
  char old[4096];
  if (!getcwd(old, sizeof old)) throw std::runtime_error("getcwd");
  if (chdir(inst.root.c_str()) != 0) throw std::runtime_error("chdir");
  platform::Platform p{faulty, process, console};
  int code = run::RunGleaner(p);
  if (chdir(old) != 0) throw std::runtime_error("chdir back");
  return code;
}

std::string InProcess::RowText(int row) const {
  std::string t = console.Screen().RowText(row);
  while (!t.empty() && t.back() == ' ') t.pop_back();
  return t;
}

}  // namespace gleaner::testing
