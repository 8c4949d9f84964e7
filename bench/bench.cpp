// The benchmark: builds synthetic EzyCom installations with the sample
// generator, then times the built gleaner on each, side by side in the same
// run with two floors (the required system calls and nothing else): the
// contract floor, which reads the fast index one record at a time, and the
// read-ahead floor, which reads it in blocks as gleaner's scan does. It
// prints the results as Markdown tables.
//
// Every timed run starts from the same state: the output directory emptied
// and GLEANER.DUP copied back from the pristine copy, then sync(), all
// outside the timed region. Standard output goes to /dev/null.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <map>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <unordered_set>
#include <vector>

#include "export/duplicate_register.h"
#include "export/stored_message.h"
#include "ezycom/message.h"
#include "ezycom/name_key.h"
#include "ezycom/records.h"
#include "platform/console.h"
#include "platform/linux_file_system.h"
#include "sample/sample.h"
#include "support/le.h"
#include "testing/fake_process.h"
#include "testing/queued_keys.h"

// Turns workload settings into Markdown tables on standard output, with progress on standard
// error. Each installation is generated in a child process, which also writes a plan file; the
// floor program gets that file as an argument, and the parent reads back its counts for checks and
// rates. Measuring then repeats one cycle: restore the register and output directory, fork and
// time a program, compare what it left with the plan. Programs under comparison share one
// installation, so the restore has to come before each run. Main either measures the workloads or,
// with --targets, judges ratios against fixed limits.
extern char** environ;

