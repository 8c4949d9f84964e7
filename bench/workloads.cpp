// The workloads, the plan each run follows (worked out once, untimed, from
// the installation as generated) and the installations themselves: made,
// restored between runs, checked after them.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <unordered_set>

#include "bench.h"
#include "export/duplicate_register.h"
#include "ezycom/message.h"
#include "ezycom/name_key.h"
#include "ezycom/records.h"
#include "support/le.h"

namespace gleaner::bench {

namespace fs = std::filesystem;

// Each workload is a set of generator options with a fixed seed, sized by a divisor. Prepare has a
// forked child generate the installation and write the plan as a text file, which the parent reads
// back into a Plan. A run adds messages to the output directory and entries to the register, so
// Restore has to put both back before another run is measured. Verify and CheckOutput then compare
// what the run left with the totals in the plan. Prefill and EmptyIndex change the restored state
// for variants of a run.
sample::SampleOptions ScanOptions(int divisor) {
  sample::SampleOptions o;
  o.seed = 7;
  o.boards = 1536;
  o.messages = 100'000 / divisor;
  o.share_for_names = 0;
  // Together with the messages this comes to 1,000,000 at divisor 1: 100,000 + 900,000.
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
  o.messages = 50'000 / divisor;
  o.share_for_names = 0.2;
  o.received_share = 0.1;
  o.registered_picks = 3'977 / divisor;
  // The registered picks are taken off so that the two together make the round figure: 996,023 +
  // 3,977 at divisor 1.
  o.register_entries = 1'000'000 / divisor - o.registered_picks;
  o.index_only_noise = 950'000 / divisor;
  o.fast_large = true;
  return o;
}

// The mixed run with a register of a tenth: the same records and picks, so
// the time per pick shows what the register's size costs the lookups.
sample::SampleOptions MixedRegisterTenth(int divisor) {
  sample::SampleOptions o = MixedOptions(divisor);
  // The subtraction is done afresh because MixedOptions has already divided registered_picks:
  // 100,000 - 3,977 = 96,023 at divisor 1, and 10,000 - 397 = 9,603 at divisor 10.
  o.register_entries = 100'000 / divisor - o.registered_picks;
  return o;
}

// Every message is for the names and none is marked received, so the received flag holds no pick
// back from export.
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

// A thousand messages against a million register entries, so the cost of the register itself
// stands out from that of the picks.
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

// A larger scale makes smaller workloads. The names ending in /10 pass ten times the scale and so
// shrink messages and register alike, while mixed-register/10 shrinks the register alone. The
// number of boards stays the same at any scale.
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
// A slash in a workload's name would be taken as a directory: mixed/10 becomes mixed_10. Two names
// that differ only in this character would share their files.
std::string FileStem(const std::string& name) {
  std::string s = name;
  std::replace(s.begin(), s.end(), '/', '_');
  return s;
}

namespace {

// A file that cannot be opened reads as empty, not as an error.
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
  const auto index = ReadBytes(L.msgbase_dir + "/MSGFAST.BBS");
  const auto areas = ReadBytes(L.system_dir + "/MESSAGES.EZY");
  std::vector<std::uint32_t> keys;
  for (const std::string& n : L.names) keys.push_back(ezycom::NameKey(n));
  const std::string register_path = L.system_dir + "/GLEANER.DUP";
  std::unordered_set<std::uint32_t> known;
  std::uint64_t register_entries = 0;
  if (fs::exists(register_path)) {
    const auto reg = ReadBytes(register_path);
    // Counts the entries in the file, duplicates included, because the checks after a run work
    // from the file's size and not from distinct checksums.
    register_entries = reg.size() / 4;
    known.reserve(register_entries);
    for (std::size_t i = 0; i + 4 <= reg.size(); i += 4) known.insert(le::U32(reg, i));
  }
  // Each board's headers are read at its first pick and kept, as the index may return to a board
  // at any time.
  std::map<int, std::vector<std::uint8_t>> headers;
  std::map<int, std::uint64_t> text_sizes;
  auto board_file = [&](int board, char kind) {
    char name[64];
    // Directories hold a hundred boards each: board 100 is in AREA1, while the headers of board
    // 101 are /AREA2/MH00101.BBS.
    std::snprintf(name, sizeof name, "/AREA%d/M%c%05d.BBS", (board - 1) / 100 + 1, kind, board);
    return L.msgbase_dir + name;
  };

  std::ofstream out(plan_file);
  out << "cwd " << L.cwd << "\n";
  for (const std::string& a : L.args) out << "arg " << a << "\n";
  for (const auto& [k, v] : L.env) out << "env " << k << "=" << v << "\n";
  out << "system " << L.system_dir << "\nmsgbase " << L.msgbase_dir << "\nout " << L.out_dir << "\n";
  out << "register " << register_path << "\n";
  out << "config " << L.system_dir << "/CONFIG.EZY\nconstant " << L.system_dir << "/CONSTANT.EZY\n";
  out << "received " << mh::kMsgAttr << ' ' << static_cast<unsigned>(mh::kReceived) << "\n";

