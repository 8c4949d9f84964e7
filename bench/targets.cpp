// The targets (--targets): each a named function that runs its rounds and
// returns its rows of the table; --only picks them by name. The programs
// compared are gleaner, the build before the change (--before) and the
// honest floor, each timed from the pristine state and checked after.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>

#include "bench.h"

namespace gleaner::bench {

namespace {

// The programs a target compares: gleaner, the build before the change
// (--before), and the honest floor: the read-ahead floor that keeps the
// highest number and looks every pick up in the register it read.
// For the system calls at start-up also that floor with the start and end
// every run makes besides (--run-start: the log line's time, the signal
// handlers, the configuration files looked for, the screen written).
// On a file server that sends no change notices, the stamp floor: the
// output directory's change stamp read from the server after each link and
// before the next number, a search wherever it moved.
// The static build (--static) beside gleaner for the start-up alone.
// For the system calls, the floor that pays what a run pays (--as-run: the
// same start-up look-ups, directories held under the links rule, the
// register's checks under its lock, the output directory watched, the
// stored messages themselves, byte for byte).
enum Program {
  kGleaner = 0,
  kBefore = 1,
  kHonestFloor = 2,
  kRunStartFloor = 3,
  kStampFloor = 4,
  kStatic = 5,
  kAsRunFloor = 6
};
const char* const kProgramNames[] = {"gleaner",     "before",         "floor",       "floor-run-start",
                                     "floor-stamp", "gleaner-static", "floor-as-run"};

std::vector<std::string> ArgvOf(const Options& o, const Prepared& x, Program k) {
  if (k == kHonestFloor) return {o.floor, "--read-ahead", "--cached-numbering", "--real-lookups", x.plan_file};
  if (k == kRunStartFloor)
    return {o.floor, "--read-ahead", "--cached-numbering", "--real-lookups", "--run-start", x.plan_file};
  if (k == kAsRunFloor) return {o.floor, "--as-run", x.plan_file};
  if (k == kStampFloor) return {o.floor, "--read-ahead", "--stamp-numbering", "--real-lookups", x.plan_file};
  std::vector<std::string> argv{k == kGleaner ? o.gleaner : k == kStatic ? o.static_gleaner : o.before};
  argv.insert(argv.end(), x.plan.args.begin(), x.plan.args.end());
  return argv;
}

std::map<std::string, std::string> EnvOf(const Prepared& x, Program k,
                                         const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env =
      k == kHonestFloor || k == kRunStartFloor || k == kStampFloor || k == kAsRunFloor
          ? std::map<std::string, std::string>{}
          : x.plan.env;
  for (const auto& [name, value] : extra) env[name] = value;
  return Environment(env);
}

// One timed run from the pristine state, checked afterwards.
RunResult TimedRun(const Options& o, const Prepared& x, Program k, int prefill,
                   const std::map<std::string, std::string>& extra_env, std::string& problems, bool check = true) {
  Restore(x.plan, x.pristine);
  if (prefill > 0) Prefill(x.plan, prefill);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const RunResult r = Run(ArgvOf(o, x, k), EnvOf(x, k, extra_env), x.plan.cwd, null_fd, null_fd);
  close(null_fd);
  std::string problem;
  if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0) problem = "exit status " + std::to_string(r.status) + "; ";
  if (check) problem += CheckOutput(x.plan, prefill);
  if (!problem.empty()) problems += x.w.name + " " + kProgramNames[k] + ": " + problem;
  std::cerr << "   " << std::left << std::setw(16) << kProgramNames[k] << std::setw(28) << x.w.name
            << Fixed(r.seconds, 3) << " s, " << r.max_rss_kib << " KiB" << (problem.empty() ? "" : "  !! " + problem)
            << "\n";
  return r;
}

// The stored messages (by name) and the register a run of `k` leaves.
std::map<std::string, std::string> Exported(const Options& o, const Prepared& x, Program k) {
  Restore(x.plan, x.pristine);
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Run(ArgvOf(o, x, k), EnvOf(x, k, {}), x.plan.cwd, null_fd, null_fd);
  close(null_fd);
  auto bytes = [](const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::map<std::string, std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(x.plan.out_dir))
    files[e.path().filename().string()] = bytes(e.path());
  files["(register)"] = bytes(x.plan.register_path);
  return files;
}

// Empty when gleaner and `floor` leave the same files, byte for byte.
std::string SameExports(const Options& o, const Prepared& x, Program floor) {
  const auto g = Exported(o, x, kGleaner), f = Exported(o, x, floor);
  if (g == f) return "";
  std::string why =
      std::to_string(g.size() - 1) + " files from gleaner, " + std::to_string(f.size() - 1) + " from the floor";
  for (const auto& [name, content] : g) {
    const auto it = f.find(name);
    if (it == f.end() || it->second != content) return why + ", first difference " + name + "; ";
  }
  return why + "; ";
}

// What each target is given, and where it notes what did not check out.
struct TargetRun {
  const Options& o;
  bool before = false;  // --before: the earlier build beside gleaner
  int rounds = 1;
  std::string problems;

