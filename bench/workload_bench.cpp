// The default mode: every workload timed against the two floors (the
// contract floor, which reads the fast index one record at a time, and the
// read-ahead floor, which reads it in blocks as gleaner's scan does), its
// system calls counted under strace when asked, then the screen on a
// terminal and the register's lookups in-process.
//
// Every timed run starts from the same state: the output directory emptied
// and GLEANER.DUP copied back from the pristine copy, then sync(), all
// outside the timed region. Standard output goes to /dev/null.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <random>

#include "bench.h"
#include "export/duplicate_register.h"
#include "export/stored_message.h"
#include "ezycom/message.h"
#include "platform/console.h"
#include "platform/linux_file_system.h"
#include "testing/fake_process.h"
#include "testing/queued_keys.h"

namespace gleaner::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

Measured Measure(const Options& o, const Workload& w, PerRecord& per_record) {
  Measured m{w, {}, {}, {}, {}, {}, {}, {}, {}, {}, {}};
  std::string pristine;
  const auto t0 = Clock::now();
  m.plan = Prepare(o, w, pristine);
  const Plan& p = m.plan;
  std::cerr << "== " << w.name << ": " << p.records << " records, " << p.picks << " picks, " << p.exports
            << " exports, register " << p.register_entries << " (prepared in "
            << Fixed(std::chrono::duration<double>(Clock::now() - t0).count(), 1) << " s)\n";

  const std::string plan_file = o.work + "/" + FileStem(w.name) + ".plan";
  std::vector<std::string> gleaner_argv{o.gleaner};
  gleaner_argv.insert(gleaner_argv.end(), p.args.begin(), p.args.end());
  // 0 gleaner, 1 the contract floor, 2 the read-ahead floor.
  const std::vector<std::string> argvs[3] = {gleaner_argv, {o.floor, plan_file}, {o.floor, "--read-ahead", plan_file}};
  const char* const names[3] = {"gleaner", "floor", "ahead"};
  const auto env = Environment(p.env);
  const auto plain_env = Environment({});
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string err_file = o.work + "/" + FileStem(w.name) + ".stderr";
  const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  auto one = [&](int k) {
    Restore(p, pristine);
    const RunResult r = Run(argvs[k], k == 0 ? env : plain_env, p.cwd, null_fd, err_fd);
    std::string problem;
    if (!WIFEXITED(r.status) || WEXITSTATUS(r.status) != 0)
      problem = "exit status " + std::to_string(r.status) + " (see " + err_file + "); ";
    problem += Verify(p);
    if (!problem.empty()) m.problems += std::string(names[k]) + ": " + problem;
    (k == 0 ? m.gleaner_s : k == 1 ? m.floor_s : m.ahead_s).push_back(r.seconds);
    (k == 0 ? m.gleaner_rss : k == 1 ? m.floor_rss : m.ahead_rss).push_back(static_cast<double>(r.max_rss_kib));
    std::cerr << "   " << std::left << std::setw(8) << names[k] << Fixed(r.seconds, 3) << " s, " << r.max_rss_kib
              << " KiB" << (problem.empty() ? "" : "  !! " + problem) << "\n";
    return r.seconds;
  };

  if (!o.strace.empty()) {
    std::vector<Calls> full, empty;
    const std::string index = p.msgbase_dir + "/MSGFAST.BBS";
    const std::string saved = o.work + "/" + FileStem(w.name) + ".index";
    for (int pass = 0; pass < 2; ++pass) {
      if (pass == 1) {
        fs::copy_file(index, saved, fs::copy_options::overwrite_existing);
        fs::resize_file(index, 0);
      }
      for (int k = 0; k < 3; ++k) {
        Restore(p, pristine);
        (pass == 0 ? full : empty)
            .push_back(CountCalls(o, argvs[k], k == 0 ? env : plain_env, p.cwd,
                                  o.work + "/" + FileStem(w.name) + ".strace-" + names[k]));
      }
    }
    fs::copy_file(saved, index, fs::copy_options::overwrite_existing);
    fs::remove(saved);
    PrintCalls(w.name, p, full);
    PrintCallRates(p, full, empty, per_record);
  }

  int runs = o.runs;
  for (int i = 0; i < runs; ++i) {
    // Turning the order round evens out a drift over the rounds.
    double t[3];
    for (int j = 0; j < 3; ++j) {
      const int k = (i + j) % 3;
      t[k] = one(k);
    }
    m.ratio.push_back(t[1] > 0 ? t[0] / t[1] : 0);
    m.ahead_ratio.push_back(t[2] > 0 ? t[0] / t[2] : 0);
    // A round that takes longer than the budget is measured once; otherwise
    // at least three times (or --runs, if fewer), and as often as the
    // budget allows up to --runs.
    const double round = t[0] + t[1] + t[2];
    if (i == 0 && o.budget > 0)
      runs = round > o.budget ? 1 : std::clamp(static_cast<int>(o.budget / round), std::min(3, o.runs), o.runs);
  }
  close(null_fd);
  close(err_fd);
  if (!o.keep) {
    fs::remove_all(o.work + "/" + FileStem(w.name));
    fs::remove(pristine);
  }
  return m;
}