  std::uint64_t picks = 0, exports = 0;
  const std::size_t records = index.size() / ezycom::fast_index::kSize;
  for (std::size_t n = 0; n < records; ++n) {
    const std::size_t at = n * ezycom::fast_index::kSize;
    const std::uint32_t key = le::U32(index, at + ezycom::fast_index::kNameKey);
    const int board = le::U16(index, at + ezycom::fast_index::kBoard);
    const int message = le::U16(index, at + ezycom::fast_index::kMessage);
    // Two names with the same key give two picks of one record. The second is counted as a pick
    // but not exported, since its checksum is either registered by then or refused for the same
    // reason as the first.
    for (std::uint32_t k : keys) {
      if (k == 0 || k != key || board < 1 || board > ezycom::kHighestBoard) continue;
      ++picks;
      auto& h = headers[board];
      if (h.empty()) {
        h = ReadBytes(board_file(board, 'H'));
        text_sizes[board] = fs::file_size(board_file(board, 'T'));
      }
      const std::size_t hat = static_cast<std::size_t>(message - 1) * mh::kSize;
      if (hat + mh::kSize > h.size()) throw std::runtime_error("a pick past its board's headers");
      ezycom::MessageHeader header{};
      std::copy_n(h.begin() + static_cast<std::ptrdiff_t>(hat), mh::kSize, header.begin());
      const bool received = (header[mh::kMsgAttr] & mh::kReceived) != 0;
      const std::uint32_t sum = exporting::HeaderChecksum(header);
      // The order matters: a received message must not enter the register. The insertion fails for
      // a checksum from the register file or from an earlier pick, so only the first of several
      // equal headers is exported.
      bool exported = !received && known.insert(sum).second;
      const std::int32_t stated = le::I32(header, mh::kTextLength);
      const std::int32_t offset = le::I32(header, mh::kTextOffset);
      // The text goes out as its length states it, as far as the text file
      // holds it; a negative length is an empty text.
      if (exported && stated > 0 && offset < 0) {
        exported = false;  // the text cannot be read: taken out of the register again
        // Only a checksum this pick has just added can be erased here, so entries from the
        // register file stay.
        known.erase(sum);
      }
      // The length is cut to what the file holds: 500 bytes stated at offset 1,000 of a 1,200-byte
      // file give 200. An offset at or past the end gives 0.
      const std::uint64_t text_size = text_sizes[board];
      const std::uint64_t got = stated > 0 && offset >= 0 && static_cast<std::uint64_t>(offset) < text_size
                                    ? std::min<std::uint64_t>(static_cast<std::uint64_t>(stated),
                                                              text_size - static_cast<std::uint64_t>(offset))
                                    : 0;
      // The floor holds a text whole, in a buffer of the largest text's size.
      const std::uint64_t want = got;
      // Area records are stored from board 1 on without a header, so board n is record n - 1.
      const std::string tag =
          le::ShortString(areas, static_cast<std::size_t>(board - 1) * ar::kSize + ar::kAreaTag, ar::kAreaTagCapacity);
      // A tag of 8 characters makes this 14, and with 200 bytes of text the body is 214.
      const std::uint64_t line = 5 + tag.size() + 1;
      const std::uint64_t body = line + got;
      if (exported) ++exports;
      // The fields are read by position: record, board, message, exported flag, text bytes to
      // read, text offset, body bytes to write. Picks that are not exported are listed too.
      out << "pick " << n << ' ' << board << ' ' << message << ' ' << (exported ? 1 : 0) << ' ' << want << ' '
          << (offset < 0 ? 0 : offset) << ' ' << body << "\n";
    }
  }
  // The totals are known only after the loop. They can stand last because ReadPlan goes by the key
  // of a line, not by its place.
  out << "records " << records << "\npicks " << picks << "\nexports " << exports << "\n";
  out << "register_entries " << register_entries << "\nregister_exists " << (fs::exists(register_path) ? 1 : 0) << "\n";
  if (!out) throw std::runtime_error("cannot write " + plan_file);
}

// Keys it does not know are passed over, among them the pick lines, which are far too many to keep
// in a Plan.
Plan ReadPlan(const std::string& plan_file) {
  std::ifstream in(plan_file);
  Plan p;
  std::string line;
  while (std::getline(in, line)) {
    // Only the first space separates key from value, so an argument or path may contain spaces
    // itself.
    const std::size_t sp = line.find(' ');
    const std::string key = line.substr(0, sp);
    const std::string value = sp == std::string::npos ? "" : line.substr(sp + 1);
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

// Reads every file of the installation once, so the first timed run finds
// the page cache as the later ones do.
void WarmCache(const std::string& root) {
  std::vector<char> buf(1 << 20);
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    // A file that cannot be opened is skipped, since warming changes no result.
    if (fd == -1) continue;
    while (read(fd, buf.data(), buf.size()) > 0) {
    }
    close(fd);
  }
}

}  // namespace

// The memory used for generating and planning goes away with the child, and the parent keeps only
// the Plan. On return pristine_register is the path of the saved register, but a file is there
// only if the installation has a register.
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
      // _exit skips exit handlers and static destructors, which the child has only as a copy of
      // the parent's.
      _exit(1);
    }
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // A child ended by a signal counts as failed too, not just one with a nonzero status.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error("could not prepare " + w.name);
  Plan p = ReadPlan(plan_file);
  WarmCache(root);
  return p;
}

