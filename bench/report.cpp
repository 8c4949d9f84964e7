// The figures: medians and ratios, and the Markdown tables they are printed in.
#include <sys/utsname.h>
#include <unistd.h>

#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>

#include "bench.h"

namespace gleaner::bench {

// Reduces the samples of each workload to medians and prints them as Markdown on standard output.
// Median, Fixed, Ratio, Rate, Ms and MiB turn numbers into cell text; the Print functions lay out
// the tables and keep no state of their own, except that PrintCallRates leaves its per-record
// rates in a PerRecord of the caller for later workloads. An empty sample has the median 0, which
// the rates and the divisions further down treat as "no figure". An even count takes the mean of
// the middle two: 1, 2, 4, 9 gives 3.
double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string Fixed(double v, int digits) {
  std::ostringstream s;
  s << std::fixed << std::setprecision(digits) << v;
  return s.str();
}

std::string Ratio(double r) {
  if (r >= 0.1 || r <= 0) return Fixed(r, 2);
  int digits = 2;
  for (double v = r; v < 0.1 && digits < 6; v *= 10) ++digits;
  return Fixed(r, digits);
}

// The unit is chosen before rounding: 5000 in 2 s is 2500 per second and prints as "2.5 k". A
// count or a time of zero gives "-", so a workload without exports shows no rate and nothing is
// divided by zero.
std::string Rate(double count, double seconds) {
  if (count <= 0 || seconds <= 0) return "-";
  const double r = count / seconds;
  if (r >= 1e6) return Fixed(r / 1e6, 2) + " M";
  if (r >= 1e3) return Fixed(r / 1e3, 1) + " k";
  return Fixed(r, 0);
}

std::string Ms(double seconds, int digits) { return Fixed(seconds * 1e3, digits); }

// Takes KiB, the unit in which Linux reports ru_maxrss.
std::string MiB(double kib) { return Fixed(kib / 1024, 1); }

void PrintMachine(const Options& o) {
  utsname u{};
  uname(&u);
  std::string cpu;
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) {
      // Skips the colon and the blank after it. The first processor's entry stands for the whole
      // machine, hence the break.
      cpu = line.substr(line.find(':') + 2);
      break;
    }
  std::cout << "Machine: " << cpu << ", " << sysconf(_SC_NPROCESSORS_ONLN) << " CPUs, " << u.sysname << " " << u.release
            << "; bases in " << o.work << "\n\n";
}

void PrintResults(const std::vector<Measured>& all) {
  std::cout << "| workload | records | picks | exports | register | runs | gleaner s | contract floor s | "
               "read-ahead floor s | gleaner / contract | gleaner / read-ahead | records/s | exports/s | "
               "peak RSS gleaner MiB | contract MiB | read-ahead MiB |\n"
            << "|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n";
  for (const Measured& m : all) {
    // The absolute times are medians taken separately for each program, so g / f need not equal
    // the ratio column. With gleaner at 1, 4, 3 s and the floor at 2, 2, 3 s the medians give 3 /
    // 2 = 1.5, while the per-round ratios 0.5, 2, 1 have the median 1.
    const double g = Median(m.gleaner_s), f = Median(m.floor_s), a = Median(m.ahead_s);
    std::cout << "| " << m.workload.name << " | " << m.plan.records << " | " << m.plan.picks << " | " << m.plan.exports
              << " | " << m.plan.register_entries << " | " << m.gleaner_s.size() << " | " << Fixed(g, 3) << " | "
              << Fixed(f, 3) << " | " << Fixed(a, 3) << " | " << Ratio(Median(m.ratio)) << " | "
              << Ratio(Median(m.ahead_ratio)) << " | " << Rate(static_cast<double>(m.plan.records), g) << " | "
              << Rate(static_cast<double>(m.plan.exports), g) << " | " << MiB(Median(m.gleaner_rss)) << " | "
              << MiB(Median(m.floor_rss)) << " | " << MiB(Median(m.ahead_rss)) << " |\n";
  }
  std::cout << "\nMedians over the runs; a ratio is the median of the per-round ratios. "
               "Rates are gleaner's.\n";
  for (const Measured& m : all) {
    const double g = Median(m.gleaner_s), f = Median(m.floor_s);
    // Only for workloads without picks; g > 0 also leaves out one that has no timed runs, whose
    // median is 0.
    if (m.plan.picks == 0 && g > 0)
      std::cout << "\n"
                << m.workload.name << ": the contract floor takes " << Fixed(f / g, 1)
                << " times as long as gleaner.\n";
  }
  for (const Measured& m : all)
    if (!m.problems.empty()) std::cout << "\n**" << m.workload.name << " did not check out:** " << m.problems << "\n";
}