  // The programs most targets compare.
  std::vector<Program> Programs() const {
    std::vector<Program> p{kGleaner, kHonestFloor};
    if (before) p.push_back(kBefore);
    return p;
  }
};

// The numbering: 2,000 exports into a directory already holding 0,
// 20,000 and 100,000 stored messages.
std::vector<TargetRow> Numbering(TargetRun& c) {
  const Options& o = c.o;
  std::vector<TargetRow> rows;
  Prepared x = PrepareNamed(o, "backlog", ExportOptions(10));
  const int fills[] = {0, 20000, 100000};
  std::map<std::pair<int, int>, std::vector<double>> t;  // (program, fill) -> seconds
  std::vector<double> ratio;
  for (int r = 0; r < c.rounds; ++r) {
    std::map<int, double> g;
    // The order of the directories turns round too: removing 100,000 files
    // before a run costs that run.
    for (int fill : Rotated(std::vector<int>(std::begin(fills), std::end(fills)), r)) {
      for (Program k : Rotated(c.Programs(), r)) {
        // The build before the change is slow with a backlog: measured once.
        if (k == kBefore && r > 0) continue;
        const double s = TimedRun(o, x, k, fill, {}, c.problems).seconds;
        t[{k, fill}].push_back(s);
        if (k == kGleaner) g[fill] = s;
      }
    }
    ratio.push_back(g[20000] / g[0]);
  }
  const double n = static_cast<double>(x.plan.exports);
  for (int fill : fills)
    rows.push_back({"ms per export, 2,000 into a directory of " + std::to_string(fill) + " stored messages",
                    c.before ? Ms(Median(t[{kBefore, fill}]) / n) : "", Ms(Median(t[{kGleaner, fill}]) / n),
                    Ms(Median(t[{kHonestFloor, fill}]) / n), "", true, false});
  const double rm = Median(ratio);
  rows.push_back({"2,000 exports: into 20,000 / into an empty directory (median of per-round ratios)",
                  c.before ? Ratio(Median(t[{kBefore, 20000}]) / Median(t[{kBefore, 0}])) : "", Ratio(rm), "",
                  "at most 1.3", rm <= 1.3, true});
  Discard(o, x);
  return rows;
}

// Export of 20,000 new messages against the floor that keeps the highest number.
std::vector<TargetRow> ExportTarget(TargetRun& c) {
  const Options& o = c.o;
  if (!(o.export_rounds > 0)) return {};
  std::vector<TargetRow> rows;
  Prepared x = PrepareNamed(o, "export-20000", ExportOptions(1));
  std::vector<double> g, f, b, ratio;
  for (int r = 0; r < o.export_rounds; ++r) {
    const bool floor_first = r % 2 == 1;
    if (floor_first) f.push_back(TimedRun(o, x, kHonestFloor, 0, {}, c.problems).seconds);
    g.push_back(TimedRun(o, x, kGleaner, 0, {}, c.problems).seconds);
    if (!floor_first) f.push_back(TimedRun(o, x, kHonestFloor, 0, {}, c.problems).seconds);
    ratio.push_back(g.back() / f.back());
    if (c.before && r == 0) b.push_back(TimedRun(o, x, kBefore, 0, {}, c.problems).seconds);
  }
  const double rm = Median(ratio);
  rows.push_back({"export of 20,000 new messages, s", c.before ? Fixed(Median(b), 1) : "", Fixed(Median(g), 1),
                  Fixed(Median(f), 1), "", true, false});
  rows.push_back({"export of 20,000: gleaner / cached-numbering floor", c.before ? Ratio(Median(b) / Median(f)) : "",
                  Ratio(rm), "", "at most 1.3", rm <= 1.3, true});
  Discard(o, x);
  return rows;
}

// System calls per pick not exported, per export and at start-up.
std::vector<TargetRow> CallsTarget(TargetRun& c) {
  const Options& o = c.o;
  if (o.strace.empty()) return {};
  std::vector<TargetRow> rows;
  sample::SampleOptions dupes_options = ExportOptions(100);
  dupes_options.registered_picks = dupes_options.messages;  // every pick already registered
  Prepared d = PrepareNamed(o, "dupes/100", dupes_options);
  Prepared e = PrepareNamed(o, "export/100", ExportOptions(100));
  std::map<int, double> startup, per_pick, per_export;
  std::vector<Program> counted = c.Programs();
  counted.push_back(kAsRunFloor);
  for (Program k : counted) {
    auto count = [&](const Prepared& x) {
      Restore(x.plan, x.pristine);
      return static_cast<double>(Total(CountCalls(o, ArgvOf(o, x, k), EnvOf(x, k, {}), x.plan.cwd,
                                                  o.work + "/" + FileStem(x.w.name) + ".strace-" + kProgramNames[k])));
    };
    double d_empty = 0, e_empty = 0;
    {
      const EmptyIndex empty(o, d);
      d_empty = count(d);
    }
    startup[k] = d_empty;
    const double d_full = count(d), e_full = count(e);
    {
      const EmptyIndex empty(o, e);
      e_empty = count(e);
    }
    per_pick[k] = (d_full - d_empty) / static_cast<double>(d.plan.picks);
    per_export[k] = (e_full - e_empty) / static_cast<double>(e.plan.picks) - per_pick[k];
  }
  auto row = [&](const std::string& what, std::map<int, double>& v, double limit) {
    const double r = v[kGleaner] / v[kAsRunFloor];
    rows.push_back({"system calls " + what, c.before ? Fixed(v[kBefore], 1) : "", Fixed(v[kGleaner], 1),
                    Fixed(v[kAsRunFloor], 1), "", true, false});
    rows.push_back({"system calls " + what + ": gleaner / floor", c.before ? Ratio(v[kBefore] / v[kAsRunFloor]) : "",
                    Ratio(r), "", "at most " + Fixed(limit, 2), r <= limit, true});
    rows.push_back({"system calls " + what + ", the earlier floor (--read-ahead --cached-numbering --real-lookups)", "",
                    "", Fixed(v[kHonestFloor], 1), "", true, false});
  };
  row("per pick not exported", per_pick, 1.15);
  row("per export (beyond the pick)", per_export, 1.15);
  row("at start-up and end (an empty fast index)", startup, 1.5);
  for (const Prepared* x : {&d, &e}) {
    const std::string differ = SameExports(o, *x, kAsRunFloor);
    if (!differ.empty()) c.problems += x->w.name + ": " + differ;
    rows.push_back({"stored messages and register of " + x->w.name + ": gleaner and floor byte for byte", "",
                    differ.empty() ? "the same" : "differ", "", "the same", differ.empty(), true});
  }
  Discard(o, d);
  Discard(o, e);
  return rows;
}

// The start of gleaner linked statically (--static) beside the dynamic
// one: the system calls and the time of a run with an empty fast index.
std::vector<TargetRow> StaticTarget(TargetRun& c) {
  const Options& o = c.o;
  if (o.static_gleaner.empty()) return {};
  std::vector<TargetRow> rows;
  Prepared x = PrepareNamed(o, "start/100", ExportOptions(100));
  const EmptyIndex empty(o, x);
  std::map<int, std::vector<double>> t;
  std::vector<double> ratio;
  // A start is about a millisecond: many rounds, each program in turn first.
  const int rounds = std::max(30, 10 * c.rounds);
  for (int r = 0; r < rounds; ++r) {
    std::map<int, double> one;
    for (Program k : Rotated(std::vector<Program>{kGleaner, kStatic}, r)) {
      one[k] = TimedRun(o, x, k, 0, {}, c.problems, false).seconds;
      t[k].push_back(one[k]);
    }
    ratio.push_back(one[kStatic] / one[kGleaner]);
  }
  const std::string what = "start-up and end, an empty fast index";
  rows.push_back({"ms, " + what + ": dynamic / static", "", Ms(Median(t[kGleaner]), 2), Ms(Median(t[kStatic]), 2), "",
                  true, false});
  rows.push_back(
      {"start-up: static / dynamic (median of per-round ratios)", "", Ratio(Median(ratio)), "", "", true, false});
  if (!o.strace.empty()) {
    std::map<int, double> calls;
    for (Program k : {kGleaner, kStatic}) {
      Restore(x.plan, x.pristine);
      calls[k] = static_cast<double>(Total(
          CountCalls(o, ArgvOf(o, x, k), EnvOf(x, k, {}), x.plan.cwd, o.work + "/start.strace-" + kProgramNames[k])));
    }
    rows.push_back({"system calls, " + what + ": dynamic / static", "", Fixed(calls[kGleaner], 0),
                    Fixed(calls[kStatic], 0), "", true, false});
  }
  Discard(o, x);
  return rows;
}

// The time of one read of `path` from the page cache, 64 KiB at a time, as
// fast as a program can have the index's bytes at all.
double PageCacheRead(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd == -1) throw std::runtime_error("cannot open " + path);
  std::vector<char> buffer(64 * 1024);
  const auto start = std::chrono::steady_clock::now();
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n <= 0) break;
    at += n;
  }
  const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  close(fd);
  return took.count();
}