namespace gleaner::bench {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// ---- workloads -------------------------------------------------------------------

struct Workload {
  // Also the key by which PrintScaling pairs a full workload with its tenth, and the stem of the
  // files in the work directory, once FileStem has replaced the slash.
  std::string name;
  sample::SampleOptions options;
};

// The sizes at `divisor` 1 are the full workloads; 10 gives the tenth.
sample::SampleOptions ScanOptions(int divisor) {
  // The real messages and the index-only noise add up to the record count: 100,000 + 900,000 =
  // 1,000,000 at divisor 1, and 100,000 at divisor 10. No message is addressed to the names looked
  // for, so the run measures the bare scan of the index.
  sample::SampleOptions o;
  o.seed = 7;
  o.boards = 1536;
  o.messages = 100'000 / divisor;
  o.share_for_names = 0;
  o.index_only_noise = 900'000 / divisor;
  o.fast_large = true;
  return o;
}

// 1,000,000 records, 10,000 picks: about 1,000 received, 4,000 registered
// already, 5,000 new; a register of 1,000,000 entries.
sample::SampleOptions MixedOptions(int divisor) {
  sample::SampleOptions o;
  o.seed = 11;
  o.boards = 1536;
  // With the noise below this makes 50,000 + 950,000 = 1,000,000 records. The share for the names
  // then gives the picks, 50,000 * 0.2 = 10,000, and a tenth of those are marked received.
  o.messages = 50'000 / divisor;
  o.share_for_names = 0.2;
  o.received_share = 0.1;
  o.registered_picks = 3'977 / divisor;
  // Must follow the line above, because it takes the registered picks off so that the two together
  // give the round register size. At divisor 1 that is 996,023 + 3,977 = 1,000,000; at divisor 10
  // it is 99,603 + 397 = 100,000.
  o.register_entries = 1'000'000 / divisor - o.registered_picks;
  o.index_only_noise = 950'000 / divisor;
  o.fast_large = true;
  return o;
}

// The mixed run with a register of a tenth: the same records and picks, so
// the time per pick shows what the register's size costs the lookups.
sample::SampleOptions MixedRegisterTenth(int divisor) {
  sample::SampleOptions o = MixedOptions(divisor);
  // The registered picks are subtracted again, for the same reason as in MixedOptions: 96,023 +
  // 3,977 = 100,000 at divisor 1. The other settings, the seed among them, stay as they are, or
  // the comparison per pick would mix in other differences.
  o.register_entries = 100'000 / divisor - o.registered_picks;
  return o;
}

// Each message is for one of the names and none is received, so nearly the whole run is exporting.
// The divisor also serves to set an exact count: RunTargets passes 10 for 2,000 messages, 100 for
// 200 and 20,000 for a single one.
sample::SampleOptions ExportOptions(int divisor) {
  sample::SampleOptions o;
  o.seed = 13;
  o.boards = 1536;
  o.messages = 20'000 / divisor;
  o.share_for_names = 1;
  o.received_share = 0;
  o.fast_large = true;
  return o;
}

// Few messages against a large register: 1,000 against 1,000,000 entries at divisor 1, and 100
// against 100,000 at divisor 10. The time is thus dominated by what the register costs, which
// PrintScaling divides by the entry count. The divisions are integer ones, so a divisor above
// 1,000 leaves no messages.
sample::SampleOptions RegisterOptions(int divisor) {
  sample::SampleOptions o;
  o.seed = 17;
  o.boards = 12;
  o.messages = 1'000 / divisor;
  o.share_for_names = 1;
  o.received_share = 0;
  o.register_entries = 1'000'000 / divisor;
  o.fast_large = true;
  return o;
}

// The order matters for the system call rates: scan has no picks and comes first, so its calls per
// record are known when the later workloads subtract them. The names matter too, since
// PrintScaling looks them up literally. A tenth is made with ten times the scale: at scale 2,
// "mixed/10" uses divisor 20.
std::vector<Workload> AllWorkloads(int scale) {
  return {
      {"scan", ScanOptions(scale)},
      {"mixed", MixedOptions(scale)},
      {"export", ExportOptions(scale)},
      {"register", RegisterOptions(scale)},
      {"mixed-register/10", MixedRegisterTenth(scale)},
      {"mixed/10", MixedOptions(10 * scale)},
      {"register/10", RegisterOptions(10 * scale)},
      {"export/10", ExportOptions(10 * scale)},
  };
}

// A slash in a workload name would make a subdirectory in the work directory: "mixed/10" becomes
// "mixed_10". Every path built from a workload name has to go through here, or the plan, the
// pristine register and the installation would not be found again.
std::string FileStem(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

// ---- the plan: what a run does, worked out once, untimed ---------------------------

// The text buffer of the floor program (bench/floor.cpp).
constexpr std::uint64_t kFloorTextBuffer = 65000 + 246;

// The part of the plan file that the parent needs. The counts in it describe the installation
// before a run: register_entries is the size at the start, so a finished run must leave
// register_entries + exports. register_exists tells Restore whether to copy the register back or
// to delete the one a run created.
struct Plan {
  std::string cwd, out_dir, register_path, msgbase_dir;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::uint64_t records = 0, picks = 0, exports = 0, register_entries = 0;
  bool register_exists = false;
};

// A file that cannot be opened gives an empty vector, the same as an empty file, so a caller that
// must tell the two apart has to check first, as WritePlan does for the register.
std::vector<std::uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// Follows the run as gleaner makes it (name keys, board list 1-1536,
// received flag, the register as it grows) and writes the picks for the
// floor, with the bytes each read and write moves.
void WritePlan(const sample::SampleLayout& L, const std::string& plan_file) {
  namespace mh = ezycom::message_header;
  namespace ar = ezycom::area_record;
  // Both are held whole in memory. That is affordable because Prepare calls this function in a
  // child process that exits afterwards.
  const auto index = ReadBytes(L.msgbase_dir + "/MSGFAST.BBS");
  const auto areas = ReadBytes(L.system_dir + "/MESSAGES.EZY");
  std::vector<std::uint32_t> keys;
  // The keys keep one entry per name and are not made unique. The loop below tries each of them on
  // a record, so two names with the same key give two picks for one record.
  for (const std::string& n : L.names) keys.push_back(ezycom::NameKey(n));
  const std::string register_path = L.system_dir + "/GLEANER.DUP";
  std::unordered_set<std::uint32_t> known;
  std::uint64_t register_entries = 0;
  if (fs::exists(register_path)) {
    const auto reg = ReadBytes(register_path);
    register_entries = reg.size() / 4;
    known.reserve(register_entries);
    // An entry is four bytes, little-endian. The condition stops before a cut-off last entry: a
    // register of 10 bytes gives the entries at 0 and 4, and the count above is 10 / 4 = 2 as
    // well.
    for (std::size_t i = 0; i + 4 <= reg.size(); i += 4) known.insert(le::U32(reg, i));
  }
  // Header files and text sizes are kept by board, so a board with many picks is read from disk
  // once rather than once per pick.
  std::map<int, std::vector<std::uint8_t>> headers;
  std::map<int, std::uint64_t> text_sizes;
  auto board_file = [&](int board, char kind) {
    char name[64];
    // Boards are grouped by the hundred, counted from 1: board 100 gives (100 - 1) / 100 + 1 = 1
    // and so /AREA1/MH00100.BBS, while board 101 gives /AREA2/MH00101.BBS. The name begins with
    // the slash, so it is joined to the directory without another.
    std::snprintf(name, sizeof name, "/AREA%d/M%c%05d.BBS", (board - 1) / 100 + 1, kind, board);
    return L.msgbase_dir + name;
  };

  std::ofstream out(plan_file);
  // One setting to a line, the key up to the first space and the value after it. ReadPlan splits
  // at that first space, so a path or argument may hold spaces but not a line break.
  out << "cwd " << L.cwd << "\n";
  for (const std::string& a : L.args) out << "arg " << a << "\n";
  for (const auto& [k, v] : L.env) out << "env " << k << "=" << v << "\n";
  out << "system " << L.system_dir << "\nmsgbase " << L.msgbase_dir << "\nout " << L.out_dir << "\n";
  out << "register " << register_path << "\n";
  out << "config " << L.system_dir << "/CONFIG.EZY\nconstant " << L.system_dir << "/CONSTANT.EZY\n";
  out << "received " << mh::kMsgAttr << ' ' << static_cast<unsigned>(mh::kReceived) << "\n";

  std::uint64_t picks = 0, exports = 0;
  // A cut-off record at the end of the index is not counted, because the division rounds down. The
  // loop below therefore never reads past the buffer.
  const std::size_t records = index.size() / ezycom::fast_index::kSize;
  for (std::size_t n = 0; n < records; ++n) {
    const std::size_t at = n * ezycom::fast_index::kSize;
    const std::uint32_t key = le::U32(index, at + ezycom::fast_index::kNameKey);
    const int board = le::U16(index, at + ezycom::fast_index::kBoard);
    const int message = le::U16(index, at + ezycom::fast_index::kMessage);
    for (std::uint32_t k : keys) {
      // A name key of 0 never matches, even though a record may hold 0 as well. Records on a board
      // outside 1 to kHighestBoard are passed over before any header file is opened for them.
      if (k == 0 || k != key || board < 1 || board > ezycom::kHighestBoard) continue;
      ++picks;
      auto& h = headers[board];
      if (h.empty()) {
        h = ReadBytes(board_file(board, 'H'));
        text_sizes[board] = fs::file_size(board_file(board, 'T'));
      }
      // Messages are numbered from 1 within their board, so message 3 starts at 2 * kSize in the
      // header file.
      const std::size_t hat = static_cast<std::size_t>(message - 1) * mh::kSize;
      if (hat + mh::kSize > h.size()) throw std::runtime_error("a pick past its board's headers");
      ezycom::MessageHeader header{};
      std::copy_n(h.begin() + static_cast<std::ptrdiff_t>(hat), mh::kSize, header.begin());
      const bool received = (header[mh::kMsgAttr] & mh::kReceived) != 0;
      const std::uint32_t sum = exporting::HeaderChecksum(header);
      // The order of the two conditions matters: a received message must not enter the register,
      // and && keeps insert from running for it. insert reports false when the checksum is there
      // already, so a second copy of a message within the same run counts as a duplicate, not as
      // an export.
      bool exported = !received && known.insert(sum).second;
      const std::int32_t stated = le::I32(header, mh::kTextLength);
      const std::int32_t offset = le::I32(header, mh::kTextOffset);
      // The text goes out as its length states it, as far as the text file
      // holds it; a negative length is an empty text.
      if (exported && stated > 0 && offset < 0) {
        exported = false;  // the text cannot be read: taken out of the register again
        known.erase(sum);
      }
      const std::uint64_t text_size = text_sizes[board];
      // The bytes that can really be read. With a stated length of 500 at offset 900 in a text
      // file of 1,000 bytes this is min(500, 100) = 100. An offset at or past the end gives 0, and
      // the test before the subtraction keeps the unsigned difference from wrapping round.
      const std::uint64_t got = stated > 0 && offset >= 0 && static_cast<std::uint64_t>(offset) < text_size
                                    ? std::min<std::uint64_t>(static_cast<std::uint64_t>(stated),
                                                              text_size - static_cast<std::uint64_t>(offset))
                                    : 0;
      // The floor program holds a text whole: it is given as much as fits.
      const std::uint64_t want = std::min(got, kFloorTextBuffer);
      const std::string tag =
          le::ShortString(areas, static_cast<std::size_t>(board - 1) * ar::kSize + ar::kAreaTag, ar::kAreaTagCapacity);
      // The message body begins with a line holding the area tag: five bytes, the tag and one byte
      // more. With a tag of 4 characters and 100 bytes of text the body is 10 + 100 = 110 bytes,
      // again cut to the floor's buffer.
      const std::uint64_t line = 5 + tag.size() + 1;
      const std::uint64_t body = std::min(line + got, kFloorTextBuffer);
      if (exported) ++exports;
      // The fields in order: record number, board, message, exported or not, bytes of text to
      // read, their offset, bytes of body to write. A pick that is not exported gets a line too,
      // since the floor must still do its reads. A negative offset is written as 0.
      out << "pick " << n << ' ' << board << ' ' << message << ' ' << (exported ? 1 : 0) << ' ' << want << ' '
          << (offset < 0 ? 0 : offset) << ' ' << body << "\n";
    }
  }
  // The totals can only follow the picks, since they are counted on the way. ReadPlan goes by key
  // and not by position, so this order costs it nothing.
  out << "records " << records << "\npicks " << picks << "\nexports " << exports << "\n";
  out << "register_entries " << register_entries << "\nregister_exists " << (fs::exists(register_path) ? 1 : 0) << "\n";
  // Checked once at the end: a failed write leaves the stream in its error state, so an earlier
  // failure still shows here. In Prepare's child the exception becomes exit status 1.
  if (!out) throw std::runtime_error("cannot write " + plan_file);
}

// Reads back what WritePlan wrote. Keys without a branch, such as the pick lines and the
// configuration paths, are skipped; they are there for the floor program. The pick lines are not
// stored, which keeps the benchmark's own memory small however many there are.
Plan ReadPlan(const std::string& plan_file) {
  std::ifstream in(plan_file);
  Plan p;
  std::string line;
  while (std::getline(in, line)) {
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
    // Repeated keys add up for "arg", whose order is the order on the command line, and for "env".
    // An environment line is cut at its first '=', so "A=b=c" gives the name A and the value b=c.
    if (key == "cwd") p.cwd = value;
    else if (key == "arg") p.args.push_back(value);
    else if (key == "env") p.env[value.substr(0, value.find('='))] = value.substr(value.find('=') + 1);
    else if (key == "out") p.out_dir = value;
    else if (key == "msgbase") p.msgbase_dir = value;
    else if (key == "register") p.register_path = value;
    else if (key == "records") p.records = std::stoull(value);
    else if (key == "picks") p.picks = std::stoull(value);
    else if (key == "exports") p.exports = std::stoull(value);
    else if (key == "register_entries") p.register_entries = std::stoull(value);
    else if (key == "register_exists") p.register_exists = value == "1";
  }
  return p;
}

// ---- child processes -----------------------------------------------------------------

struct RunResult {
  // Wall time, so waiting for the disk counts as well as processor time.
  double seconds = 0;
  long max_rss_kib = 0;
  // The raw status from wait4, to be taken apart with WIFEXITED and WEXITSTATUS: an exit code of 1
  // is stored as 256 on Linux, and that is the number the problem messages show.
  int status = 0;
};

// The benchmark's own environment with `extra` laid over it: a name in both takes the value from
// `extra`. With a name twice in the inherited environment the first one stays, because emplace
// does not replace. The map also sorts the result.
std::vector<std::string> Environment(const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view s = *e;
    const std::size_t eq = s.find('=');
    if (eq != std::string_view::npos) env.emplace(std::string(s.substr(0, eq)), std::string(s.substr(eq + 1)));
  }
  for (const auto& [k, v] : extra) env[k] = v;
  std::vector<std::string> out;
  for (const auto& [k, v] : env) out.push_back(k + "=" + v);
  return out;
}

// Runs `argv` in `cwd` with standard output on `out_fd`; the time from fork
// to the end of wait4, and the child's own peak resident memory. The
// benchmark keeps its own memory small, because a child's ru_maxrss starts
// from the image it was forked from.
RunResult Run(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& cwd,
              int out_fd, int err_fd) {
  // The pointer arrays are built before the fork and outside the timed region, so that the child
  // has nothing left to do but system calls. They point into `argv` and `env`, which must stay
  // unchanged until execve. Both end in a null pointer, as execve requires.
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);