// ns per IsDuplicate over `lookups` headers (half of them registered) with a
// register of `entries` loaded from disk; the median of `reps` fresh loads.
double LookupNanos(const std::string& dir, std::size_t entries, std::size_t lookups, int reps) {
  std::mt19937_64 rng(42);
  std::vector<ezycom::MessageHeader> headers(lookups);
  for (auto& h : headers)
    for (auto& b : h) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> file;
  file.reserve(entries * 4);
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  for (std::size_t i = 0; i < lookups / 2; ++i) put(exporting::HeaderChecksum(headers[i]));
  while (file.size() < entries * 4) put(static_cast<std::uint32_t>(rng()));
  const std::string host = dir + "/LOOKUP.DUP";
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  std::vector<std::uint8_t>().swap(file);

  platform::LinuxFileSystem files({{'B', dir}});
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  platform::Console console(nullptr, keys);
  platform::Platform p{files, process, console};
  std::vector<double> ns;
  std::size_t dupes = 0;
  for (int r = 0; r < reps; ++r) {
    exporting::DuplicateRegister dup;
    dup.Load(p, "B:\\LOOKUP.DUP");
    // The records are read at the first lookup: that one is the load, not
    // a lookup, and stays outside the time.
    dup.Contains(0);
    dupes = 0;
    const auto t0 = Clock::now();
    for (const auto& h : headers) dupes += dup.IsDuplicate(h) ? 1 : 0;
    ns.push_back(std::chrono::duration<double, std::nano>(Clock::now() - t0).count() / static_cast<double>(lookups));
  }
  fs::remove(host);
  if (dupes != lookups / 2) throw std::runtime_error("lookup check: wrong number of duplicates");
  return Median(ns);
}

}  // namespace

void RunWorkloads(const Options& o) {
  std::vector<Measured> all;
  PerRecord per_record;
  for (const Workload& w : AllWorkloads(o.scale)) {
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), w.name) == o.only.end()) continue;
    all.push_back(Measure(o, w, per_record));
  }
  PrintResults(all);
  PrintScaling(all);

  if (o.terminal) {
    // The screen on a terminal: mixed at a tenth, once on a pseudo-terminal.
    const Workload w{"terminal", MixedOptions(10 * o.scale)};
    std::string pristine;
    const Plan p = Prepare(o, w, pristine);
    std::vector<std::string> argv_g{o.gleaner};
    argv_g.insert(argv_g.end(), p.args.begin(), p.args.end());
    const auto env = Environment(p.env);
    std::vector<double> term_s, null_s;
    std::uint64_t bytes = 0;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < 3; ++i) {
      Restore(p, pristine);
      const TerminalResult t = RunOnTerminal(argv_g, env, p.cwd);
      term_s.push_back(t.seconds);
      bytes = t.bytes;
      Restore(p, pristine);
      null_s.push_back(Run(argv_g, env, p.cwd, null_fd, null_fd).seconds);
    }
    close(null_fd);
    std::cout << "\nOn a terminal (mixed/10, " << p.picks << " picks, 3 runs): " << bytes << " bytes to the "
              << "terminal, "
              << Fixed(static_cast<double>(bytes) / static_cast<double>(std::max<std::uint64_t>(1, p.picks)), 0)
              << " bytes per pick; " << Fixed(Median(term_s), 3) << " s against " << Fixed(Median(null_s), 3)
              << " s with standard output on /dev/null.\n";
    if (!o.keep) {
      fs::remove_all(o.work + "/terminal");
      fs::remove(pristine);
    }
  }

  if (o.lookups) {
    // Last: these load big registers into this process.
    const double small = LookupNanos(o.work, 100'000 / o.scale, 20'000, 7);
    const double large = LookupNanos(o.work, 1'000'000 / o.scale, 20'000, 7);
    std::cout << "\nRegister lookups in-process (DuplicateRegister::IsDuplicate, 20000 headers, half registered, "
                 "median of 7 fresh loads): "
              << Fixed(small, 0) << " ns per pick at " << 100'000 / o.scale << " entries, " << Fixed(large, 0)
              << " ns at " << 1'000'000 / o.scale << " entries (" << (large >= small ? "+" : "")
              << Fixed((large / small - 1) * 100, 0) << " %).\n";
  }
}

}  // namespace gleaner::bench