// The scan against a page-cache read of its index: 1M, 8M and 64M records
// with no pick. The run less its start-up (the same run on an empty index)
// is what the scan costs; against the read it should cost next to nothing.
std::vector<TargetRow> ScanTarget(TargetRun& c) {
  const Options& o = c.o;
  std::vector<TargetRow> rows;
  for (const std::int64_t millions : {1, 8, 64}) {
    sample::SampleOptions so;
    so.seed = 19;
    so.boards = 1536;
    so.messages = 1000;
    so.share_for_names = 0;
    so.index_only_noise = millions * 1'000'000 - so.messages;
    so.fast_large = true;
    Prepared x = PrepareNamed(o, "scan-" + std::to_string(millions) + "M", so);
    const std::string index = x.plan.msgbase_dir + "/MSGFAST.BBS";
    PageCacheRead(index);  // into the cache
    std::vector<double> run, start, read, ratio, scan_ratio;
    const int rounds = std::max(5, 2 * c.rounds);
    for (int r = 0; r < rounds; ++r) {
      double g = 0, e = 0, f = 0;
      for (int step : Rotated(std::vector<int>{0, 1, 2}, r)) {
        if (step == 0) g = TimedRun(o, x, kGleaner, 0, {}, c.problems).seconds;
        if (step == 1) f = PageCacheRead(index);
        if (step == 2) {
          const EmptyIndex empty(o, x);
          e = TimedRun(o, x, kGleaner, 0, {}, c.problems, false).seconds;
        }
      }
      run.push_back(g);
      start.push_back(e);
      read.push_back(f);
      ratio.push_back(g / f);
      scan_ratio.push_back((g - e) / f);
    }
    const std::string what = std::to_string(millions) + "M records";
    rows.push_back({"ms, scan of " + what + ": run / start-up (empty index) / page-cache read", "",
                    Ms(Median(run), 2) + " / " + Ms(Median(start), 2), Ms(Median(read), 2), "", true, false});
    const double rm = Median(ratio), sm = Median(scan_ratio);
    const bool judged = millions == 64;
    rows.push_back({"scan of " + what + ": run / page-cache read", "", Ratio(rm), "", judged ? "at most 1.15" : "",
                    !judged || rm <= 1.15, judged});
    rows.push_back({"scan of " + what + ": (run - start-up) / page-cache read", "", Ratio(sm), "", "", true, false});
    Discard(o, x);
  }
  return rows;
}