  RunResult r;
  const auto start = Clock::now();
  const pid_t pid = fork();
  // The descriptors were opened with O_CLOEXEC, but the copies made by dup2 do not inherit that
  // flag, so the program starts with 0, 1 and 2 open and the originals closed. The child leaves
  // through _exit, which does not flush the parent's buffered output a second time: 126 for a
  // failed chdir, 127 for a failed execve.
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in_fd, 0);
    dup2(out_fd, 1);
    dup2(err_fd, 2);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  rusage ru{};
  int status = 0;
  // A signal can interrupt the wait before the child has ended; without the repeat the status and
  // resource usage would stay zero and look like a successful run.
  while (wait4(pid, &status, 0, &ru) == -1 && errno == EINTR) {
  }
  r.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  r.max_rss_kib = ru.ru_maxrss;
  r.status = status;
  close(in_fd);
  return r;
}

// ---- state between runs -----------------------------------------------------------------

void Restore(const Plan& p, const std::string& pristine_register) {
  // The order of the steps is free up to the sync, which must be last: it writes out the dirty
  // pages of the removal and the copy, which would otherwise reach the disk during the timed run.
  fs::remove_all(p.out_dir);
  fs::create_directory(p.out_dir);
  // Without a register in the plan, the run before may have created one. It has to go, or the next
  // run would find its messages registered and export none of them.
  if (p.register_exists) fs::copy_file(pristine_register, p.register_path, fs::copy_options::overwrite_existing);
  else fs::remove(p.register_path);
  sync();
}

// Reads every file of the installation once, so the first timed run finds
// the page cache as the later ones do.
void WarmCache(const std::string& root) {
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    if (fd == -1) continue;
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
  }
}

// What a run left: the stored messages and the register, checked against
// the plan, so that both programs are seen to have done the whole work.
std::string Verify(const Plan& p) {
  std::uint64_t msgs = 0, others = 0;
  for (const auto& e : fs::directory_iterator(p.out_dir)) {
    const std::string n = e.path().filename().string();
    // The name must be longer than the suffix, so 1.MSG counts and a bare ".MSG" does not.
    // Anything else, such as a temporary file left behind, counts as a problem.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".MSG") ++msgs;
    else ++others;
  }
  std::ostringstream why;
  if (msgs != p.exports) why << msgs << " stored messages, expected " << p.exports << "; ";
  if (others != 0) why << others << " other files left in the output directory; ";
  const std::uint64_t entries = fs::exists(p.register_path) ? fs::file_size(p.register_path) / 4 : 0;
  // A run adds one entry per export and nothing for duplicates or received messages. With 5,000
  // exports on a register of 1,000,000 the file must hold 1,005,000 entries, or 4,020,000 bytes.
  if (entries != p.register_entries + p.exports)
    why << "register of " << entries << " entries, expected " << p.register_entries + p.exports << "; ";
  return why.str();
}

// ---- statistics and printing -----------------------------------------------------------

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

// Two decimals, or three significant digits for a ratio far below 1.
std::string Ratio(double r) {
  if (r >= 0.1 || r <= 0) return Fixed(r, 2);
  int digits = 2;
  // One more decimal for each factor of ten below 0.1: 0.0512 is printed with three as 0.051, and
  // 0.00512 with four as 0.0051. The limit of six decimals ends the loop for tiny ratios.
  for (double v = r; v < 0.1 && digits < 6; v *= 10) ++digits;
  return Fixed(r, digits);
}

// 1,000,000 records in 0.5 s print as "2.00 M" and 4,500 exports in 3 s as "1.5 k". A count or
// time of zero prints a dash, which avoids dividing by zero and marks workloads without exports.
std::string Rate(double count, double seconds) {
  if (count <= 0 || seconds <= 0) return "-";
  const double r = count / seconds;
  if (r >= 1e6) return Fixed(r / 1e6, 2) + " M";
  if (r >= 1e3) return Fixed(r / 1e3, 1) + " k";
  return Fixed(r, 0);
}

// One element per round in each vector, in the same order, so ratio[i] comes from gleaner_s[i] and
// floor_s[i]. `problems` collects text over the rounds and is empty when each run passed its
// check.
struct Measured {
  Workload workload;
  Plan plan;
  std::vector<double> gleaner_s, floor_s, ratio, gleaner_rss, floor_rss;
  std::vector<double> ahead_s, ahead_ratio, ahead_rss;  // the read-ahead floor
  std::string problems;
};

// ---- the measurement -------------------------------------------------------------------

struct Options {
  std::string gleaner, floor, work;
  // Run hands this to execve, which does not search PATH, and does so after changing to the
  // installation's directory. A full path such as /usr/bin/strace is therefore needed.
  std::string strace;  // when set: each workload once under strace -c, before its timed runs
  int runs = 5;
  double budget = 120;  // seconds per workload, after its first pair
  // Divides the sizes of the ordinary workloads, the terminal run and the lookup registers.
  // RunTargets has fixed sizes and does not use it.
  int scale = 1;
  // Workload names in an ordinary run, and with --targets the parts numbering, export, calls,
  // share and register. Empty means everything.
  std::vector<std::string> only;
  bool keep = false;
  bool terminal = true;
  bool lookups = true;
  bool targets = false;    // --targets: only the targets of the numbering, the calls, the share, the register
  std::string before;      // --before PATH: the build before the change, beside gleaner in the targets
  std::string share_shim;  // --share PATH: the simulated file server (libgleaner-share.so)
  int export_rounds = 2;   // rounds of the 20,000-export target (0: left out)
};

