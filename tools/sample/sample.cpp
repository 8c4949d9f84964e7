/*
 * Builds a small but complete message base in memory from a seed, then writes it out as a
 * DOS-style directory tree together with the command needed to run gleaner on it. GenerateSample
 * checks the options, lays out the boards and makes the messages one by one, appending headers and
 * texts to each Board and one index record per message to a shared list. Only after that loop does
 * it write files: BuildIndex needs the final message counts, and BuildRegister needs the checksums
 * of the new messages. Four separately numbered random streams feed the messages, the index noise,
 * the choice of registered messages and the register.
 */
#include "sample/sample.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <unordered_set>

#include "export/duplicate_register.h"
#include "ezycom/name_key.h"
#include "ezycom/records.h"
#include "fixture/ezy_fixture.h"
#include "sample/sample_content.h"
#include "support/cp437.h"
#include "support/le.h"

namespace gleaner::sample {

namespace {

namespace fs = std::filesystem;
using fixture::Bytes;

constexpr std::uint32_t kMaxMessagesPerBoard = 65535;  // message numbers are 16-bit
constexpr std::uint8_t kReceived = ezycom::message_header::kReceived;

// One board's two files while they are being filled. A message adds one header to headers and its
// text to texts, and count is the number of messages so far, which is also the number of the last
// one. last_subject means something only once count is above 0.
struct Board {
  std::uint16_t number = 0;
  std::uint8_t type = 0;
  std::string name, tag;
  bool accepted = false;
  Bytes headers, texts;
  std::uint32_t count = 0;
  std::string last_subject;
};

struct Echo {
  const char* tag;
  const char* name;
};
// MakeBoard walks this table in order and starts again at its end, so a new row changes the name
// and tag of later boards.
constexpr Echo kEchoes[] = {
    {"FIDO.GER", "Fido: Allgemein"}, {"FIDO.SYSOP.GER", "Fido: Sysops"}, {"MODEM.GER", "Modems"},
    {"PC.DOS.GER", "DOS-Fragen"},    {"PASCAL.GER", "Pascal"},           {"OS2.GER", "OS/2"},
    {"AMIGA.GER", "Amiga"},          {"NODELIST.GER", "Nodelisten"},     {"BIKER.GER", "Motorrad"},
    {"KOCHEN.GER", "Rezepte"},       {"HAMRADIO.GER", "Amateurfunk"},    {"ZNETZ.GATEWAY", "Gateway"},
};

// Boards 1 to 3 are the three accepted kinds besides echomail, board 4 and
// every board ending in 50 a kind gleaner refuses; the rest are echoes.
Board MakeBoard(std::uint16_t n) {
  Board b;
  b.number = n;
  if (n == 1) {
    b.type = ezycom::area_type::kNetmail, b.name = "Netmail", b.tag = "NETMAIL";
  } else if (n == 2) {
    b.type = ezycom::area_type::kLocal, b.name = "Lokale Nachrichten", b.tag = "";
  } else if (n == 3) {
    b.type = ezycom::area_type::kKindA, b.name = "Interne Mitteilungen", b.tag = "INTERN";
  } else if (n == 4) {
    b.type = 3, b.name = "Dateibeschreibungen", b.tag = "FILES.NEU";
  } else if (n % 100 == 50) {
    b.type = 4, b.name = "Archiv " + std::to_string(n), b.tag = "ARCHIV." + std::to_string(n);
  } else {
    // The branches above have taken 1 to 4, so n - 5u cannot wrap below zero. Board 5 gets the
    // first row; board 17 gives 12 % 12 = 0 and gets that row again, with the tag FIDO.GER.17 so
    // that tags stay distinct.
    const std::size_t k = (n - 5u) % std::size(kEchoes);
    b.type = ezycom::area_type::kEchomail;
    b.name = kEchoes[k].name;
    b.tag = kEchoes[k].tag;
    if (n - 5u >= std::size(kEchoes)) b.tag += "." + std::to_string(n);
  }
  b.accepted = b.type == ezycom::area_type::kLocal || b.type == ezycom::area_type::kNetmail ||
               b.type == ezycom::area_type::kEchomail || b.type == ezycom::area_type::kKindA;
  return b;
}

const fido::Address kHost{2, 240, 5, 0};
const fido::Address kHostOtherNet{21, 100, 3, 0};
// The last sender is in zone 21, which makes GenerateSample address its mail to kHostOtherNet; the
// others write to kHost.
const std::vector<fido::Address> kSenders = {
    {2, 241, 7, 0}, {2, 2426, 1220, 3}, {2, 2410, 305, 0}, {2, 246, 1103, 0}, {2, 240, 12, 0}, {21, 100, 9, 0},
};

// Throws at the first rule broken, before anything is made. The later code leans on these limits:
// at least one board and one name to draw from, and a drive that is a letter. A share that is not
// a number fails its comparison and is refused too.
void Validate(const SampleOptions& o) {
  auto require = [](bool ok, const std::string& what) {
    if (!ok) throw std::invalid_argument(what);
  };
  require(o.boards >= 1 && o.boards <= ezycom::kHighestBoard, "boards must be 1 to 1536");
  require(o.messages >= 0, "messages must not be negative");
  require(o.share_for_names >= 0 && o.share_for_names <= 1, "the share for the names must be 0 to 1");
  require(o.received_share >= 0 && o.received_share <= 1, "the received share must be 0 to 1");
  require(!o.names.empty() && o.names.size() <= 10, "one to ten search names");
  require(o.register_entries >= 0 && o.registered_picks >= 0 && o.index_only_noise >= 0, "counts must not be negative");
  require((o.drive_letter >= 'A' && o.drive_letter <= 'Z') || (o.drive_letter >= 'a' && o.drive_letter <= 'z'),
          "the drive must be a letter");
  std::unordered_set<std::uint32_t> keys;
  for (const std::string& n : o.names) {
    require(!n.empty(), "a search name is empty");
    // Two names with one key would make every message for them a double pick.
    require(keys.insert(ezycom::NameKey(n)).second, "two search names have the same name key");
  }
}

// The board for the next message, or the next one with room after it.
Board& ChooseBoard(std::vector<Board>& boards, const std::vector<std::size_t>& candidates, std::size_t first) {
  // Tries each candidate once, starting at first and wrapping round at the end. With three
  // candidates and first = 2 the order is 2, 0, 1. An empty list skips the loop and throws.
  for (std::size_t k = 0; k < candidates.size(); ++k) {
    Board& b = boards[candidates[(first + k) % candidates.size()]];
    if (b.count < kMaxMessagesPerBoard) return b;
  }
  throw std::invalid_argument("more messages than the boards can number");
}

std::string HostPath(const std::string& base, std::string dos_relative) {
  std::replace(dos_relative.begin(), dos_relative.end(), '\\', '/');
  return base + "/" + dos_relative;
}

void PutRecord(Bytes& out, const fixture::FastRecord& r) {
  const auto rec = fixture::EncodeFastIndexRecord(r);
  out.insert(out.end(), rec.begin(), rec.end());
}

// Real records in the order their messages came in, with the noise records
// spread evenly among them.
Bytes BuildIndex(const std::vector<fixture::FastRecord>& real, const std::vector<Board>& boards, int noise,
                 const std::unordered_set<std::uint32_t>& search_keys, Prng rng) {
  Bytes index;
  const std::size_t total = real.size() + static_cast<std::size_t>(noise);
  index.reserve(total * ezycom::fast_index::kSize);
  std::size_t next_real = 0;
  std::size_t noise_left = static_cast<std::size_t>(noise);
  for (std::size_t k = 0; k < total; ++k) {
    // Noise is taken with the chance noise_left in total - k, which uses up both kinds exactly.
    // With 3 real records and 1 noise, the first draw is from 0 to 3 and only 0 gives noise. Once
    // either kind runs out the test can only choose the other, so next_real stays within real.
    if (rng.Below(total - k) >= noise_left) {
      PutRecord(index, real[next_real++]);
      continue;
    }
    --noise_left;
    std::uint32_t key;
    // A noise key equal to a search name's key would point that name at a message that was never
    // made for it, so such keys are drawn again, as is 0.
    do key = static_cast<std::uint32_t>(rng.Next());
    while (key == 0 || search_keys.count(key) != 0);
    // With 17 messages on the board the number is drawn from 18 up. A full board has no number
    // left past its end, so there any number serves, and the key alone keeps the record away from
    // the search names.
    const Board& b = boards[rng.Below(boards.size())];
    // A number past the board's last message: gleaner never opens it.
    const auto message = static_cast<std::uint16_t>(
        b.count < kMaxMessagesPerBoard ? rng.Between(b.count + 1, kMaxMessagesPerBoard) : rng.Between(1, 65535));
    PutRecord(index, {key, b.number, message});
  }
  return index;
}

// Entries of long-gone messages with the chosen new ones spread among them.
Bytes BuildRegister(int random_entries, std::vector<std::uint32_t> chosen,
                    const std::unordered_set<std::uint32_t>& new_sums, Prng rng) {
  const std::size_t total = static_cast<std::size_t>(random_entries) + chosen.size();
  Bytes out(total * 4);
  std::size_t chosen_left = chosen.size();
  for (std::size_t k = 0; k < total; ++k) {
    std::uint32_t v;
    // The same draw without replacement as in BuildIndex: exactly chosen.size() of the total slots
    // take a chosen checksum, and the rest take random values.
    if (rng.Below(total - k) < chosen_left) {
      // The index uses chosen_left before it is lowered, so three chosen sums are taken as 0, 1,
      // 2, in their given order.
      v = chosen[chosen.size() - chosen_left--];
    } else {
      // A random value equal to a new message's checksum would register that message by accident
      // and make expected_exports too high.
      do v = static_cast<std::uint32_t>(rng.Next());
      while (new_sums.count(v) != 0);
    }
    le::PutU32(out, 4 * k, v);
  }
  return out;
}

std::string UtfParameter(const std::string& cp437_name) {
  std::string p = cp437::ToUtf8Text(cp437_name);
  std::replace(p.begin(), p.end(), ' ', '_');
  return p;
}

}  // namespace

SampleLayout GenerateSample(const std::string& root_in, const SampleOptions& o) {
  Validate(o);
  // Clearing bit 0x20 turns a lower-case letter into its capital, 'e' (0x65) into 'E' (0x45). This
  // holds only for letters, which Validate has made sure of.
  const std::string drive(1, static_cast<char>(o.drive_letter & ~0x20));
  SampleLayout L;
  // The path is made absolute because the suggested command changes directory first. Normalising
  // can leave a slash at the end; it is cut off so that the paths below join with a single one,
  // while a bare "/" stays.
  L.root = fs::absolute(fs::path(root_in)).lexically_normal().string();
  while (L.root.size() > 1 && L.root.back() == '/') L.root.pop_back();
  L.system_dir = L.root + "/EZY";
  L.msgbase_dir = L.system_dir + "/MSGBASE";
  L.out_dir = L.root + "/OUT";
  L.names = o.names;
  L.env = {{"EZY", drive + ":\\EZY"}, {"GLEANER_DRIVE_" + drive, L.root}};

  std::vector<Board> boards;
  // Positions in boards, not pointers, since push_back may move the elements. accepted is never
  // empty: board 1 is netmail and there is at least one board.
  std::vector<std::size_t> all, accepted;
  for (int n = 1; n <= o.boards; ++n) {
    boards.push_back(MakeBoard(static_cast<std::uint16_t>(n)));
    all.push_back(boards.size() - 1);
    if (boards.back().accepted) accepted.push_back(boards.size() - 1);
  }
  std::unordered_set<std::uint32_t> search_keys;
  for (const std::string& n : o.names) search_keys.insert(ezycom::NameKey(n));
  // Readers are compared with the search names by key, not by spelling, so no message meant for
  // others lands in the index under a search name's key. "All" can receive but does not write.
  std::vector<std::string> others, senders;
  for (const std::string& n : OtherNames()) {
    if (search_keys.count(ezycom::NameKey(n)) != 0) continue;
    others.push_back(n);
    if (n != "All") senders.push_back(n);
  }
  // Search names that take up the whole list of readers leave numbered ones.
  for (int k = 1; others.size() < 2; ++k) {
    const std::string n = "Leser " + std::to_string(k);
    if (search_keys.count(ezycom::NameKey(n)) != 0) continue;
    others.push_back(n);
    senders.push_back(n);
  }

  // Each draw from this stream shifts all later ones, so adding, removing or reordering a draw in
  // the loop changes the rest of the sample. Noise and register use other streams, so their counts
  // leave the messages untouched.
  Prng rng = Stream(o.seed, 1);
  SampleStats& s = L.stats;
  s.boards = o.boards;
  s.messages = o.messages;
  const int picks = std::clamp(static_cast<int>(std::llround(o.share_for_names * o.messages)), 0, o.messages);
  int picks_left = picks;
  // Two years of traffic, however many messages.
  const std::uint64_t step = std::max<std::uint64_t>(1, 2ull * 365 * 86400 / std::max(1, o.messages));
  std::uint64_t clock = 0;
  std::vector<fixture::FastRecord> real;
  real.reserve(static_cast<std::size_t>(o.messages));
  std::vector<std::uint32_t> new_pick_sums;
  std::unordered_set<std::uint32_t> new_sums;

  for (int i = 0; i < o.messages; ++i) {
    // Chance of picks_left in the messages still to come, so exactly picks of them are chosen.
    // With 200 messages and a share of 0.3 that is 60, and the first test is 60 in 200.
    const bool pick = rng.Below(static_cast<std::uint64_t>(o.messages - i)) < static_cast<std::uint64_t>(picks_left);
    if (pick) --picks_left;
    // Messages for the search names go only to accepted boards, and three in ten start at the
    // first of these, board 1. With 12 boards, 11 are accepted and board 1 gets about 0.3 + 0.7 /
    // 11, or 36 percent of them. The reference stays valid because boards no longer grows.
    Board& b = pick ? (rng.Chance(0.3) ? ChooseBoard(boards, accepted, 0)
                                       : ChooseBoard(boards, accepted, rng.Below(accepted.size())))
                    : ChooseBoard(boards, all, rng.Below(all.size()));

    fixture::MessageSpec m;
    if (pick) {
      const std::string& name = rng.Pick(o.names);
      m.to = NameVariant(rng, name);
      // A variant whose key differs would not be found under the search name, though it is counted
      // as a pick, so the plain name is used instead.
      if (ezycom::NameKey(m.to) != ezycom::NameKey(name)) m.to = name;
    } else {
      m.to = rng.Pick(others);
    }
    // Search names also turn up as senders of other people's messages. The index key comes from
    // m.to, so these do not count as picks.
    m.from = (!pick && rng.Chance(0.2)) ? rng.Pick(o.names) : rng.Pick(senders);
    // The count is tested first, because an empty board has neither a subject to answer nor a
    // message to link to. A subject that already begins with "Re: " is kept, so the prefix does
    // not pile up.
    const bool reply = b.count > 0 && rng.Chance(0.35);
    if (reply) {
      m.subject = b.last_subject.rfind("Re: ", 0) == 0 ? b.last_subject : "Re: " + b.last_subject;
      m.reply_link = static_cast<std::uint32_t>(rng.Between(1, b.count));
    } else {
      m.subject = FreshSubject(rng);
    }
    m.attr = rng.Chance(o.received_share) ? kReceived : 0;
    m.written_at = DosDateTimeAfter1996(clock);
    // Gaps run from 1 to twice step and so average about step. For 200 messages step is 63072000 /
    // 200 = 315360 seconds.
    clock += rng.Between(1, 2 * step);
    if (b.type == ezycom::area_type::kLocal) {
      m.orig = m.dest = kHost;
    } else {
      m.orig = rng.Pick(kSenders);
      m.dest = m.orig.zone == kHostOtherNet.zone ? kHostOtherNet : kHost;
      if (b.type == ezycom::area_type::kNetmail && rng.Chance(0.3)) m.dest.point = 1;
    }

    TextPlan plan;
    plan.to = m.to;
    plan.from = m.from;
    plan.orig = m.orig;
    plan.echomail = b.type == ezycom::area_type::kEchomail;
    plan.reply = reply;
    plan.short_only = !pick && o.fast_large;
    plan.final_nul = rng.Chance(0.2);
    plan.msgid = static_cast<std::uint32_t>(rng.Next());
    if (plan.echomail) plan.origin_line = OriginLine(rng, m.orig);
    m.text = MessageText(rng, plan);

    // Taken before the text is appended, so it is where this text will begin in the board's text
    // file: 0 for the first message, 300 for the second if the first had 300 bytes.
    const auto offset = static_cast<std::int32_t>(b.texts.size());
    const auto length = static_cast<std::int32_t>(m.text.size());
    auto header = fixture::EncodeMessageHeader(m, offset, length);
    const bool received = (m.attr & kReceived) != 0;
    if (pick && !received) {
      // Two new messages with one checksum would make the second a DUPE;
      // the reply-link bytes are the ones nothing else reads.
      std::uint32_t sum = exporting::HeaderChecksum(header);
      while (!new_sums.insert(sum).second) {
        // Adding 0x10000 leaves the low 16 bits, which hold the linked message number, as they
        // were: 7 becomes 0x10007. The header must be encoded again before its checksum is taken.
        m.reply_link += 0x10000;
        header = fixture::EncodeMessageHeader(m, offset, length);
        sum = exporting::HeaderChecksum(header);
      }
      // Kept in a vector beside the set because the shuffle below needs a fixed order, which an
      // unordered_set does not promise.
      new_pick_sums.push_back(sum);
    }
    if (pick) ++s.picks;
    if (pick && received) ++s.received_picks;
    b.headers.insert(b.headers.end(), header.begin(), header.end());
    b.texts.insert(b.texts.end(), m.text.begin(), m.text.end());
    ++b.count;
    b.last_subject = m.subject;
    // count has already been raised, so message numbers start at 1. The key is that of the name as
    // stored in the header.
    real.push_back({ezycom::NameKey(m.to), b.number, static_cast<std::uint16_t>(b.count)});
  }

  // Nothing touches the disk before this point, so running out of room on the boards leaves no
  // half-written sample behind.
  fs::create_directories(L.msgbase_dir);
  fs::create_directories(L.out_dir);
  fixture::WriteFile(L.system_dir + "/CONFIG.EZY", fixture::EncodeConfigRecord(drive + ":\\EZY\\MSGBASE\\"));
  // Rounded up to a full hundred and capped at the highest board: 12 gives 100, and 1501 gives
  // 1536 instead of 1600.
  const auto max_areas = static_cast<std::uint16_t>(std::min(ezycom::kHighestBoard, (o.boards + 99) / 100 * 100));
  fixture::WriteFile(L.system_dir + "/CONSTANT.EZY", fixture::EncodeConstantRecord("1.48b0", max_areas));
  Bytes areas;
  areas.reserve(boards.size() * ezycom::area_record::kSize);
  // The board number is not passed to the encoder, so a record's place in the file has to follow
  // the board order.
  for (const Board& b : boards) {
    const Bytes r = fixture::EncodeAreaRecord(b.name, b.tag, b.type);
    areas.insert(areas.end(), r.begin(), r.end());
  }
  fixture::WriteFile(L.system_dir + "/MESSAGES.EZY", areas);
  for (Board& b : boards) {
    fixture::WriteFile(HostPath(L.msgbase_dir, fixture::BoardFileRelative(b.number, 'H')), b.headers);
    fixture::WriteFile(HostPath(L.msgbase_dir, fixture::BoardFileRelative(b.number, 'T')), b.texts);
    // Swapping with an empty buffer gives the memory back, which clear() would not promise. count
    // stays, since BuildIndex still needs it.
    Bytes().swap(b.headers);
    Bytes().swap(b.texts);
  }
  s.index_records = o.messages + o.index_only_noise;
  fixture::WriteFile(L.msgbase_dir + "/MSGFAST.BBS",
                     BuildIndex(real, boards, o.index_only_noise, search_keys, Stream(o.seed, 2)));

  // Which new messages were registered already: a partial shuffle.
  Prng pick_rng = Stream(o.seed, 3);
  const std::size_t registered = std::min(new_pick_sums.size(), static_cast<std::size_t>(o.registered_picks));
  // Each step swaps in an element from k onwards, so the first registered places end up holding
  // distinct random picks without shuffling the rest.
  for (std::size_t k = 0; k < registered; ++k)
    std::swap(new_pick_sums[k], new_pick_sums[k + pick_rng.Below(new_pick_sums.size() - k)]);
  std::vector<std::uint32_t> chosen(new_pick_sums.begin(),
                                    new_pick_sums.begin() + static_cast<std::ptrdiff_t>(registered));
  s.registered_picks = static_cast<int>(registered);
  s.register_entries = o.register_entries + s.registered_picks;
  if (s.register_entries > 0)
    fixture::WriteFile(L.system_dir + "/GLEANER.DUP",
                       BuildRegister(o.register_entries, chosen, new_sums, Stream(o.seed, 4)));
  // Registered messages were drawn only from those not yet received, so nothing is subtracted
  // twice: 60 picks with 9 received and 5 registered leave 46.
  s.expected_exports = s.picks - s.received_picks - s.registered_picks;

  L.cwd = o.control_file && !o.control_file_dir.empty()
              ? fs::absolute(fs::path(o.control_file_dir)).lexically_normal().string()
              : L.root;
  if (o.control_file) {
    fixture::ControlFileSpec c;
    c.output_path = drive + ":\\OUT\\";
    c.board_list = "1-1536";
    // Validate's limit of ten names is what bounds this index.
    for (std::size_t i = 0; i < o.names.size(); ++i) c.names[i] = o.names[i];
    // The host's own address in each network: what the stored messages go to.
    c.addresses = {kHost, kHostOtherNet};
    c.zone_net = {{kHost.zone, 0xFFFF, 0}, {kHostOtherNet.zone, 0xFFFF, 1}, {0, 0, 0}};
    fixture::WriteFile(L.cwd + "/SETUP.VX", fixture::EncodeControlFile(c));
  } else {
    L.args = {L.out_dir, "1-1536"};
    for (const std::string& n : o.names) L.args.push_back(UtfParameter(n));
  }
  return L;
}

std::string SuggestedCommand(const SampleLayout& layout, const std::string& gleaner) {
  auto quote = [](const std::string& s) {
    // An empty string must be quoted or the argument would vanish. Bytes from 0x80 up belong to
    // UTF-8 letters and need no quotes, while the backslash in E:\EZY does.
    const bool plain = !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
      const auto b = static_cast<unsigned char>(c);
      return b >= 0x80 || std::isalnum(b) || std::string_view("_./:,+-=@%").find(c) != std::string_view::npos;
    });
    if (plain) return s;
    std::string q = "'";
    // Inside single quotes the shell has no escape, so a quote closes the string, adds an escaped
    // quote and opens it again: O'Neil becomes 'O'\''Neil'.
    for (char c : s) q += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return q + "'";
  };
  std::string cmd = "cd " + quote(layout.cwd) + " &&";
  for (const auto& [k, v] : layout.env) cmd += " " + k + "=" + quote(v);
  cmd += " " + quote(gleaner);
  for (const std::string& a : layout.args) cmd += " " + quote(a);
  return cmd;
}

}  // namespace gleaner::sample