// On a simulated share, 0.2 ms a call: each installation seen through
// a FUSE mount of itself (bindfs), as a client of a file server shows it:
// no change notices, no unnamed temporaries, locks that stay on this
// machine. Without bindfs (or root), on the local disk, and said so.
std::vector<TargetRow> ShareTarget(TargetRun& c) {
  const Options& o = c.o;
  if (!(!o.share_shim.empty())) return {};
  std::vector<TargetRow> rows;
  Prepared m = PrepareNamed(o, "share-mixed/100", MixedOptions(100));
  Prepared e = PrepareNamed(o, "share-export/100", ExportOptions(100));
  FuseOverItself fuse_m(m.root), fuse_e(e.root);
  const std::string where = fuse_m.Mounted() && fuse_e.Mounted() ? "on bindfs" : "on the local disk (no bindfs)";
  std::cerr << "== share workloads " << where << "\n";
  const std::map<std::string, std::string> share = {
      {"LD_PRELOAD", o.share_shim}, {"GLEANER_SHARE_DELAY_US", "200"}, {"GLEANER_SHARE_ROOT", o.work}};
  constexpr int kWaiting = 20000;
  std::vector<Program> share_programs{kGleaner, kStampFloor};
  if (c.before) share_programs.push_back(kBefore);
  std::map<int, std::vector<double>> pick, message, waiting, start;
  std::vector<double> pick_ratio, message_ratio, waiting_ratio, backlog_ratio;
  for (int r = 0; r < c.rounds; ++r) {
    std::map<int, double> p1, m1, w1;
    for (Program k : Rotated(share_programs, r)) {
      const double mixed = TimedRun(o, m, k, 0, share, c.problems).seconds;
      const double exp = TimedRun(o, e, k, 0, share, c.problems).seconds;
      const double exp_waiting = TimedRun(o, e, k, kWaiting, share, c.problems).seconds;
      double mixed_empty = 0, exp_empty = 0, waiting_empty = 0;
      {
        const EmptyIndex empty(o, m);
        mixed_empty = TimedRun(o, m, k, 0, share, c.problems, false).seconds;
      }
      {
        const EmptyIndex empty(o, e);
        exp_empty = TimedRun(o, e, k, 0, share, c.problems, false).seconds;
        waiting_empty = TimedRun(o, e, k, kWaiting, share, c.problems, false).seconds;
      }
      p1[k] = (mixed - mixed_empty) / static_cast<double>(m.plan.picks);
      m1[k] = (exp - exp_empty) / static_cast<double>(e.plan.exports);
      w1[k] = (exp_waiting - waiting_empty) / static_cast<double>(e.plan.exports);
      pick[k].push_back(p1[k]);
      message[k].push_back(m1[k]);
      waiting[k].push_back(w1[k]);
      start[k].push_back(exp_empty);
    }
    pick_ratio.push_back(p1[kGleaner] / p1[kStampFloor]);
    message_ratio.push_back(m1[kGleaner] / m1[kStampFloor]);
    waiting_ratio.push_back(w1[kGleaner] / w1[kStampFloor]);
    backlog_ratio.push_back(w1[kGleaner] / m1[kGleaner]);
  }
  auto row = [&](const std::string& what, std::map<int, std::vector<double>>& v, std::vector<double>& ratio,
                 const std::string& target, double limit) {
    rows.push_back({"share " + where + ", ms " + what, c.before ? Ms(Median(v[kBefore]), 1) : "",
                    Ms(Median(v[kGleaner]), 1), Ms(Median(v[kStampFloor]), 1), "", true, false});
    if (ratio.empty()) return;
    const double rm = Median(ratio);
    rows.push_back({"share, " + what + ": gleaner / stamp floor",
                    c.before ? Ratio(Median(v[kBefore]) / Median(v[kStampFloor])) : "", Ratio(rm), "", target,
                    limit <= 0 || rm <= limit, limit > 0});
  };
  std::vector<double> none;
  row("per mixed pick", pick, pick_ratio, "at most 1.2", 1.2);
  row("per stored message, empty output directory", message, message_ratio, "", 0);
  row("per stored message, 20,000 waiting", waiting, waiting_ratio, "at most 1.3", 1.3);
  const double bm = Median(backlog_ratio);
  rows.push_back({"share, per stored message: 20,000 waiting / empty output directory", "", Ratio(bm), "",
                  "at most 1.2", bm <= 1.2, true});
  row("to start and end", start, none, "", 0);
  if (where != "on bindfs") c.problems += "share rows measured " + where + "; ";
  fuse_m.Unmount();
  fuse_e.Unmount();
  Discard(o, m);
  Discard(o, e);
  return rows;
}

