// gleaner-bench: times the built gleaner against the floors on synthetic
// EzyCom installations and prints the figures as Markdown (bench/bench.h
// says which file does what). Run through scripts/bench.sh.
#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>

#include "bench.h"

namespace gleaner::bench {

namespace {

namespace fs = std::filesystem;

// Turns the command line into Options, makes the paths absolute, prints the machine line and hands
// over to RunTargets with --targets or to RunWorkloads without it. An argument it does not know
// prints the usage and gives exit status 2, a finished run gives 0. Exceptions are not handled
// here but in main, which reports them and exits with 1.
int Main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Captures i by reference and moves it onto the value, so the loop does not read the value as
    // an option: for "--runs 5" at i = 1 it returns argv[2], and the loop goes on at 3.
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      return argv[++i];
    };
    if (a == "--gleaner") o.gleaner = value();
    else if (a == "--floor") o.floor = value();
    else if (a == "--work") o.work = value();
    else if (a == "--runs") o.runs = std::max(1, std::stoi(value()));
    else if (a == "--budget") o.budget = std::stod(value());
    else if (a == "--scale") o.scale = std::max(1, std::stoi(value()));
    else if (a == "--keep") o.keep = true;
    else if (a == "--strace") o.strace = value();
    else if (a == "--no-terminal") o.terminal = false;
    else if (a == "--no-lookups") o.lookups = false;
    else if (a == "--targets") o.targets = true;
    else if (a == "--before") o.before = value();
    else if (a == "--share") o.share_shim = value();
    else if (a == "--static") o.static_gleaner = value();
    else if (a == "--export-rounds") o.export_rounds = std::max(0, std::stoi(value()));
    else if (a == "--only") {
      // Repeated --only options add up; "scan,mixed" appends two names.
      std::stringstream s(value());
      for (std::string w; std::getline(s, w, ',');) o.only.push_back(w);
    } else {
      std::cerr << "usage: gleaner-bench --gleaner PATH --floor PATH --work DIR [--runs N] [--budget SECONDS]\n"
                   "                     [--scale N] [--only w1,w2] [--keep] [--no-terminal] [--no-lookups]\n"
                   "                     [--strace PATH]\n"
                   "       gleaner-bench --targets ... [--before PATH] [--share SHIM.so] [--static PATH]\n"
                   "                     [--export-rounds N]\n"
                   "workloads: scan mixed export register mixed-register/10 mixed/10 register/10 export/10\n";
      return 2;
    }
  }
  if (o.gleaner.empty() || o.floor.empty() || o.work.empty()) return Main(0, argv);
  o.gleaner = fs::absolute(o.gleaner).string();
  o.floor = fs::absolute(o.floor).string();
  // Has to come before fs::canonical, which throws for a path that does not exist.
  fs::create_directories(o.work);
  o.work = fs::canonical(o.work).string();

  PrintMachine(o);
  if (o.targets) {
    // An option that was not given stays empty, so its absence can still be told from a path.
    if (!o.before.empty()) o.before = fs::absolute(o.before).string();
    if (!o.share_shim.empty()) o.share_shim = fs::absolute(o.share_shim).string();
    if (!o.static_gleaner.empty()) o.static_gleaner = fs::absolute(o.static_gleaner).string();
    RunTargets(o);
    return 0;
  }
  RunWorkloads(o);
  return 0;
}

}  // namespace

}  // namespace gleaner::bench

int main(int argc, char** argv) {
  // Also catches what std::stoi and std::stod throw for a value that is no number.
  try {
    return gleaner::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "gleaner-bench: " << e.what() << "\n";
    return 1;
  }
}
