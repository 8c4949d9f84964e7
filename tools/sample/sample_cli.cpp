/*
 * Turns command-line arguments into either a new sample or one extra message in an existing
 * message base. RunSampleCli hands over to AddMessage when the first argument is --add-message;
 * otherwise it fills a SampleOptions, checks the target directory, calls GenerateSample and prints
 * the statistics and the commands to run next. Names and texts arrive as UTF-8, are converted to
 * CP437 for the files and back to UTF-8 for printing. Both paths return 0 for success, 2 for bad
 * arguments, with the usage text, and 1 when the work itself fails.
 */
#include "sample/sample_cli.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <stdexcept>

#include "fixture/ezy_fixture.h"
#include "sample/sample.h"
#include "support/cp437.h"

namespace gleaner::sample {

namespace {

namespace fs = std::filesystem;

// The defaults quoted here are set in SampleOptions and have to be changed in both places. The
// umlaut is spelled as UTF-8 bytes here, but as a CP437 byte there.
constexpr const char* kUsage =
    "usage: gleaner-sample DIR [options]\n"
    "Writes a sample EzyCom installation below DIR (an empty or new directory)\n"
    "and prints how to run gleaner on it.\n"
    "  --seed N              the same seed gives the same files (default 1)\n"
    "  --boards N            boards 1 to N, N up to 1536 (default 12)\n"
    "  --messages N          messages in the boards (default 200)\n"
    "  --share F             share of them addressed to the names (default 0.3)\n"
    "  --received F          share already received (default 0.15)\n"
    "  --register N          GLEANER.DUP entries of long-gone messages\n"
    "  --registered-picks N  new messages for the names already in GLEANER.DUP\n"
    "  --noise N             index records of other names without a message\n"
    "  --fast-large          one-line texts for the other names (big bases)\n"
    "  --control-file        write SETUP.VX into DIR; gleaner then needs no parameters\n"
    "  --names \"A,B\"         search names, up to ten (default \"Sysop,Anke D\xC3\xBCrr\")\n"
    "  --drive L             the DOS drive letter of DIR (default E)\n"
    "\n"
    "usage: gleaner-sample --add-message MSGBASE --board N --to NAME --text TEXT\n"
    "                      [--from NAME] [--subject TEXT]\n"
    "Adds one new message to an existing message base, as EzyCom stores one:\n"
    "MSGBASE is the Linux directory of its MSGFAST.BBS (the AREA* folders below it).\n"
    "Use it to try a set-up end to end, or to see a watcher pick a message up.\n";

// Declared ahead because AddMessage uses it before its definition.
std::optional<long long> Integer(const std::string& s, long long lo, long long hi);

// --add-message: one message for `to` on `board`, appended to the base.
int AddMessage(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
  auto bad = [&err](const std::string& why) {
    err << "gleaner-sample: " << why << "\n" << kUsage;
    return 2;
  };
  std::string msgbase, board_text, to, from = "gleaner-sample", subject = "Test message", text;
  // Every option here takes a value, so arguments are read in pairs, --add-message with its
  // MSGBASE being the first. An option given twice keeps its last value.
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (i + 1 >= args.size()) return bad(a + " needs a value");
    const std::string& v = args[++i];
    if (a == "--add-message") msgbase = v;
    else if (a == "--board") board_text = v;
    else if (a == "--to") to = v;
    else if (a == "--from") from = v;
    else if (a == "--subject") subject = v;
    else if (a == "--text") text = v;
    else return bad("unknown option " + a + " with --add-message");
  }
  // A missing --board leaves the text empty, which Integer refuses just like a number out of
  // range, so one test below covers both.
  const std::optional<long long> board = Integer(board_text, 1, 1536);
  if (msgbase.empty() || !board || to.empty() || text.empty())
    return bad("--add-message needs MSGBASE, --board 1 to 1536, --to and --text");
  const auto to_cp437 = cp437::FromUtf8(to), from_cp437 = cp437::FromUtf8(from),
             subject_cp437 = cp437::FromUtf8(subject), text_cp437 = cp437::FromUtf8(text);
  if (!to_cp437 || !from_cp437 || !subject_cp437 || !text_cp437)
    return bad("a text holds a character CP437 cannot write");
  fixture::MessageSpec m;
  m.to = *to_cp437;
  m.from = *from_cp437;
  m.subject = *subject_cp437;
  // EzyCom's line ends are CR.
  for (char c : *text_cp437) m.text += c == '\n' ? '\r' : c;
  if (m.text.back() != '\r') m.text += '\r';
  try {
    const std::uint16_t number = fixture::AppendMessage(msgbase, static_cast<std::uint16_t>(*board), m);
    out << "Message " << number << " on board " << *board << " to " << to << " added to " << msgbase << "\n";
  } catch (const std::exception& e) {
    err << "gleaner-sample: " << e.what() << "\n";
    return 1;
  }
  return 0;
}

// Accepts a whole decimal number from lo to hi and nothing after it: "12" passes, "12x" and "" do
// not. errno is cleared first because strtoll sets it on overflow but does not reset it on
// success.
std::optional<long long> Integer(const std::string& s, long long lo, long long hi) {
  if (s.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < lo || v > hi) return std::nullopt;
  return v;
}

std::optional<double> Fraction(const std::string& s) {
  if (s.empty()) return std::nullopt;
  char* end = nullptr;
  const double v = std::strtod(s.c_str(), &end);
  // Written as a negated range so that "nan", which strtod accepts, is refused as well. Overflow
  // gives infinity and fails the same test.
  if (*end != '\0' || !(v >= 0 && v <= 1)) return std::nullopt;
  return v;
}

std::optional<std::vector<std::string>> Names(const std::string& list) {
  std::vector<std::string> names;
  std::size_t pos = 0;
  // The <= lets a comma at the end produce one more, empty piece, so "A," is refused instead of
  // passing as one name. For "A,B" pos goes 0, 2, 4 and the loop ends. An empty list is refused in
  // the same way.
  while (pos <= list.size()) {
    std::size_t end = list.find(',', pos);
    if (end == std::string::npos) end = list.size();
    auto name = cp437::FromUtf8(list.substr(pos, end - pos));
    if (!name || name->empty()) return std::nullopt;
    names.push_back(*name);
    pos = end + 1;
  }
  return names;
}

std::string Join(const std::vector<std::string>& cp437_names) {
  std::string s;
  for (const std::string& n : cp437_names) s += (s.empty() ? "" : ", ") + cp437::ToUtf8Text(n);
  return s;
}

}  // namespace