// Needs the pristine copy that Prepare saved. Only the output directory and the register are put
// back; a change to any other file of the installation would last into the next run.
void Restore(const Plan& p, const std::string& pristine_register) {
  fs::remove_all(p.out_dir);
  fs::create_directory(p.out_dir);
  // An installation made without a register must start without one again, so one created by the
  // run is removed.
  if (p.register_exists) fs::copy_file(pristine_register, p.register_path, fs::copy_options::overwrite_existing);
  else fs::remove(p.register_path);
  // Writes the restored data out now, so that its write-back does not fall into the next timed
  // run.
  sync();
}

// Both programs are seen to have done the whole work.
std::string Verify(const Plan& p) {
  std::uint64_t msgs = 0, others = 0;
  for (const auto& e : fs::directory_iterator(p.out_dir)) {
    const std::string n = e.path().filename().string();
    // The comparison is case-sensitive, and a file named just .MSG counts among the others.
    if (n.size() > 4 && n.substr(n.size() - 4) == ".MSG") ++msgs;
    else ++others;
  }
  std::ostringstream why;
  if (msgs != p.exports) why << msgs << " stored messages, expected " << p.exports << "; ";
  if (others != 0) why << others << " other files left in the output directory; ";
  // An entry takes 4 bytes, and a missing register counts as empty.
  const std::uint64_t entries = fs::exists(p.register_path) ? fs::file_size(p.register_path) / 4 : 0;
  if (entries != p.register_entries + p.exports)
    why << "register of " << entries << " entries, expected " << p.register_entries + p.exports << "; ";
  // An empty string means that everything matched; otherwise it lists each mismatch found.
  return why.str();
}

Prepared PrepareNamed(const Options& o, const std::string& name, const sample::SampleOptions& so) {
  // The plan file and root are spelled out here just as in Prepare, so a change to the naming must
  // be made in both places.
  Prepared x{{name, so}, {}, {}, o.work + "/" + FileStem(name) + ".plan", o.work + "/" + FileStem(name)};
  x.plan = Prepare(o, x.w, x.pristine);
  std::cerr << "== " << name << ": " << x.plan.records << " records, " << x.plan.picks << " picks, " << x.plan.exports
            << " exports, register " << x.plan.register_entries << "\n";
  return x;
}

// The plan file stays behind even when the installation is removed.
void Discard(const Options& o, const Prepared& x) {
  if (o.keep) return;
  fs::remove_all(x.root);
  fs::remove(x.pristine);
}

// Makes empty files 1.MSG to count.MSG. O_EXCL turns a name already present into an error, so the
// output directory must have been restored first.
void Prefill(const Plan& p, int count) {
  for (int i = 1; i <= count; ++i) {
    const std::string name = p.out_dir + "/" + std::to_string(i) + ".MSG";
    const int fd = open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd == -1) throw std::runtime_error("cannot make " + name);
    close(fd);
  }
  sync();
}

std::string CheckOutput(const Plan& p, int prefill) {
  std::uint64_t msgs = 0, others = 0;
  for (const auto& e : fs::directory_iterator(p.out_dir)) {
    const std::string n = e.path().filename().string();
    (n.size() > 4 && n.substr(n.size() - 4) == ".MSG" ? msgs : others) += 1;
  }
  std::ostringstream why;
  // The prefilled files count as messages but have no register entries: 1,000 prefilled and 2,000
  // exports must give 3,000 files, yet only 2,000 new entries.
  if (msgs != p.exports + static_cast<std::uint64_t>(prefill))
    why << msgs << " stored messages, expected " << p.exports + static_cast<std::uint64_t>(prefill) << "; ";
  if (others != 0) why << others << " other files; ";
  const std::uint64_t entries = fs::exists(p.register_path) ? fs::file_size(p.register_path) / 4 : 0;
  if (entries != p.register_entries + p.exports) why << "register of " << entries << " entries; ";
  return why.str();
}

// Keeps the index empty for as long as the object lives. Two of these must not overlap on one
// workload, as the second would save the emptied index over the good copy.
EmptyIndex::EmptyIndex(const Options& o, const Prepared& x)
    : index_(x.plan.msgbase_dir + "/MSGFAST.BBS"), saved_(o.work + "/" + FileStem(x.w.name) + ".index") {
  fs::copy_file(index_, saved_, fs::copy_options::overwrite_existing);
  fs::resize_file(index_, 0);
}

// Uses the overloads that report through an error code, because an exception leaving a destructor
// would end the program.
EmptyIndex::~EmptyIndex() {
  std::error_code ignored;
  fs::copy_file(saved_, index_, fs::copy_options::overwrite_existing, ignored);
  fs::remove(saved_, ignored);
}

}  // namespace gleaner::bench