// A run with nothing to do on a register of 0, 1M and 10M entries,
// and a run with one export (the register read whole) on 0 and 10M.
std::vector<TargetRow> RegisterTarget(TargetRun& c) {
  const Options& o = c.o;
  std::vector<TargetRow> rows;
  std::vector<Prepared> idle;
  for (int entries : {0, 1'000'000, 10'000'000}) {
    sample::SampleOptions so = ScanOptions(100);
    so.register_entries = entries;
    idle.push_back(PrepareNamed(o, "idle-register-" + std::to_string(entries), so));
  }
  std::vector<Prepared> one;
  for (int entries : {0, 10'000'000}) {
    sample::SampleOptions so = ExportOptions(20000);
    so.register_entries = entries;
    one.push_back(PrepareNamed(o, "one-export-register-" + std::to_string(entries), so));
  }
  std::map<std::pair<int, int>, std::vector<double>> t, rss;
  std::vector<double> ratio;
  const int idle_rounds = std::max(5, c.rounds);
  for (int r = 0; r < idle_rounds; ++r) {
    for (Program k : c.Programs()) {
      for (std::size_t i = 0; i < idle.size(); ++i) {
        const RunResult res = TimedRun(o, idle[i], k, 0, {}, c.problems);
        t[{k, static_cast<int>(i)}].push_back(res.seconds);
        rss[{k, static_cast<int>(i)}].push_back(static_cast<double>(res.max_rss_kib));
      }
      for (std::size_t i = 0; i < one.size(); ++i) {
        const RunResult res = TimedRun(o, one[i], k, 0, {}, c.problems);
        t[{k, 10 + static_cast<int>(i)}].push_back(res.seconds);
        rss[{k, 10 + static_cast<int>(i)}].push_back(static_cast<double>(res.max_rss_kib));
      }
    }
    ratio.push_back(t[{kGleaner, 1}].back() / t[{kGleaner, 0}].back());
  }
  auto cell = [&](Program k, int i) { return Ms(Median(t[{k, i}]), 1); };
  const char* const idle_names[] = {"empty register", "1M entries", "10M entries"};
  for (int i = 0; i < 3; ++i)
    rows.push_back({std::string("ms, a run with nothing to do, ") + idle_names[i], c.before ? cell(kBefore, i) : "",
                    cell(kGleaner, i), cell(kHonestFloor, i), "", true, false});
  const double rm = Median(ratio);
  rows.push_back({"nothing to do: 1M entries / empty register (median of per-round ratios)",
                  c.before ? Ratio(Median(t[{kBefore, 1}]) / Median(t[{kBefore, 0}])) : "", Ratio(rm), "",
                  "at most 2.5", rm <= 2.5, true});
  auto mib = [&](Program k, int i) { return MiB(Median(rss[{k, i}])); };
  const double peak = Median(rss[{kGleaner, 11}]) / 1024;
  rows.push_back({"MiB peak, nothing to do, 10M entries", c.before ? mib(kBefore, 2) : "", mib(kGleaner, 2),
                  mib(kHonestFloor, 2), "", true, false});
  rows.push_back({"MiB peak, one export, 10M entries (the register read)", c.before ? mib(kBefore, 11) : "",
                  mib(kGleaner, 11), mib(kHonestFloor, 11), "at most 60", peak <= 60, true});
  auto load = [&](Program k) { return Ms(Median(t[{k, 11}]) - Median(t[{k, 10}]), 0); };
  rows.push_back({"ms to read a 10M-entry register (one export: 10M less an empty register)",
                  c.before ? load(kBefore) : "", load(kGleaner), load(kHonestFloor), "well under 1000",
                  Median(t[{kGleaner, 11}]) - Median(t[{kGleaner, 10}]) < 0.5, true});
  for (const Prepared& x : idle) Discard(o, x);
  for (const Prepared& x : one) Discard(o, x);
  return rows;
}