namespace {

// Returns a pointer into `all`, valid while that vector is unchanged, or nullptr when the workload
// is not among the results, so callers have to check.
const Measured* Find(const std::vector<Measured>& all, const std::string& name) {
  for (const Measured& m : all)
    if (m.workload.name == name) return &m;
  return nullptr;
}

}  // namespace

// Compares each workload with its tenth-size twin by time per unit, after taking off the floor's
// time, so that what remains is the cost gleaner adds.
void PrintScaling(const std::vector<Measured>& all) {
  struct Row {
    std::string full, tenth, unit;
    // A pointer to member: each row names the Plan count that its times are divided by, so the
    // same runs of "mixed" can be shown per pick and per register entry.
    std::uint64_t Plan::*count;
  };
  const std::vector<Row> rows = {{"register", "register/10", "register entry", &Plan::register_entries},
                                 {"mixed", "mixed/10", "pick", &Plan::picks},
                                 {"mixed", "mixed/10", "register entry", &Plan::register_entries},
                                 {"export", "export/10", "export", &Plan::exports}};
  bool header = false;
  for (const Row& r : rows) {
    const Measured* full = Find(all, r.full);
    const Measured* tenth = Find(all, r.tenth);
    if (full == nullptr || tenth == nullptr) continue;
    // Printed with the first complete pair, so that a selection without any pair leaves no empty
    // table.
    if (!header) {
      std::cout << "\n| workload | per | at a tenth: gleaner µs | floor µs | gleaner − floor µs | at full size: "
                   "gleaner µs | floor µs | gleaner − floor µs | growth of gleaner − floor |\n"
                << "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
      header = true;
    }
    auto per = [&](const Measured* m, const std::vector<double>& s) {
      const double n = static_cast<double>(m->plan.*r.count);
      return n > 0 ? Median(s) / n * 1e6 : 0;
    };
    const double tg = per(tenth, tenth->gleaner_s), tf = per(tenth, tenth->floor_s);
    const double fg = per(full, full->gleaner_s), ff = per(full, full->floor_s);
    // For example 30 − 10 = 20 µs at a tenth and 32 − 10 = 22 µs at full size give 1.10x. Where
    // gleaner is not slower than the floor at a tenth there is no base to compare with, and the
    // column shows 0.00x.
    const double growth = (tg - tf) > 0 ? (fg - ff) / (tg - tf) : 0;
    std::cout << "| " << r.full << " | " << r.unit << " | " << Fixed(tg, 2) << " | " << Fixed(tf, 2) << " | "
              << Fixed(tg - tf, 2) << " | " << Fixed(fg, 2) << " | " << Fixed(ff, 2) << " | " << Fixed(fg - ff, 2)
              << " | " << Fixed(growth, 2) << "x |\n";
  }
  const Measured* big = Find(all, "mixed");
  const Measured* small = Find(all, "mixed-register/10");
  // Here the register's size is what varies, which shows whether a pick gets dearer with a larger
  // register. Both pick counts are divisors and must not be zero.
  if (big != nullptr && small != nullptr && big->plan.picks > 0 && small->plan.picks > 0) {
    auto per_pick = [](const Measured* m, const std::vector<double>& s) {
      return Median(s) / static_cast<double>(m->plan.picks) * 1e6;
    };
    const double bg = per_pick(big, big->gleaner_s), bf = per_pick(big, big->floor_s);
    const double sg = per_pick(small, small->gleaner_s), sf = per_pick(small, small->floor_s);
    // The percentage is the change from the small register to the large one: 40 µs and 44 µs per
    // pick give 10.0 %.
    std::cout << "\nThe mixed run's " << big->plan.picks << " picks with a register of " << small->plan.register_entries
              << " and of " << big->plan.register_entries << " entries: gleaner " << Fixed(sg, 1) << " and "
              << Fixed(bg, 1) << " µs per pick (" << Fixed((bg / sg - 1) * 100, 1) << " %), gleaner − floor "
              << Fixed(sg - sf, 1) << " and " << Fixed(bg - bf, 1) << " µs per pick.\n";
  }
  if (header)
    std::cout << "\nTime per unit is the whole run's median wall time divided by the count. A cost that grows "
                 "linearly with the size keeps the time per unit; one that is quadratic makes it about 10x at "
                 "full size (growth 10x).\n";
}

