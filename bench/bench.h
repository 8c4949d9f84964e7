// What the benchmark's files share: the options, the workloads and their
// plans, the installations made for them, the child-process runs and the
// figures' printing. The benchmark builds synthetic EzyCom installations
// with the sample generator and times the built gleaner on each beside the
// floors (bench/floor.cpp: the required system calls and nothing else).
//
//   workloads.cpp   the workloads, the plan each run follows, the installations
//   runner.cpp      the child processes: a timed run, a count under strace, a terminal
//   report.cpp      statistics and the Markdown tables
//   workload_bench.cpp  every workload against the two floors (the default mode)
//   targets.cpp     the table of targets (--targets)
//   main.cpp        the options
#pragma once

#include <sys/types.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "sample/sample.h"

namespace gleaner::bench {

struct Options {
  std::string gleaner, floor, work;
  std::string strace;  // when set: each workload once under strace -c, before its timed runs
  int runs = 5;
  double budget = 120;  // seconds per workload, after its first pair
  int scale = 1;
  std::vector<std::string> only;
  bool keep = false;
  bool terminal = true;
  bool lookups = true;
  bool targets = false;        // --targets: only the targets of the numbering, the calls, the share, the register
  std::string before;          // --before PATH: the build before the change, beside gleaner in the targets
  std::string share_shim;      // --share PATH: the simulated file server (libgleaner-share.so)
  std::string static_gleaner;  // --static PATH: gleaner linked statically, its start beside the dynamic one's
  int export_rounds = 2;       // rounds of the 20,000-export target (0: left out)
};

// ---- workloads.cpp -------------------------------------------------------------------

struct Workload {
  std::string name;
  sample::SampleOptions options;
};

// The sizes at `divisor` 1 are the full workloads; 10 gives the tenth.
sample::SampleOptions ScanOptions(int divisor);
sample::SampleOptions MixedOptions(int divisor);
sample::SampleOptions MixedRegisterTenth(int divisor);
sample::SampleOptions ExportOptions(int divisor);
sample::SampleOptions RegisterOptions(int divisor);
std::vector<Workload> AllWorkloads(int scale);

// `name` as a file name (its slashes made underscores).
std::string FileStem(const std::string& name);

// What a run does, worked out once from the installation, untimed.
struct Plan {
  std::string cwd, out_dir, register_path, msgbase_dir;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::uint64_t records = 0, picks = 0, exports = 0, register_entries = 0;
  bool register_exists = false;
};

// Generates the installation and its plan in a child process, so that the
// generator's memory never becomes part of a measured child's; the
// register as generated is copied to `pristine_register`.
Plan Prepare(const Options& o, const Workload& w, std::string& pristine_register);

// The output directory emptied and the register put back as generated.
void Restore(const Plan& p, const std::string& pristine_register);

// What a run left (the stored messages and the register) against the plan;
// empty when it did the whole work.
std::string Verify(const Plan& p);

// An installation made for one target, with its plan.
struct Prepared {
  Workload w;
  Plan plan;
  std::string pristine, plan_file, root;
};
Prepared PrepareNamed(const Options& o, const std::string& name, const sample::SampleOptions& so);
void Discard(const Options& o, const Prepared& x);

// The output directory holding `count` stored messages 1.MSG to count.MSG
// (empty files): a backlog the host has not picked up yet.
void Prefill(const Plan& p, int count);

// As Verify, with `prefill` stored messages there before the run.
std::string CheckOutput(const Plan& p, int prefill);

// The installation's MSGFAST.BBS emptied for as long as the object lives: a
// run with the same start and end and nothing between.
class EmptyIndex {
 public:
  EmptyIndex(const Options& o, const Prepared& x);
  ~EmptyIndex();
  EmptyIndex(const EmptyIndex&) = delete;
  EmptyIndex& operator=(const EmptyIndex&) = delete;

 private:
  std::string index_, saved_;
};

// ---- runner.cpp ------------------------------------------------------------------------

struct RunResult {
  double seconds = 0;
  long max_rss_kib = 0;
  int status = 0;
};

// This process's environment with `extra` set over it.
std::map<std::string, std::string> Environment(const std::map<std::string, std::string>& extra);

// Runs `argv` in `cwd` with standard output on `out_fd`: the time from fork
// to the end of wait4, and the child's own peak resident memory.
RunResult Run(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
              const std::string& cwd, int out_fd, int err_fd);

using Calls = std::map<std::string, std::uint64_t>;

// System call counts of one run under strace -f -c, by call.
Calls CountCalls(const Options& o, const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                 const std::string& cwd, const std::string& out_file);
std::uint64_t Total(const Calls& c);

struct TerminalResult {
  std::uint64_t bytes = 0;
  double seconds = 0;
  int status = 0;
};

// Runs `argv` with its standard output on a pseudo-terminal and counts
// what it writes there.
TerminalResult RunOnTerminal(const std::vector<std::string>& argv, const std::map<std::string, std::string>& env,
                             const std::string& cwd);

// A directory seen through a FUSE mount of itself (bindfs), for as long as
// the object lives; not mounted where bindfs is missing or fails.
class FuseOverItself {
 public:
  explicit FuseOverItself(std::string dir);
  ~FuseOverItself() { Unmount(); }
  void Unmount();
  FuseOverItself(const FuseOverItself&) = delete;
  FuseOverItself& operator=(const FuseOverItself&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// ---- report.cpp ------------------------------------------------------------------------

double Median(std::vector<double> v);
std::string Fixed(double v, int digits);
// Two decimals, or three significant digits for a ratio far below 1.
std::string Ratio(double r);
std::string Rate(double count, double seconds);
std::string MiB(double kib);
std::string Ms(double seconds, int digits = 2);

// `order` turned round by `round` places: the rounds of a comparison run
// their programs (or sizes) in turn first, which evens out a drift.
template <typename T>
std::vector<T> Rotated(std::vector<T> order, int round) {
  if (!order.empty())
    std::rotate(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(round % order.size()), order.end());
  return order;
}

void PrintMachine(const Options& o);

// The system calls of one run by call, for gleaner and the two floors.
void PrintCalls(const std::string& name, const Plan& p, const std::vector<Calls>& runs);

// Calls per fast-index record between picks, from a workload without picks
// (set by the first one measured), by program.
struct PerRecord {
  bool known = false;
  double calls[3] = {0, 0, 0};
};
void PrintCallRates(const Plan& p, const std::vector<Calls>& full, const std::vector<Calls>& empty,
                    PerRecord& per_record);

// One workload measured against the two floors.
struct Measured {
  Workload workload;
  Plan plan;
  std::vector<double> gleaner_s, floor_s, ratio, gleaner_rss, floor_rss;
  std::vector<double> ahead_s, ahead_ratio, ahead_rss;  // the read-ahead floor
  std::string problems;
};
void PrintResults(const std::vector<Measured>& all);
void PrintScaling(const std::vector<Measured>& all);

// A row of the targets' table.
struct TargetRow {
  std::string what;
  std::string before, now, floor, target;
  bool met = true;
  bool judged = false;  // a row with a target
};
void PrintTargets(const std::vector<TargetRow>& rows, bool with_before);

// ---- the two modes ---------------------------------------------------------------------

// Every workload (or those of --only) against the two floors, then the
// screen on a terminal and the register's lookups in-process.
void RunWorkloads(const Options& o);

// The targets (--targets; --only picks them by name).
void RunTargets(const Options& o);

}  // namespace gleaner::bench