// Looks for gleaner in the directory of the running program, found through Linux's /proc/self/exe.
// If the link cannot be read or no such file lies there, the bare name is returned and the shell
// searches its PATH. The error_code overloads keep both checks from throwing.
std::string GleanerBeside() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return "gleaner";
  const fs::path beside = self.parent_path() / "gleaner";
  return fs::is_regular_file(beside, ec) ? beside.string() : "gleaner";
}

int RunSampleCli(const std::vector<std::string>& args, std::ostream& out, std::ostream& err,
                 const std::string& gleaner) {
  // Only recognised as the first argument; further on it is an unknown option.
  if (!args.empty() && args.front() == "--add-message") return AddMessage(args, out, err);
  SampleOptions o;
  std::string dir;
  auto bad = [&err](const std::string& why) {
    err << "gleaner-sample: " << why << "\n" << kUsage;
    return 2;
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out << kUsage;
      return 0;
    }
    if (a == "--control-file") {
      o.control_file = true;
      continue;
    }
    if (a == "--fast-large") {
      o.fast_large = true;
      continue;
    }
    // Flags without a value have been dealt with by now, so whatever does not start with "--" must
    // be the directory, and only one is allowed.
    if (a.rfind("--", 0) != 0) {
      if (!dir.empty()) return bad("more than one directory");
      dir = a;
      continue;
    }
    static const std::vector<std::string> kValued = {"--seed",     "--boards",   "--messages",         "--share",
                                                     "--received", "--register", "--registered-picks", "--noise",
                                                     "--names",    "--drive"};
    // Checked before the value is fetched, so a mistyped option at the end is reported as unknown
    // and not as lacking a value. A new option with a value needs an entry in this list and a
    // branch below.
    if (std::find(kValued.begin(), kValued.end(), a) == kValued.end()) return bad("unknown option " + a);
    if (i + 1 >= args.size()) return bad(a + " needs a value");
    const std::string& v = args[++i];
    // Low enough that the sums GenerateSample makes, such as messages plus noise, still fit a
    // 32-bit int: at most 200000000.
    constexpr long long kCountMax = 100'000'000;
    std::optional<long long> n;
    std::optional<double> f;
    if (a == "--seed") {
      errno = 0;
      char* end = nullptr;
      o.seed = std::strtoull(v.c_str(), &end, 10);
      // strtoull takes a minus sign and wraps, turning -1 into the largest seed, so a leading
      // minus is refused here. o.seed is already set by then, but the early return means it is not
      // used.
      if (v.empty() || v[0] == '-' || errno != 0 || *end != '\0') return bad("bad seed " + v);
    } else if (a == "--boards") {
      if (!(n = Integer(v, 1, 1536))) return bad("boards must be 1 to 1536");
      o.boards = static_cast<int>(*n);
    } else if (a == "--messages" || a == "--register" || a == "--registered-picks" || a == "--noise") {
      if (!(n = Integer(v, 0, kCountMax))) return bad(a + " must be a count up to 100000000");
      int& target = a == "--messages"           ? o.messages
                    : a == "--register"         ? o.register_entries
                    : a == "--registered-picks" ? o.registered_picks
                                                : o.index_only_noise;
      target = static_cast<int>(*n);
    } else if (a == "--share" || a == "--received") {
      if (!(f = Fraction(v))) return bad(a + " must be a number from 0 to 1");
      (a == "--share" ? o.share_for_names : o.received_share) = *f;
    } else if (a == "--names") {
      auto names = Names(v);
      // Two names with the same key pass here; GenerateSample refuses them, and that ends in the
      // same usage error.
      if (!names || names->size() > 10) return bad("--names takes one to ten names, separated by commas");
      o.names = *names;
    } else if (a == "--drive") {
      // The cast matters because isalpha is undefined for negative char values. Either case will
      // do, as GenerateSample makes the letter a capital.
      if (v.size() != 1 || !std::isalpha(static_cast<unsigned char>(v[0]))) return bad("--drive takes one letter");
      o.drive_letter = v[0];
    } else {
      return bad("unknown option " + a);
    }
  }
  if (dir.empty()) return bad("no directory given");
  std::error_code ec;
  // A directory that does not exist yet is fine. If its contents cannot be read, is_empty reports
  // false, and it is treated as not empty.
  if (fs::exists(dir, ec) && !fs::is_empty(dir, ec))
    return bad(dir + " is not empty; the sample would mix with what is there");

  SampleLayout layout;
  try {
    layout = GenerateSample(dir, o);
  } catch (const std::invalid_argument& e) {
    return bad(e.what());
  } catch (const std::exception& e) {
    err << "gleaner-sample: " << e.what() << "\n";
    return 1;
  }
  const SampleStats& s = layout.stats;
  out << "Sample EzyCom installation in " << layout.root << " (seed " << o.seed << ")\n"
      << "  " << s.boards << " boards, " << s.messages << " messages, " << s.index_records << " index records ("
      << s.index_records - s.messages << " without a message)\n"
      << "  search names: " << Join(layout.names) << "\n"
      << "  " << s.picks << " messages for them: " << s.received_picks << " received, " << s.registered_picks
      << " registered already\n"
      << "  GLEANER.DUP: " << s.register_entries << " entries\n"
      << "  a first run exports " << s.expected_exports << " messages into " << layout.out_dir
      << ", a second run none\n"
      << "Environment:\n";
  for (const auto& [k, v] : layout.env) out << "  " << k << "=" << v << "\n";
  // The suggested message goes to board 1 because every sample has it and gleaner accepts its
  // kind. When gleaner was given with a path, gleaner-sample is named in the same directory;
  // otherwise both are left to the shell's search.
  out << "Run:\n  " << SuggestedCommand(layout, gleaner) << "\n"
      << "Add a message for " << cp437::ToUtf8Text(layout.names.front()) << " (and run again):\n  "
      << (gleaner == "gleaner" ? std::string("gleaner-sample")
                               : (fs::path(gleaner).parent_path() / "gleaner-sample").string())
      << " --add-message " << layout.msgbase_dir << " --board 1 --to '" << cp437::ToUtf8Text(layout.names.front())
      << "' --text 'Hello'\n";
  return 0;
}

}  // namespace gleaner::sample
