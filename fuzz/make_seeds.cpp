// Writes the seed corpus of every fuzz target, built from the fixture's
// record encoders:  fuzz_make_seeds <corpus-dir>  (fuzz/corpus in the tree).
// Each seed is a small valid or nearly valid input, so that fuzzing starts
// from the shapes the program really reads.
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "export/duplicate_register.h"
#include "ezycom/name_key.h"
#include "ezycom/records.h"
#include "fixture/ezy_fixture.h"
#include "fuzz_support.h"
#include "inputs.h"
#include "support/le.h"

using namespace gleaner;
namespace fx = gleaner::fixture;

namespace {

std::string Text(const std::vector<std::uint8_t>& b) { return std::string(b.begin(), b.end()); }
template <std::size_t N>
std::string Text(const std::array<std::uint8_t, N>& b) {
  return std::string(b.begin(), b.end());
}

// Low byte first, the order Options::Get reads: Le(1536, 2) gives the bytes 00 06. Bits above the
// width are dropped, and width may be at most 4.
std::string Le(std::uint32_t v, int width) {
  std::string s;
  for (int i = 0; i < width; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return s;
}

class SeedWriter {
 public:
  explicit SeedWriter(std::filesystem::path root) : root_(std::move(root)) {}
  void Write(const std::string& target, const std::string& name, const std::string& bytes) {
    std::filesystem::create_directories(root_ / target);
    // Binary mode keeps line feeds and zero bytes as they are. A seed of the same name is
    // replaced, and the temporary stream closes at the end of the statement.
    std::ofstream(root_ / target / name, std::ios::binary) << bytes;
    ++count_;
  }
  // Part order is the target's enum order in inputs.h. A separator inside a part would split it in
  // two and shift the parts after it, so that is reported, though the seed is still written.
  void Parts(const std::string& target, const std::string& name, const std::vector<std::string>& parts) {
    for (const std::string& p : parts)
      if (p.find(fuzz::kPartSeparator) != std::string::npos)
        std::cerr << target << "/" << name << ": separator inside a part\n";
    Write(target, name, fuzz::JoinParts(parts));
  }
  int Count() const { return count_; }

 private:
  std::filesystem::path root_;
  int count_ = 0;
};

fx::MessageSpec Message(std::string to, std::string from, std::string subject, std::string text) {
  fx::MessageSpec m;
  m.to = std::move(to);
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.text = std::move(text);
  return m;
}

// Header and text files of `messages`, texts one after the other.
struct BoardFiles {
  // The records repeat the headers as arrays, so that a seed can take the checksum of a single
  // one.
  std::string headers, texts;
  std::vector<ezycom::MessageHeader> records;
};
BoardFiles Board(const std::vector<fx::MessageSpec>& messages) {
  BoardFiles b;
  for (const fx::MessageSpec& m : messages) {
    // Taken before the text is appended, so it is where this text starts: after a first text of 18
    // bytes the second message has offset 18.
    const auto offset = static_cast<std::int32_t>(b.texts.size());
    b.texts += m.text;
    // A message may state its own offset or length. The text is appended in full either way, so a
    // false value disagrees with the file but does not move the later texts.
    const auto h = fx::EncodeMessageHeader(m, m.text_offset.value_or(offset),
                                           m.text_length.value_or(static_cast<std::int32_t>(m.text.size())));
    b.records.push_back(h);
    b.headers += Text(h);
  }
  return b;
}

std::string Index(const std::vector<fx::FastRecord>& records) {
  std::string s;
  for (const fx::FastRecord& r : records) s += Text(fx::EncodeFastIndexRecord(r));
  return s;
}

void SimpleTargets(SeedWriter& w) {
  int i = 0;
  for (const char* list : {"12-20;23;59;80-230;950-1536", ";;5;;", "0-10;10-5000;20-10", "5--9;-5-9;5-;-5;3-4-5",
                           "$10;65537; 7;7 ;x-5;5-x", "1-5 ", "D:\\OUT"})
    w.Write("board_list", "list" + std::to_string(++i), list);
  i = 0;
  // Both sides of the signed 32-bit limits. ReferenceNumber reads "$FFFFFFFF" as -1 and "-$1f" as
  // -31, refuses "12 " and "$", and accepts the twenty-digit text as 42 because leading zeros do
  // not count towards its length limit.
  for (const char* n : {"0", "-2147483648", "2147483647", "2147483648", "$FFFFFFFF", "-$1f", "  +12", "12 ", "$",
                        "00000000000000000042"})
    w.Write("number_text", "number" + std::to_string(++i), n);
  i = 0;
  for (const char* names : {"1.MSG\n2.msg\n10.MSG", "$1F.MSG\n-5.MSG\nREADME.TXT\n.7.MSG\n1.MSGX",
                            "2147483647.MSG\nabc.MSG", "  12.MSG\n12 .MSG\n12.A.MSG"})
    w.Write("msg_name", "names" + std::to_string(++i), names);
  i = 0;
  // Each row is name, current directory, pattern and candidate. By ReferenceMatch "*.*" does not
  // match "NODOT", since the dot must be there, while "*a*b?c*" matches "xaYbZcW".
  for (const std::vector<std::string>& p :
       std::vector<std::vector<std::string>>{{"d:\\ezy\\", "C:\\BBS", "*.MSG", "1.msg"},
                                             {"..\\..\\OUT\\.\\1.MSG", "C:\\SRV\\BBS\\EZY", "?.M*", "A.MSG"},
                                             {"MSGBASE/AREA1/MH00001.BBS", "D:\\EZY", "*.*", "NODOT"},
                                             {"C:", "C:\\", "*a*b?c*", "xaYbZcW"}})
    w.Parts("dos_path", "path" + std::to_string(++i), p);
}

void ControlFileSeeds(SeedWriter& w) {
  fx::ControlFileSpec c;
  c.output_path = "c:\\mail\\in";
  c.board_list = "12-20;23;59;80-230;950-1536";
  c.names = {"Sysop", "Anke D\x81rr", "Off Name", "", "John_Doe"};
  c.disabled[2] = 1;
  c.addresses = {{2, 240, 5, 0}, {21, 1, 100, 3}, {1, 100, 1, 0}};
  c.zone_net = {{1, 100, 2}, {1, 0xFFFF, 1}, {2, 240, 0}, {0, 0, 0}};
  std::vector<std::uint8_t> image = fx::EncodeControlFile(c);
  // The compact form is at most 3118 bytes, the sum of the regions, instead of the whole image.
  // ExpandControlImage puts the regions back and leaves the rest zero.
  w.Write("control_file", "short", fuzz::CompactControlImage(image));
  // These switches lie in the first region, so they survive compacting. Byte 1 asks for a tail of
  // 3 bytes after the image.
  image[0] = fuzz::kControlWholeFile;
  image[1] = 3;
  w.Write("control_file", "whole", fuzz::CompactControlImage(image));
  c.stamp = false;
  c.output_path = "";
  c.zone_net.assign(80, {7, 7, 255});  // no zone-0 entry: the table ends after 80
  image = fx::EncodeControlFile(c);
  // Encoding built a new image, so the switch has to be set again.
  image[0] = fuzz::kControlWholeFile;
  w.Write("control_file", "unstamped", fuzz::CompactControlImage(image));
}

void EzyConfigSeeds(SeedWriter& w) {
  const std::string config = Text(fx::EncodeConfigRecord("C:\\EZY\\MSGBASE\\"));
  const std::string constant = Text(fx::EncodeConstantRecord("1.48b0", 1536));
  const std::string other = Text(fx::EncodeConfigRecord("D:\\MB\\"));
  // One options byte with no flag set. It is built by count because the literal "\0" would convert
  // to an empty string.
  const std::string z(1, '\0');
  // The two empty strings are parts that are present but empty. The last two parts are left out,
  // so those files are absent.
  w.Parts("ezy_config", "plain", {z, "C:\\EZY", "", "", config, constant});
  // Task 12 puts the other record in CONFIG.12, which must be chosen before CONFIG.EZY.
  w.Parts("ezy_config", "task", {z, "c:/ezy/", "12", "", config, constant, other});
  // Switch 3 overrides TASK 0, so the seventh part becomes CONFIG.3.
  w.Parts("ezy_config", "switch",
          {std::string(1, fuzz::ezy_input::kCurrentIsEzy), "", "0", "3", config, constant, other, other});
  // There is no CONFIG.7, so the choice falls to the CONFIG.EZY cut to 600 bytes.
  w.Parts("ezy_config", "short", {z, "C:\\EZY", "7", "", config.substr(0, 600), constant});
  w.Parts("ezy_config", "full_disk",
          {std::string(1, fuzz::ezy_input::kLowFreeSpace), "C:\\EZY", "", "", config, constant});
  // The switch is no number and still overrides TASK, so the task is 1 and not 250.
  w.Parts("ezy_config", "no_path", {z, "C:\\NOWHERE", "251", "OVERCHECK", config, constant});
}

// Five bytes at the offsets 0, 2 and 4 of area_input; the order and widths must stay in step with
// them.
std::string AreaOptions(std::uint16_t board, std::uint16_t max, std::uint8_t flags) {
  return Le(board, 2) + Le(max, 2) + Le(flags, 1);
}

void AreaSeeds(SeedWriter& w) {
  const BoardFiles b = Board({Message("Sysop", "Anke", "Hello", "Line one\rLine two\r")});
  const std::string netmail = Text(fx::EncodeAreaRecord("Netmail", "NETMAIL", 1));
  w.Parts("area_record", "netmail", {AreaOptions(1, 1536, 0), netmail, b.headers, b.texts});
  w.Parts("area_record", "echo",
          {AreaOptions(150, 1536, 0), Text(fx::EncodeAreaRecord("Fido Tech", "FIDO_TECH", 2)), b.headers, b.texts});
  w.Parts("area_record", "kind",
          {AreaOptions(5, 1536, 0), Text(fx::EncodeAreaRecord("Odd", "ODD", 3)), b.headers, b.texts});
  w.Parts("area_record", "above_max", {AreaOptions(1600, 1536, 0), netmail, b.headers, b.texts});
  // With the flag the part is the area file as it is. It holds one record, so the record of board
  // 7 lies past its end.
  w.Parts("area_record", "past_end",
          {AreaOptions(7, 1536, fuzz::area_input::kWholeAreaFile), netmail, b.headers, b.texts});
  // Leaving out the texts part makes the text file absent, not empty.
  w.Parts("area_record", "no_text", {AreaOptions(2, 1536, 0), netmail, b.headers});
  w.Parts("area_record", "relative", {AreaOptions(3, 1536, 0), netmail, b.headers, b.texts, "msgbase\\"});
}

// Eleven bytes at the offsets 0, 1, 3 and 7 of message_input. The size counts only with
// kSizeGiven; otherwise the target uses kTextBlock.
std::string MessageOptions(std::uint8_t flags, std::uint16_t message, std::uint32_t size, std::int32_t number) {
  return Le(flags, 1) + Le(message, 2) + Le(size, 4) + Le(static_cast<std::uint32_t>(number), 4);
}

void MessageSeeds(SeedWriter& w) {
  fx::MessageSpec cut = Message("Sysop", "Bernd", "Cut short", "Only this much\r");
  // The text has 15 bytes, but the joined file goes on with the later texts. From offset 18 it
  // holds 32 of the 40 bytes stated, so the result is still short and gets the end mark.
  cut.text_length = 40;
  fx::MessageSpec negative = Message("Sysop", "Carla", "Nowhere", "x");
  negative.text_offset = -5;
  fx::MessageSpec huge = Message("Sysop", "Dora", "Huge", "big");
  // Added to this text's offset of 34, the length exceeds a signed 32-bit value.
  huge.text_length = 0x7FFFFFF0;
  // Names of 35 characters leave just one byte for the closing zero in the 36-byte fields the
  // target checks.
  fx::MessageSpec names =
      Message(std::string(35, 'T'), std::string(35, 'F'), std::string(72, 'S'), "\x01PID: x\rBody\r");
  names.written_at = fx::PackDosDateTime(2003, 13, 31, 23, 59, 58);  // month 13
  const BoardFiles b = Board({Message("Sysop", "Anke", "Hello", "Line one\rLine two\r"), cut, negative, huge, names});
  fx::ControlFileSpec c;
  c.addresses = {{2, 240, 5, 0}, {21, 1, 100, 3}};
  c.zone_net = {{2, 0xFFFF, 1}, {0, 0, 0}};
  const std::string control = fuzz::CompactControlImage(fx::EncodeControlFile(c));
  namespace mi = fuzz::message_input;
  w.Parts("message", "plain", {MessageOptions(0, 1, 0, 1), b.headers, b.texts, "NETMAIL"});
  // The tag is longer than the 240 characters that the target expects in the AREA line.
  w.Parts("message", "cut", {MessageOptions(0, 2, 0, 7), b.headers, b.texts, std::string(250, 'E')});
  w.Parts("message", "negative_offset", {MessageOptions(0, 3, 0, 1), b.headers, b.texts, ""});
  w.Parts("message", "huge", {MessageOptions(mi::kSizeGiven, 4, 65000, 1), b.headers, b.texts, "BIG"});
  w.Parts("message", "too_much", {MessageOptions(mi::kSizeGiven, 1, 65001, 1), b.headers, b.texts, "X"});
  w.Parts("message", "control",
          {MessageOptions(mi::kControlHeld | mi::kNumberTaken, 5, 0, 12), b.headers, b.texts, "FIDO", control});
  // The highest 32-bit number is taken already and none follows it, so the run has to end without
  // a new file.
  w.Parts("message", "last_number", {MessageOptions(mi::kNumberTaken, 1, 0, 0x7FFFFFFF), b.headers, b.texts, "N"});
}

void RunSeeds(SeedWriter& w) {
  const std::uint32_t sysop = ezycom::NameKey("Sysop");
  const std::uint32_t other = ezycom::NameKey("Anke Duerr");
  fx::MessageSpec received = Message("Sysop", "Egon", "Seen", "Already read\r");
  received.attr = ezycom::message_header::kReceived;
  fx::MessageSpec cut = Message("Sysop", "Bernd", "Cut short", "Only this much\r");
  // This text comes last in the file, so just 15 of the 40 bytes are there.
  cut.text_length = 40;
  const BoardFiles b = Board({Message("Sysop", "Anke", "Hello", "Line one\rLine two\r"),
                              Message("Anke Duerr", "Sysop", "Re: Hello", "Thanks\r"), received, cut});
  const std::string netmail = Text(fx::EncodeAreaRecord("Netmail", "NETMAIL", 1));
  const std::string echo = Text(fx::EncodeAreaRecord("Fido Tech", "FIDO_TECH", 2));

  // The index names all four messages of board 1: a plain one, one to another name, one marked
  // received and one cut short.
  w.Parts("run", "netmail",
          {Index({{sysop, 1, 1}, {other, 1, 2}, {sysop, 1, 3}, {sysop, 1, 4}}), netmail, b.headers, b.texts});
  // The first message is registered already; the register ends in a piece of a record.
  const std::string dup = Le(exporting::HeaderChecksum(b.records[0]), 4) + Le(0x12345678, 4) + "\x01\x02";
  // Message 1 is indexed twice as well as registered, so the repeat is met both in the register
  // and within the run.
  w.Parts("run", "echo_dupe", {Index({{sysop, 5, 1}, {sysop, 5, 1}, {sysop, 5, 4}}), echo, b.headers, b.texts, dup});
  // The board has four headers, so message 9 lies past the end. The register is present but empty;
  // the seeds without a fifth part have none.
  w.Parts("run", "group2", {Index({{sysop, 101, 4}, {sysop, 101, 9}}), netmail, b.headers, b.texts, ""});
  // The board files belong to board 3, the first in the index, so board 1400 has none.
  w.Parts("run", "no_area", {Index({{sysop, 3, 1}, {sysop, 1400, 1}}), netmail, b.headers, b.texts});
  // A single empty part gives a seed of no bytes: the index is there without records and the other
  // files are absent.
  w.Parts("run", "empty_index", {""});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: fuzz_make_seeds <corpus-dir>\n";
    return 2;
  }
  SeedWriter w(argv[1]);
  SimpleTargets(w);
  ControlFileSeeds(w);
  EzyConfigSeeds(w);
  AreaSeeds(w);
  MessageSeeds(w);
  RunSeeds(w);
  std::cout << w.Count() << " seeds written to " << argv[1] << "\n";
  return 0;
}