// Generates the installation and its plan in a child process, so that the
// generator's memory never becomes part of a measured child's.
Plan Prepare(const Options& o, const Workload& w, std::string& pristine_register) {
  const std::string root = o.work + "/" + FileStem(w.name);
  const std::string plan_file = o.work + "/" + FileStem(w.name) + ".plan";
  pristine_register = o.work + "/" + FileStem(w.name) + ".dup";
  fs::remove_all(root);
  // Nothing buffered may be written twice by the child.
  std::cout.flush();
  std::cerr.flush();
  const pid_t pid = fork();
  if (pid == 0) {
    try {
      const sample::SampleLayout L = sample::GenerateSample(root, w.options);
      WritePlan(L, plan_file);
      if (fs::exists(L.system_dir + "/GLEANER.DUP"))
        fs::copy_file(L.system_dir + "/GLEANER.DUP", pristine_register, fs::copy_options::overwrite_existing);
    } catch (const std::exception& e) {
      std::cerr << "gleaner-bench: " << w.name << ": " << e.what() << "\n";
      std::cerr.flush();
      // _exit and not return: the child must not go on into the parent's measuring loop, nor run
      // the destructors and exit handlers of the process it was forked from.
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("could not prepare " + w.name);
  Plan p = ReadPlan(plan_file);
  // Comes after the child has finished, since it walks the files the child made.
  WarmCache(root);
  return p;
}

// System call counts of one run under strace -f -c, by call.
std::map<std::string, std::uint64_t> CountCalls(const Options& o, const std::vector<std::string>& argv,
                                                const std::vector<std::string>& env, const std::string& cwd,
                                                const std::string& out_file) {
  // With -c strace writes a summary table instead of a trace, and -f includes child processes and
  // threads. The "--" keeps the program's own options from being read as strace's.
  std::vector<std::string> traced{o.strace, "-f", "-c", "-o", out_file, "--"};
  traced.insert(traced.end(), argv.begin(), argv.end());
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  Run(traced, env, cwd, null_fd, null_fd);
  close(null_fd);
  std::map<std::string, std::uint64_t> calls;
  std::ifstream in(out_file);
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::vector<std::string> t;
    for (std::string w; f >> w;) t.push_back(w);
    // A row holds percent, seconds, microseconds per call, calls, an error count that may be
    // missing, and the name. The name is therefore taken from the end and the calls from the
    // fourth field: "25.00 0.000100 5 20 3 openat" gives 20 for openat. The heading, the dashed
    // rules and the total do not pass this test.
    if (t.size() < 5 || t.back() == "total" || !std::isdigit(static_cast<unsigned char>(t[0][0]))) continue;
    calls[t.back()] = std::stoull(t[3]);
  }
  return calls;
}

using Calls = std::map<std::string, std::uint64_t>;

std::uint64_t Total(const Calls& c) {
  std::uint64_t t = 0;
  for (const auto& [k, v] : c) t += v;
  return t;
}

// `runs` must hold three elements, in the order gleaner, contract floor, read-ahead floor. The
// rows are the union of the calls seen in any of them: resizing a row fills it with zeros, so a
// call one program never makes shows as 0.
void PrintCalls(const std::string& name, const Plan& p, const std::vector<Calls>& runs) {
  std::map<std::string, std::vector<std::uint64_t>> by_call;
  for (std::size_t i = 0; i < runs.size(); ++i)
    for (const auto& [k, v] : runs[i]) {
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

// Calls per fast-index record between picks, from a workload without picks
// (set by the first one measured), by program.
struct PerRecord {
  // Stays false when --only leaves out the workloads without picks. The rate per pick is then
  // printed with the records included, under a label that says so.
  bool known = false;
  double calls[3] = {0, 0, 0};
};

// What the fast index's records and the picks cost in system calls: a run
// on the installation as it is, less a run with MSGFAST.BBS empty (the same
// start and end), per record for a workload without picks; per pick, less
// the records' share at the rate of a workload without picks.
void PrintCallRates(const Plan& p, const std::vector<Calls>& full, const std::vector<Calls>& empty,
                    PerRecord& per_record) {
  double extra[3];
  for (int i = 0; i < 3; ++i)
    extra[i] = static_cast<double>(Total(full[static_cast<std::size_t>(i)])) -
               static_cast<double>(Total(empty[static_cast<std::size_t>(i)]));
  auto row = [&](const char* what, auto value) {
    std::cout << "| " << what << " | " << value(0) << " | " << value(1) << " | " << value(2) << " |\n";
  };
  std::cout << "\n| system calls | gleaner | contract floor | read-ahead floor |\n|---|---:|---:|---:|\n";
  if (p.picks == 0 && p.records > 0) {
    per_record.known = true;
    for (int i = 0; i < 3; ++i) per_record.calls[i] = extra[i] / static_cast<double>(p.records);
    row("per fast-index record between picks", [&](int i) { return Fixed(per_record.calls[i], 4); });
  } else if (p.picks > 0) {
    if (per_record.known)
      row("per pick (all it causes)", [&](int i) {
        // The records between the picks are taken off first. With 1,100,000 extra calls, 1.0 call
        // per record, 1,000,000 records and 10,000 picks, this gives (1,100,000 - 1,000,000) /
        // 10,000 = 10.0 calls per pick.
        return Fixed((extra[i] - per_record.calls[i] * static_cast<double>(p.records)) / static_cast<double>(p.picks),
                     1);
      });
    else row("per pick, records included", [&](int i) { return Fixed(extra[i] / static_cast<double>(p.picks), 1); });
  }
  std::cout << "\n(A run less the same run with MSGFAST.BBS empty.)\n";
}

// Prepares one workload, counts its system calls if strace is given, then times the three programs
// in rounds. The counting comes first and puts the index back before any timed run. A run that
// fails its check does not stop the measurement: its time is kept and the problem noted for
// PrintResults.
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
  const std::vector<std::string> env = Environment(p.env);
  const std::vector<std::string> plain_env = Environment({});
  const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  const std::string err_file = o.work + "/" + FileStem(w.name) + ".stderr";
  // Opened and truncated once for the workload, so the messages of all its timed runs gather in
  // this one file, which stays in the work directory for reading after a failure.
  const int err_fd = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);

  auto one = [&](int k) {
    Restore(p, pristine);
    // The installation's variables are for gleaner alone; the floor program finds what it needs in
    // the plan file, its last argument.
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
    // The first pass counts on the installation as it is, the second with an empty index, so that
    // start and end can be subtracted. The second pass is not checked against the plan, which
    // expects the full number of exports.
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
      // Round 0 runs 0, 1, 2, round 1 runs 1, 2, 0 and round 2 runs 2, 0, 1. Times are stored by
      // program and not by position, so the ratios below need not know the order.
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

// ---- the screen on a terminal -------------------------------------------------------

struct TerminalResult {
  std::uint64_t bytes = 0;
  double seconds = 0;
  int status = 0;
};

// Runs gleaner with its standard output on a pseudo-terminal and counts
// what it writes there.
TerminalResult RunOnTerminal(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                             const std::string& cwd) {
  TerminalResult t;
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  if (master == -1 || grantpt(master) != 0 || unlockpt(master) != 0) throw std::runtime_error("no pseudo-terminal");
  // ptsname returns a pointer to a static buffer, so the name is copied at once. O_NOCTTY on both
  // sides keeps the pseudo-terminal from becoming this process's controlling terminal.
  const std::string slave_name = ptsname(master);
  const int slave = open(slave_name.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (const std::string& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const int in_fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  const auto start = Clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    if (chdir(cwd.c_str()) != 0) _exit(126);
    dup2(in_fd, 0);
    dup2(slave, 1);
    // Standard error goes to the terminal as well, so its bytes are part of the count.
    dup2(slave, 2);
    // The master was opened without O_CLOEXEC and would otherwise stay open in the program.
    close(master);
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  // The parent's own slave descriptor must go before the loop. While any is open, reading the
  // master does not report the end, and the loop would wait for ever after the child has exited.
  close(slave);
  std::vector<char> buf(1 << 16);
  // Reading has to go on while the child runs, because a pseudo-terminal buffers little and a full
  // one blocks the child's writes. That is also why waitpid comes after the loop and not before
  // it.
  for (;;) {
    const ssize_t n = read(master, buf.data(), buf.size());
    if (n > 0) {
      t.bytes += static_cast<std::uint64_t>(n);
      continue;
    }
    if (n == -1 && errno == EINTR) continue;
    break;  // EIO: the child closed its side
  }
  int status = 0;
  waitpid(pid, &status, 0);
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.status = status;
  close(master);
  close(in_fd);
  return t;
}

// ---- register lookups in-process --------------------------------------------------

// ns per IsDuplicate over `lookups` headers (half of them registered) with a
// register of `entries` loaded from disk; the median of `reps` fresh loads.
double LookupNanos(const std::string& dir, std::size_t entries, std::size_t lookups, int reps) {
  // A fixed seed, with the headers drawn first: calls with the same number of lookups get the same
  // headers whatever the register's size, so a difference in time comes from the register and not
  // from the data.
  std::mt19937_64 rng(42);
  std::vector<ezycom::MessageHeader> headers(lookups);
  for (auto& h : headers)
    for (auto& b : h) b = static_cast<std::uint8_t>(rng());
  std::vector<std::uint8_t> file;
  file.reserve(entries * 4);
  auto put = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) file.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  // The first half of the headers is registered, through the same checksum WritePlan uses, and
  // random values fill the file up to its size. If half the lookups is already more than
  // `entries`, the file is larger than asked for.
  for (std::size_t i = 0; i < lookups / 2; ++i) put(exporting::HeaderChecksum(headers[i]));
  while (file.size() < entries * 4) put(static_cast<std::uint32_t>(rng()));
  const std::string host = dir + "/LOOKUP.DUP";
  {
    std::ofstream out(host, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
  }
  // Swapping with an empty vector releases the memory at once; clear() would keep the capacity.
  // For 1,000,000 entries that is 4 MB less in the process while the lookups are timed.
  std::vector<std::uint8_t>().swap(file);

  // Maps the drive letter B to the host directory, so the register just written can be loaded
  // below under its DOS path.
  platform::LinuxFileSystem files({{'B', dir}});
  platform::FakeProcess process;
  platform::QueuedKeys keys;
  platform::Console console(nullptr, keys);
  platform::Platform p{files, process, console};
  std::vector<double> ns;
  std::size_t dupes = 0;
  for (int r = 0; r < reps; ++r) {
    // A new object for each repetition, so each one starts from a fresh load and not from the
    // state the lookups before it left.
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

// ---- the report ------------------------------------------------------------------------

std::string MiB(double kib) { return Fixed(kib / 1024, 1); }

void PrintMachine(const Options& o) {
  utsname u{};
  uname(&u);
  std::string cpu;
  std::ifstream info("/proc/cpuinfo");
  for (std::string line; std::getline(info, line);)
    if (line.rfind("model name", 0) == 0) {
      // The text after the colon and the space behind it. On machines whose /proc/cpuinfo has no
      // such line the name stays empty.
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
    // Without picks both programs do nothing but go through the index, so this quotient shows the
    // gain of reading in blocks over reading one record at a time.
    if (m.plan.picks == 0 && g > 0)
      std::cout << "\n"
                << m.workload.name << ": the contract floor takes " << Fixed(f / g, 1)
                << " times as long as gleaner.\n";
  }
  for (const Measured& m : all)
    if (!m.problems.empty()) std::cout << "\n**" << m.workload.name << " did not check out:** " << m.problems << "\n";
}

const Measured* Find(const std::vector<Measured>& all, const std::string& name) {
  for (const Measured& m : all)
    if (m.workload.name == name) return &m;
  return nullptr;
}

void PrintScaling(const std::vector<Measured>& all) {
  struct Row {
    std::string full, tenth, unit;
    // A pointer to the member of Plan that a row divides by. It lets the mixed workload appear
    // twice, once per pick and once per register entry, with the same code.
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
    if (!header) {
      std::cout << "\n| workload | per | at a tenth: gleaner µs | floor µs | gleaner − floor µs | at full size: "
                   "gleaner µs | floor µs | gleaner − floor µs | growth of gleaner − floor |\n"
                << "|---|---|---:|---:|---:|---:|---:|---:|---:|\n";
      header = true;
    }
    auto per = [&](const Measured* m, const std::vector<double>& s) {
      const double n = static_cast<double>(m->plan.*r.count);
      // Seconds per unit in microseconds: a median of 2 s over 1,000,000 entries gives 2.00. A
      // plan with a count of 0 gives 0 instead of a division by zero.
      return n > 0 ? Median(s) / n * 1e6 : 0;
    };
    const double tg = per(tenth, tenth->gleaner_s), tf = per(tenth, tenth->floor_s);
    const double fg = per(full, full->gleaner_s), ff = per(full, full->floor_s);
    // Compares what gleaner takes beyond the floor. An excess of 3 µs per unit at a tenth and 3.3
    // µs at full size gives 1.10x. When gleaner is not slower than the floor at a tenth, there is
    // no base to compare with and 0.00x is printed.
    const double growth = (tg - tf) > 0 ? (fg - ff) / (tg - tf) : 0;
    std::cout << "| " << r.full << " | " << r.unit << " | " << Fixed(tg, 2) << " | " << Fixed(tf, 2) << " | "
              << Fixed(tg - tf, 2) << " | " << Fixed(fg, 2) << " | " << Fixed(ff, 2) << " | " << Fixed(fg - ff, 2)
              << " | " << Fixed(growth, 2) << "x |\n";
  }
  const Measured* big = Find(all, "mixed");
  const Measured* small = Find(all, "mixed-register/10");
  // Both workloads must have been measured and have picks, since the times are divided by them.
  // The two differ in the register alone, so 40 µs and 44 µs per pick mean that the larger
  // register costs 10.0 %.
  if (big != nullptr && small != nullptr && big->plan.picks > 0 && small->plan.picks > 0) {
    auto per_pick = [](const Measured* m, const std::vector<double>& s) {
      return Median(s) / static_cast<double>(m->plan.picks) * 1e6;
    };
    const double bg = per_pick(big, big->gleaner_s), bf = per_pick(big, big->floor_s);
    const double sg = per_pick(small, small->gleaner_s), sf = per_pick(small, small->floor_s);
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

// ---- the targets: numbering with a backlog, system calls, a share, a big register ----

// A directory seen through a FUSE mount of itself (bindfs), for as long as
// the object lives; not mounted where bindfs is missing or fails.
class FuseOverItself {
 public:
  explicit FuseOverItself(std::string dir) : dir_(std::move(dir)) {
    // Mounting over a directory of another file system is left to root, and bindfs is looked for
    // first. In either case mounted_ stays false, and the caller has to ask Mounted() to learn
    // which file system it measures.
    if (geteuid() != 0 || std::system("command -v bindfs >/dev/null 2>&1") != 0) return;
    const std::string command = "bindfs '" + dir_ + "' '" + dir_ + "'";
    mounted_ = std::system(command.c_str()) == 0;
  }
  ~FuseOverItself() { Unmount(); }
  void Unmount() {
    if (!mounted_) return;
    // Cleared before the attempt, so the destructor does not try again after an explicit call,
    // whether umount succeeded or not.
    mounted_ = false;
    const std::string command = "umount '" + dir_ + "'";
    if (std::system(command.c_str()) != 0) std::cerr << "!! cannot unmount " << dir_ << "\n";
  }
  // A copy would unmount the same directory a second time when it is destroyed.
  FuseOverItself(const FuseOverItself&) = delete;
  FuseOverItself& operator=(const FuseOverItself&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string dir_;
  bool mounted_ = false;
};

// An installation made for one target, with its plan.
struct Prepared {
  Workload w;
  Plan plan;
  std::string pristine, plan_file, root;
};

Prepared PrepareNamed(const Options& o, const std::string& name, const sample::SampleOptions& so) {
  // The plan path and root are built just as Prepare builds them, so both name the same files.
  // `pristine` starts empty and is filled in by Prepare on the next line.
  Prepared x{{name, so}, {}, {}, o.work + "/" + FileStem(name) + ".plan", o.work + "/" + FileStem(name)};
  x.plan = Prepare(o, x.w, x.pristine);
  std::cerr << "== " << name << ": " << x.plan.records << " records, " << x.plan.picks << " picks, " << x.plan.exports
            << " exports, register " << x.plan.register_entries << "\n";
  return x;
}

void Discard(const Options& o, const Prepared& x) {
  if (o.keep) return;
  fs::remove_all(x.root);
  fs::remove(x.pristine);
}

// The programs a target compares: gleaner, the build before the change
// (--before), and the honest floor: the read-ahead floor that keeps the
// highest number and looks every pick up in the register it read.
// For the system calls at start-up also that floor with the start and end
// every run makes besides (--run-start: the log line's time, the signal
// handlers, the configuration files looked for, the screen written).
// On a file server that sends no change notices, the stamp floor: the
// output directory's change stamp read from the server after each link and
// before the next number, a search wherever it moved.
enum Program { kGleaner = 0, kBefore = 1, kHonestFloor = 2, kRunStartFloor = 3, kStampFloor = 4 };
const char* const kProgramNames[] = {"gleaner", "before", "floor", "floor-run-start", "floor-stamp"};

std::vector<std::string> ArgvOf(const Options& o, const Prepared& x, Program k) {
  if (k == kHonestFloor) return {o.floor, "--read-ahead", "--cached-numbering", "--real-lookups", x.plan_file};
  if (k == kRunStartFloor)
    return {o.floor, "--read-ahead", "--cached-numbering", "--real-lookups", "--run-start", x.plan_file};
  if (k == kStampFloor) return {o.floor, "--read-ahead", "--stamp-numbering", "--real-lookups", x.plan_file};
  // Both builds get the same arguments and work on the same installation, one after the other.
  // kBefore may be asked for only when --before was given; otherwise the program path would be
  // empty.
  std::vector<std::string> argv{k == kGleaner ? o.gleaner : o.before};
  argv.insert(argv.end(), x.plan.args.begin(), x.plan.args.end());
  return argv;
}

std::vector<std::string> EnvOf(const Prepared& x, Program k, const std::map<std::string, std::string>& extra) {
  std::map<std::string, std::string> env =
      k == kHonestFloor || k == kRunStartFloor || k == kStampFloor ? std::map<std::string, std::string>{} : x.plan.env;
  // The extra variables apply to the floors as well. The share target depends on that: its
  // simulated delay must slow both sides of a ratio.
  for (const auto& [name, value] : extra) env[name] = value;
  return Environment(env);
}

// The output directory holding `count` stored messages 1.MSG to count.MSG
// (empty files): a backlog the host has not picked up yet.
void Prefill(const Plan& p, int count) {
  for (int i = 1; i <= count; ++i) {
    const std::string name = p.out_dir + "/" + std::to_string(i) + ".MSG";
    // O_EXCL makes a file that is already there an error. The directory must therefore have been
    // emptied by Restore just before, as TimedRun does.
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd == -1) throw std::runtime_error("cannot make " + name);
    close(fd);
  }
  // Restore has synced already, but these files came after it and would otherwise be written out
  // during the timed run.
  sync();
}

std::string CheckOutput(const Plan& p, int prefill) {
  std::uint64_t msgs = 0, others = 0;
  for (const auto& e : fs::directory_iterator(p.out_dir)) {
    const std::string n = e.path().filename().string();
    (n.size() > 4 && n.substr(n.size() - 4) == ".MSG" ? msgs : others) += 1;
  }
  std::ostringstream why;
  // The backlog must still be there after the run: 2,000 exports into 20,000 waiting files have to
  // leave 22,000. A program that overwrote one of them would show here as too few.
  if (msgs != p.exports + static_cast<std::uint64_t>(prefill))
    why << msgs << " stored messages, expected " << p.exports + static_cast<std::uint64_t>(prefill) << "; ";
  if (others != 0) why << others << " other files; ";
  const std::uint64_t entries = fs::exists(p.register_path) ? fs::file_size(p.register_path) / 4 : 0;
  if (entries != p.register_entries + p.exports) why << "register of " << entries << " entries; ";
  return why.str();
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

// Runs `body` with the installation's MSGFAST.BBS emptied: a run with the
// same start and end and nothing between.
template <typename Body>
void WithEmptyIndex(const Options& o, const Prepared& x, Body body) {
  const std::string index = x.plan.msgbase_dir + "/MSGFAST.BBS";
  const std::string saved = o.work + "/" + FileStem(x.w.name) + ".index";
  fs::copy_file(index, saved, fs::copy_options::overwrite_existing);
  fs::resize_file(index, 0);
  Plan empty = x.plan;
  empty.exports = 0;
  body(empty);
  fs::copy_file(saved, index, fs::copy_options::overwrite_existing);
  fs::remove(saved);
}

struct TargetRow {
  std::string what;
  std::string before, now, floor, target;
  bool met = true;
  // Rows that just report a time keep this false, and PrintTargets then leaves the "met" column
  // blank whatever `met` holds.
  bool judged = false;  // a row with a target
};

std::string Ms(double seconds, int digits = 2) { return Fixed(seconds * 1e3, digits); }

void PrintTargets(const std::vector<TargetRow>& rows, bool with_before) {
  std::cout << "\n| | " << (with_before ? "before | " : "") << "now | floor | target | met |\n|---|"
            << (with_before ? "---:|" : "") << "---:|---:|---|---|\n";
  for (const TargetRow& r : rows)
    std::cout << "| " << r.what << " | " << (with_before ? r.before + " | " : "") << r.now << " | " << r.floor << " | "
              << r.target << " | " << (r.judged ? (r.met ? "yes" : "**no**") : "") << " |\n";
}

void RunTargets(const Options& o) {
  const bool before = !o.before.empty();
  std::vector<TargetRow> rows;
  std::string problems;
  const int rounds = std::max(1, o.runs);
  // --only numbering,export,calls,share,register picks targets.
  auto want = [&](const char* part) {
    // An empty list selects every part. The two parts with outside requirements, calls and share,
    // also need --strace and --share.
    return o.only.empty() || std::find(o.only.begin(), o.only.end(), part) != o.only.end();
  };
  auto programs = [&] {
    std::vector<Program> p{kGleaner, kHonestFloor};
    if (before) p.push_back(kBefore);
    return p;
  };

  // 1. The numbering: 2,000 exports into a directory already holding 0,
  // 20,000 and 100,000 stored messages.
  if (want("numbering")) {
    Prepared x = PrepareNamed(o, "backlog", ExportOptions(10));
    const int fills[] = {0, 20000, 100000};
    std::map<std::pair<int, int>, std::vector<double>> t;  // (program, fill) -> seconds
    std::vector<double> ratio;
    for (int r = 0; r < rounds; ++r) {
      std::map<int, double> g;
      // The order of the directories turns round too: removing 100,000 files
      // before a run costs that run.
      std::vector<int> fill_order(std::begin(fills), std::end(fills));
      // Round 0 goes 0, 20,000, 100,000, round 1 goes 20,000, 100,000, 0. The programs are rotated
      // in the same way below, so neither a directory size nor a program keeps the same place in
      // each round.
      std::rotate(fill_order.begin(), fill_order.begin() + (r % fill_order.size()), fill_order.end());
      for (int fill : fill_order) {
        std::vector<Program> order = programs();
        std::rotate(order.begin(), order.begin() + (r % order.size()), order.end());
        for (Program k : order) {
          // The build before the change is slow with a backlog: measured once.
          if (k == kBefore && r > 0) continue;
          const double s = TimedRun(o, x, k, fill, {}, problems).seconds;
          t[{k, fill}].push_back(s);
          if (k == kGleaner) g[fill] = s;
        }
      }
      // Taken within the round, where both times saw the same state of the machine: 2.6 s into
      // 20,000 files against 2.0 s into an empty directory gives 1.3, which just meets the target.
      ratio.push_back(g[20000] / g[0]);
    }
    const double n = static_cast<double>(x.plan.exports);
    for (int fill : fills)
      rows.push_back({"ms per export, 2,000 into a directory of " + std::to_string(fill) + " stored messages",
                      before ? Ms(Median(t[{kBefore, fill}]) / n) : "", Ms(Median(t[{kGleaner, fill}]) / n),
                      Ms(Median(t[{kHonestFloor, fill}]) / n), "", true, false});
    const double rm = Median(ratio);
    rows.push_back({"2,000 exports: into 20,000 / into an empty directory (median of per-round ratios)",
                    before ? Ratio(Median(t[{kBefore, 20000}]) / Median(t[{kBefore, 0}])) : "", Ratio(rm), "",
                    "at most 1.3", rm <= 1.3, true});
    Discard(o, x);
  }

  // 2. Export of 20,000 new messages against the floor that keeps the highest number.
  if (o.export_rounds > 0 && want("export")) {
    Prepared x = PrepareNamed(o, "export-20000", ExportOptions(1));
    std::vector<double> g, f, b, ratio;
    for (int r = 0; r < o.export_rounds; ++r) {
      // The one that runs second may gain or lose by it, so the floor goes second in even rounds
      // and first in odd ones. With the default of two rounds each order occurs once.
      const bool floor_first = r % 2 == 1;
      if (floor_first) f.push_back(TimedRun(o, x, kHonestFloor, 0, {}, problems).seconds);
      g.push_back(TimedRun(o, x, kGleaner, 0, {}, problems).seconds);
      if (!floor_first) f.push_back(TimedRun(o, x, kHonestFloor, 0, {}, problems).seconds);
      ratio.push_back(g.back() / f.back());
      if (before && r == 0) b.push_back(TimedRun(o, x, kBefore, 0, {}, problems).seconds);
    }
    const double rm = Median(ratio);
    rows.push_back({"export of 20,000 new messages, s", before ? Fixed(Median(b), 1) : "", Fixed(Median(g), 1),
                    Fixed(Median(f), 1), "", true, false});
    rows.push_back({"export of 20,000: gleaner / cached-numbering floor", before ? Ratio(Median(b) / Median(f)) : "",
                    Ratio(rm), "", "at most 1.3", rm <= 1.3, true});
    Discard(o, x);
  }

  // 3. System calls per pick not exported, per export and at start-up.
  if (!o.strace.empty() && want("calls")) {
    sample::SampleOptions dupes_options = ExportOptions(100);
    // Overrides the option so that no pick is exported. What this installation costs beyond an
    // empty index is then the price of looking a message up and rejecting it.
    dupes_options.registered_picks = dupes_options.messages;  // every pick already registered
    Prepared d = PrepareNamed(o, "dupes/100", dupes_options);
    Prepared e = PrepareNamed(o, "export/100", ExportOptions(100));
    std::map<int, double> startup, per_pick, per_export;
    std::vector<Program> counted = programs();
    counted.push_back(kRunStartFloor);
    for (Program k : counted) {
      auto count = [&](const Prepared& x) {
        Restore(x.plan, x.pristine);
        return static_cast<double>(
            Total(CountCalls(o, ArgvOf(o, x, k), EnvOf(x, k, {}), x.plan.cwd,
                             o.work + "/" + FileStem(x.w.name) + ".strace-" + kProgramNames[k])));
      };
      double d_empty = 0, e_empty = 0;
      // Each installation is counted against its own empty run, because start and end may differ
      // between them. The start-up figure is the empty run of the installation with the registered
      // picks.
      WithEmptyIndex(o, d, [&](const Plan&) { d_empty = count(d); });
      startup[k] = d_empty;
      if (k == kRunStartFloor) continue;  // it differs from the floor at start-up alone
      const double d_full = count(d), e_full = count(e);
      WithEmptyIndex(o, e, [&](const Plan&) { e_empty = count(e); });
      per_pick[k] = (d_full - d_empty) / static_cast<double>(d.plan.picks);
      // An export is first a pick, so the pick's calls are taken off. With 200 picks, (2,200 -
      // 200) / 200 = 10 calls per pick and (9,200 - 200) / 200 = 45 per exported one leave 35 for
      // the export itself.
      per_export[k] = (e_full - e_empty) / static_cast<double>(e.plan.picks) - per_pick[k];
    }
    auto row = [&](const std::string& what, const std::string& ratio_what, std::map<int, double>& v, Program floor) {
      const double r = v[kGleaner] / v[floor];
      rows.push_back({"system calls " + what, before ? Fixed(v[kBefore], 1) : "", Fixed(v[kGleaner], 1),
                      Fixed(v[floor], 1), "", true, false});
      rows.push_back({"system calls " + ratio_what, before ? Ratio(v[kBefore] / v[floor]) : "", Ratio(r), "",
                      "at most 1.15", r <= 1.15, true});
    };
    auto honest = [&](const std::string& what, std::map<int, double>& v) {
      row(what, what + ": gleaner / floor", v, kHonestFloor);
    };
    honest("per pick not exported", per_pick);
    honest("per export (beyond the pick)", per_export);
    honest("at start-up and end (an empty fast index)", startup);
    row("at start-up and end, floor with the start every run makes (--run-start)",
        "at start-up and end: gleaner / floor with the start every run makes", startup, kRunStartFloor);
    Discard(o, d);
    Discard(o, e);
  }

  // 4. On a simulated share, 0.2 ms a call: each installation seen through
  // a FUSE mount of itself (bindfs), as a client of a file server shows it:
  // no change notices, no unnamed temporaries, locks that stay on this
  // machine. Without bindfs (or root), on the local disk, and said so.
  if (!o.share_shim.empty() && want("share")) {
    Prepared m = PrepareNamed(o, "share-mixed/100", MixedOptions(100));
    Prepared e = PrepareNamed(o, "share-export/100", ExportOptions(100));
    // Declared after the installations, so that an exception unmounts them before `m` and `e` are
    // destroyed. The saved register and index lie in the work directory outside both mounts.
    FuseOverItself fuse_m(m.root), fuse_e(e.root);
    const std::string where = fuse_m.Mounted() && fuse_e.Mounted() ? "on bindfs" : "on the local disk (no bindfs)";
    std::cerr << "== share workloads " << where << "\n";
    const std::map<std::string, std::string> share = {
        {"LD_PRELOAD", o.share_shim}, {"GLEANER_SHARE_DELAY_US", "200"}, {"GLEANER_SHARE_ROOT", o.work}};
    // Each round takes six runs per program: mixed, export and export with this backlog, and each
    // of the three again with an empty index.
    constexpr int kWaiting = 20000;
    std::vector<Program> share_programs{kGleaner, kStampFloor};
    if (before) share_programs.push_back(kBefore);
    std::map<int, std::vector<double>> pick, message, waiting, start;
    std::vector<double> pick_ratio, message_ratio, waiting_ratio, backlog_ratio;
    for (int r = 0; r < rounds; ++r) {
      std::map<int, double> p1, m1, w1;
      std::vector<Program> order = share_programs;
      std::rotate(order.begin(), order.begin() + (r % order.size()), order.end());
      for (Program k : order) {
        const double mixed = TimedRun(o, m, k, 0, share, problems).seconds;
        const double exp = TimedRun(o, e, k, 0, share, problems).seconds;
        const double exp_waiting = TimedRun(o, e, k, kWaiting, share, problems).seconds;
        double mixed_empty = 0, exp_empty = 0, waiting_empty = 0;
        WithEmptyIndex(o, m, [&](const Plan&) { mixed_empty = TimedRun(o, m, k, 0, share, problems, false).seconds; });
        WithEmptyIndex(o, e, [&](const Plan&) {
          exp_empty = TimedRun(o, e, k, 0, share, problems, false).seconds;
          waiting_empty = TimedRun(o, e, k, kWaiting, share, problems, false).seconds;
        });
        p1[k] = (mixed - mixed_empty) / static_cast<double>(m.plan.picks);
        m1[k] = (exp - exp_empty) / static_cast<double>(e.plan.exports);
        // Uses the empty run that had the same backlog. A program may look through the output
        // directory at its start, and that cost must not be spread over the messages.
        w1[k] = (exp_waiting - waiting_empty) / static_cast<double>(e.plan.exports);
        pick[k].push_back(p1[k]);
        message[k].push_back(m1[k]);
        waiting[k].push_back(w1[k]);
        start[k].push_back(exp_empty);
      }
      pick_ratio.push_back(p1[kGleaner] / p1[kStampFloor]);
      message_ratio.push_back(m1[kGleaner] / m1[kStampFloor]);
      waiting_ratio.push_back(w1[kGleaner] / w1[kStampFloor]);
      // Compares gleaner with itself and not with the floor: the time per message should hardly
      // depend on how many files are waiting. 12 ms against 10 ms gives 1.2, the limit.
      backlog_ratio.push_back(w1[kGleaner] / m1[kGleaner]);
    }
    auto row = [&](const std::string& what, std::map<int, std::vector<double>>& v, std::vector<double>& ratio,
                   const std::string& target, double limit) {
      rows.push_back({"share " + where + ", ms " + what, before ? Ms(Median(v[kBefore]), 1) : "",
                      Ms(Median(v[kGleaner]), 1), Ms(Median(v[kStampFloor]), 1), "", true, false});
      // An empty vector of ratios means times only, as for start and end. A limit of 0 prints the
      // ratio without judging it.
      if (ratio.empty()) return;
      const double rm = Median(ratio);
      rows.push_back({"share, " + what + ": gleaner / stamp floor",
                      before ? Ratio(Median(v[kBefore]) / Median(v[kStampFloor])) : "", Ratio(rm), "", target,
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
    // Entered as a problem so that the report says plainly that the figures come from a local
    // disk, which does give change notices.
    if (where != "on bindfs") problems += "share rows measured " + where + "; ";
    // Must come before Discard: the root of a mounted installation cannot be removed while it is a
    // mount point.
    fuse_m.Unmount();
    fuse_e.Unmount();
    Discard(o, m);
    Discard(o, e);
  }

  // 5. A run with nothing to do on a register of 0, 1M and 10M entries,
  // and a run with one export (the register read whole) on 0 and 10M.
  if (want("register")) {
    std::vector<Prepared> idle;
    for (int entries : {0, 1'000'000, 10'000'000}) {
      // 1,000 messages and 9,000 index-only records, none for the names looked for. The register
      // is thus the one thing that differs between the three runs.
      sample::SampleOptions so = ScanOptions(100);
      so.register_entries = entries;
      idle.push_back(PrepareNamed(o, "idle-register-" + std::to_string(entries), so));
    }
    std::vector<Prepared> one;
    for (int entries : {0, 10'000'000}) {
      // 20,000 / 20,000 = 1 message, and with it one export. It makes the program consult the
      // register, which an idle run has no pick for.
      sample::SampleOptions so = ExportOptions(20000);
      so.register_entries = entries;
      one.push_back(PrepareNamed(o, "one-export-register-" + std::to_string(entries), so));
    }
    std::map<std::pair<int, int>, std::vector<double>> t, rss;
    std::vector<double> ratio;
    // At least five even with fewer --runs: these runs are short, so single ones scatter more and
    // repeating them costs little.
    const int idle_rounds = std::max(5, rounds);
    for (int r = 0; r < idle_rounds; ++r) {
      for (Program k : programs()) {
        for (std::size_t i = 0; i < idle.size(); ++i) {
          const RunResult res = TimedRun(o, idle[i], k, 0, {}, problems);
          t[{k, static_cast<int>(i)}].push_back(res.seconds);
          rss[{k, static_cast<int>(i)}].push_back(static_cast<double>(res.max_rss_kib));
        }
        for (std::size_t i = 0; i < one.size(); ++i) {
          const RunResult res = TimedRun(o, one[i], k, 0, {}, problems);
          // Indexes from 10 up keep these installations apart from the idle ones in the same maps:
          // 0 to 2 are idle with 0, 1M and 10M entries, while 10 and 11 are one export with 0 and
          // 10M. The rows below rely on these numbers.
          t[{k, 10 + static_cast<int>(i)}].push_back(res.seconds);
          rss[{k, 10 + static_cast<int>(i)}].push_back(static_cast<double>(res.max_rss_kib));
        }
      }
      ratio.push_back(t[{kGleaner, 1}].back() / t[{kGleaner, 0}].back());
    }
    auto cell = [&](Program k, int i) { return Ms(Median(t[{k, i}]), 1); };
    const char* const idle_names[] = {"empty register", "1M entries", "10M entries"};
    for (int i = 0; i < 3; ++i)
      rows.push_back({std::string("ms, a run with nothing to do, ") + idle_names[i], before ? cell(kBefore, i) : "",
                      cell(kGleaner, i), cell(kHonestFloor, i), "", true, false});
    const double rm = Median(ratio);
    rows.push_back({"nothing to do: 1M entries / empty register (median of per-round ratios)",
                    before ? Ratio(Median(t[{kBefore, 1}]) / Median(t[{kBefore, 0}])) : "", Ratio(rm), "",
                    "at most 2.5", rm <= 2.5, true});
    auto mib = [&](Program k, int i) { return MiB(Median(rss[{k, i}])); };
    const double peak = Median(rss[{kGleaner, 11}]) / 1024;
    rows.push_back({"MiB peak, nothing to do, 10M entries", before ? mib(kBefore, 2) : "", mib(kGleaner, 2),
                    mib(kHonestFloor, 2), "", true, false});
    // Ten million entries of four bytes are 40,000,000 bytes, about 38 MiB, so the limit of 60
    // leaves some 22 MiB for everything else in the process.
    rows.push_back({"MiB peak, one export, 10M entries (the register read)", before ? mib(kBefore, 11) : "",
                    mib(kGleaner, 11), mib(kHonestFloor, 11), "at most 60", peak <= 60, true});
    // The two runs differ in the register's size alone, so the difference of their medians is the
    // time to read it. The row's limit is in seconds, 0.5, while the cell shows milliseconds.
    auto load = [&](Program k) { return Ms(Median(t[{k, 11}]) - Median(t[{k, 10}]), 0); };
    rows.push_back({"ms to read a 10M-entry register (one export: 10M less an empty register)",
                    before ? load(kBefore) : "", load(kGleaner), load(kHonestFloor), "well under 1000",
                    Median(t[{kGleaner, 11}]) - Median(t[{kGleaner, 10}]) < 0.5, true});
    for (const Prepared& x : idle) Discard(o, x);
    for (const Prepared& x : one) Discard(o, x);
  }

  PrintTargets(rows, before);
  std::cout
      << "\nEach time is the median over the rounds; a ratio is the median of the per-round ratios (the "
         "machine is noisy). The floor: the read-ahead floor that keeps the highest number for the run and "
         "looks every pick up in the register it read (bench/floor.cpp --read-ahead --cached-numbering "
         "--real-lookups); on the share rows the stamp floor (--stamp-numbering instead of --cached-numbering).\n";
  if (!problems.empty()) std::cout << "\n**Did not check out:** " << problems << "\n";
}

int Main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::invalid_argument(a + " needs a value");
      // Moves the loop's own index on, so the value is not read as an option in the next turn. A
      // missing value throws, as std::stoi does for text that is no number, and main ends with
      // status 1.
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
    else if (a == "--export-rounds") o.export_rounds = std::max(0, std::stoi(value()));
    else if (a == "--only") {
      std::stringstream s(value());
      for (std::string w; std::getline(s, w, ',');) o.only.push_back(w);
    } else {
      std::cerr << "usage: gleaner-bench --gleaner PATH --floor PATH --work DIR [--runs N] [--budget SECONDS]\n"
                   "                     [--scale N] [--only w1,w2] [--keep] [--no-terminal] [--no-lookups]\n"
                   "                     [--strace PATH]\n"
                   "       gleaner-bench --targets ... [--before PATH] [--share SHIM.so] [--export-rounds N]\n"
                   "workloads: scan mixed export register mixed-register/10 mixed/10 register/10 export/10\n";
      return 2;
    }
  }
  if (o.gleaner.empty() || o.floor.empty() || o.work.empty()) return Main(0, argv);
  // Run changes to the installation's directory before execve, so a relative path would be looked
  // up from there. fs::absolute uses the directory the benchmark was started in.
  o.gleaner = fs::absolute(o.gleaner).string();
  o.floor = fs::absolute(o.floor).string();
  // Has to come before fs::canonical, which fails for a path that does not exist.
  fs::create_directories(o.work);
  o.work = fs::canonical(o.work).string();

  PrintMachine(o);
  if (o.targets) {
    if (!o.before.empty()) o.before = fs::absolute(o.before).string();
    if (!o.share_shim.empty()) o.share_shim = fs::absolute(o.share_shim).string();
    RunTargets(o);
    return 0;
  }
  std::vector<Measured> all;
  // Lives across the loop: scan fills it in and the workloads after it use it.
  PerRecord per_record;
  for (const Workload& w : AllWorkloads(o.scale)) {
    if (!o.only.empty() && std::find(o.only.begin(), o.only.end(), w.name) == o.only.end()) continue;
    all.push_back(Measure(o, w, per_record));
  }
  PrintResults(all);
  PrintScaling(all);

  // Not filtered by --only, and neither are the lookups below; --no-terminal and --no-lookups
  // switch them off.
  if (o.terminal) {
    // The screen on a terminal: mixed at a tenth, once on a pseudo-terminal.
    const Workload w{"terminal", MixedOptions(10 * o.scale)};
    std::string pristine;
    const Plan p = Prepare(o, w, pristine);
    std::vector<std::string> argv_g{o.gleaner};
    argv_g.insert(argv_g.end(), p.args.begin(), p.args.end());
    const std::vector<std::string> env = Environment(p.env);
    std::vector<double> term_s, null_s;
    std::uint64_t bytes = 0;
    const int null_fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    for (int i = 0; i < 3; ++i) {
      Restore(p, pristine);
      const TerminalResult t = RunOnTerminal(argv_g, env, p.cwd);
      term_s.push_back(t.seconds);
      bytes = t.bytes;
      // The run on /dev/null needs a fresh state like any other, or it would find the messages
      // registered by the terminal run before it and have less to do. Taking the two in turn lets
      // a drift of the machine touch both.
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
  return 0;
}

}  // namespace

}  // namespace gleaner::bench

int main(int argc, char** argv) {
  try {
    // Exceptions from the benchmark, such as a workload that could not be prepared, end here with
    // a message and status 1. Wrong usage returns 2 from Main.
    return gleaner::bench::Main(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "gleaner-bench: " << e.what() << "\n";
    return 1;
  }
}