// `runs` must hold three entries in the order of the columns: gleaner, contract floor, read-ahead
// floor.
void PrintCalls(const std::string& name, const Plan& p, const std::vector<Calls>& runs) {
  std::map<std::string, std::vector<std::uint64_t>> by_call;
  for (std::size_t i = 0; i < runs.size(); ++i)
    for (const auto& [k, v] : runs[i]) {
      // Sizing the row to all runs fills it with zeros, so a call that only one of the programs
      // makes shows 0 for the others.
      auto& row = by_call[k];
      row.resize(runs.size());
      row[i] = v;
    }
  std::cout << "\nSystem calls of one run, " << name << " (" << p.records << " records, " << p.picks << " picks, "
            << p.exports << " exports, register " << p.register_entries << "):\n\n"
            << "| call | gleaner | contract floor | read-ahead floor |\n|---|---:|---:|---:|\n";
  for (auto& [k, v] : by_call) {
    v.resize(runs.size());
    std::cout << "| " << k << " | " << v[0] << " | " << v[1] << " | " << v[2] << " |\n";
  }
  std::cout << "| **all** | " << Total(runs[0]) << " | " << Total(runs[1]) << " | " << Total(runs[2]) << " |\n";
}

// What the fast index's records and the picks cost in system calls: a run
// on the installation as it is, less a run with MSGFAST.BBS empty (the same
// start and end), per record for a workload without picks; per pick, less
// the records' share at the rate of a workload without picks.
void PrintCallRates(const Plan& p, const std::vector<Calls>& full, const std::vector<Calls>& empty,
                    PerRecord& per_record) {
  // Indexed like the columns. The totals are unsigned, so they become doubles before the
  // subtraction; a difference below zero would wrap otherwise.
  double extra[3];
  for (int i = 0; i < 3; ++i)
    extra[i] = static_cast<double>(Total(full[static_cast<std::size_t>(i)])) -
               static_cast<double>(Total(empty[static_cast<std::size_t>(i)]));
  auto row = [&](const char* what, auto value) {
    std::cout << "| " << what << " | " << value(0) << " | " << value(1) << " | " << value(2) << " |\n";
  };
  std::cout << "\n| system calls | gleaner | contract floor | read-ahead floor |\n|---|---:|---:|---:|\n";
  // Stores the rates for the caller, so a workload without picks has to be printed before those
  // with picks if they are to use them.
  if (p.picks == 0 && p.records > 0) {
    per_record.known = true;
    for (int i = 0; i < 3; ++i) per_record.calls[i] = extra[i] / static_cast<double>(p.records);
    row("per fast-index record between picks", [&](int i) { return Fixed(per_record.calls[i], 4); });
  } else if (p.picks > 0) {
    if (per_record.known)
      row("per pick (all it causes)", [&](int i) {
        // With 5200 extra calls, 0.002 calls per record, 100000 records and 50 picks, the records
        // account for 200 calls and each pick for 5000 / 50 = 100.0.
        return Fixed((extra[i] - per_record.calls[i] * static_cast<double>(p.records)) / static_cast<double>(p.picks),
                     1);
      });
    else row("per pick, records included", [&](int i) { return Fixed(extra[i] / static_cast<double>(p.picks), 1); });
  }
  std::cout << "\n(A run less the same run with MSGFAST.BBS empty.)\n";
}

// The "before" column has to be switched in the heading, the rule and the rows alike, or the table
// falls apart. A row that is not judged leaves "met" blank.
void PrintTargets(const std::vector<TargetRow>& rows, bool with_before) {
  std::cout << "\n| | " << (with_before ? "before | " : "") << "now | floor | target | met |\n|---|"
            << (with_before ? "---:|" : "") << "---:|---:|---|---|\n";
  for (const TargetRow& r : rows)
    std::cout << "| " << r.what << " | " << (with_before ? r.before + " | " : "") << r.now << " | " << r.floor << " | "
              << r.target << " | " << (r.judged ? (r.met ? "yes" : "**no**") : "") << " |\n";
}

}  // namespace gleaner::bench