struct Target {
  const char* name;
  std::vector<TargetRow> (*run)(TargetRun&);
};

const Target kTargets[] = {
    {"numbering", Numbering},     {"export", ExportTarget}, {"calls", CallsTarget}, {"share", ShareTarget},
    {"register", RegisterTarget}, {"static", StaticTarget}, {"scan", ScanTarget},
};

}  // namespace

void RunTargets(const Options& o) {
  TargetRun c{o, !o.before.empty(), std::max(1, o.runs), {}};
  std::vector<TargetRow> rows;
  for (const Target& t : kTargets) {
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), t.name) == o.only.end()) continue;
    for (TargetRow& r : t.run(c)) rows.push_back(std::move(r));
  }
  PrintTargets(rows, c.before);
  std::cout
      << "\nEach time is the median over the rounds; a ratio is the median of the per-round ratios (the "
         "machine is noisy). The floor: the read-ahead floor that keeps the highest number for the run and "
         "looks every pick up in the register it read (bench/floor.cpp --read-ahead --cached-numbering "
         "--real-lookups); on the share rows the stamp floor (--stamp-numbering instead of --cached-numbering); on "
         "the system-call rows the floor that pays what a run pays (--as-run).\n";
  if (!c.problems.empty()) std::cout << "\n**Did not check out:** " << c.problems << "\n";
}

}  // namespace gleaner::bench
