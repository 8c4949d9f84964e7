// A real FidoNet tosser reads what Gleaner writes. crashmail scans the stored
// messages as a netmail folder and exports them into packets; tossing those
// packets files each message into the echo area its AREA line names. Both
// results are decoded here (the packet and *.msg layouts are public) and
// compared with the messages of the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <tuple>

#include "external_support.h"
#include "harness.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::MessageSpec;

// One message of the base, as a reader of the stored message should see it.
struct Expected {
  std::string tag;
  MessageSpec m;
  std::string date_text;
};

// A message as crashmail gave it back.
struct ReadBack {
  std::string from, to, subject, date, text;
  unsigned orig_net = 0, orig_node = 0, dest_net = 0, dest_node = 0;
};

unsigned U16(const Bytes& b, std::size_t at) { return b[at] | (b[at + 1] << 8); }

// The bytes from `at` up to the first zero byte, at most `max` of them;
// `at` is moved past the zero.
std::string CString(const Bytes& b, std::size_t& at, std::size_t max) {
  std::string s;
  while (at < b.size() && b[at] != 0 && s.size() < max) s += static_cast<char>(b[at++]);
  if (at < b.size() && b[at] == 0) ++at;
  return s;
}

// The packed messages of a type 2 packet: a 58-byte packet header, then per
// message the type word 2, six words (origin and destination node and net,
// attribute, cost), the 20-byte date, three zero-ended names and the
// zero-ended text; a type word 0 ends the packet.
std::vector<ReadBack> DecodePacket(const Bytes& b, std::string& error) {
  std::vector<ReadBack> messages;
  if (b.size() < 60 || U16(b, 18) != 2) {
    error = "no type 2 packet";
    return messages;
  }
  std::size_t at = 58;
  while (at + 2 <= b.size()) {
    unsigned type = U16(b, at);
    if (type == 0) return messages;
    if (type != 2 || at + 34 > b.size()) break;
    ReadBack r;
    r.orig_node = U16(b, at + 2);
    r.dest_node = U16(b, at + 4);
    r.orig_net = U16(b, at + 6);
    r.dest_net = U16(b, at + 8);
    std::size_t date_at = at + 14;
    r.date = CString(b, date_at, 19);
    at += 34;
    r.to = CString(b, at, 36);
    r.from = CString(b, at, 36);
    r.subject = CString(b, at, 72);
    r.text = CString(b, at, b.size());
    messages.push_back(r);
  }
  error = "packet broken or not ended at byte " + std::to_string(at);
  return messages;
}

// A message that crashmail tossed into a *.msg area: the 190-byte header
// (names, subject, date; crashmail leaves the other fields of echomail
// undefined), then the zero-ended text.
ReadBack DecodeAreaMessage(const Bytes& b) {
  ReadBack r;
  if (b.size() < 190) return r;
  std::size_t at = 0;
  r.from = CString(b, at, 36);
  at = 36;
  r.to = CString(b, at, 36);
  at = 72;
  r.subject = CString(b, at, 72);
  at = 144;
  r.date = CString(b, at, 19);
  at = 190;
  r.text = CString(b, at, b.size());
  return r;
}

// The text without the lines a tosser adds on the way: ^A control lines
// (Via, PATH, TID) and SEEN-BY lines.
std::string WithoutTosserLines(const std::string& text) {
  std::string kept;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\r', start);
    std::size_t next = end == std::string::npos ? text.size() : end + 1;
    std::string line = text.substr(start, next - start);
    if (line[0] != '\x01' && line.rfind("SEEN-BY:", 0) != 0) kept += line;
    start = next;
  }
  return kept;
}

std::vector<std::string> FilesBelow(const std::string& dir) {
  std::vector<std::string> files;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file()) files.push_back(it->path().string());
  std::sort(files.begin(), files.end());
  return files;
}

MessageSpec Msg(std::string to, std::string from, std::string subject, std::string text, std::uint32_t written_at,
                fido::Address orig, fido::Address dest) {
  MessageSpec m;
  m.to = std::move(to);
  m.from = std::move(from);
  m.subject = std::move(subject);
  m.text = std::move(text);
  m.written_at = written_at;
  m.orig = orig;
  m.dest = dest;
  return m;
}

class Crashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    crashmail_ = FindProgram("crashmail");
    GLEANER_NEEDS_TOOL(!crashmail_.empty(), "crashmail is not installed (Debian package crashmail)");
    ASSERT_NO_FATAL_FAILURE(BuildBaseAndRunGleaner());
    ASSERT_NO_FATAL_FAILURE(PrepareTosser());
  }

  void BuildBaseAndRunGleaner() {
    using fixture::PackDosDateTime;
    // CP437: 0x81 ü, 0x84 ä, 0x94 ö, 0x9A Ü, 0xE1 ß.
    expected_ = {
        {"NETMAIL",
         Msg("Sysop", "J\x81rgen M\x94ller", "Treffen in K\x94ln",
             "Hallo Sysop,\rdas Treffen ist am Samstag um 15 Uhr.\r\rGr\x81\xE1" "e\rJ\x81rgen\r",
             PackDosDateTime(1996, 3, 5, 14, 7, 8), {2, 2400, 99, 0}, {2, 2401, 5, 0}),
         "05 Mar 96  14:07:08"},
        {"FIDO.SYSOP.GER",
         Msg("Anke D\x81rr", "Monika Kr\x84mer", "Re: Treffen in K\x94ln",
             "Hallo Anke!\r\rIch komme auch.\r\r * Origin: Kr\x84mers Box (2:246/1010)\r",
             PackDosDateTime(1997, 12, 31, 23, 59, 58), {2, 246, 1010, 0}, {2, 240, 5600, 0}),
         "31 Dec 97  23:59:58"},
        {"FIDO.SYSOP.GER",
         Msg("SYSOP", "Wolfgang Hei\xE1" "enb\x81ttel-Sch\x94nfeld",
             "Re: Wie man einen Fido-Knoten unter Linux betreibt, Teil 3 von 12",
             "Teil 3: der Tosser.\rZeile zwei.\rZeile drei.\r", PackDosDateTime(2004, 2, 29, 8, 0, 0),
             {2, 2426, 1230, 0}, {2, 2426, 1, 0}),
         "29 Feb 04  08:00:00"},
        {"PASCAL.GER",
         Msg("anke d\x81rr", "Sabine Gro\xE1", "Turbo Pascal und gro\xE1" "e Dateien",
             "program Hallo;\rbegin\r  WriteLn('Gr\x81\xE1 Gott');\rend.\r", PackDosDateTime(1999, 7, 4, 12, 34, 56),
             {2, 2432, 300, 0}, {2, 2432, 1, 0}),
         "04 Jul 99  12:34:56"},
        {"PASCAL.GER",
         Msg("ANKE D\x9ARR", "Dieter", "Unit-Frage", "Kurz.\r", PackDosDateTime(2007, 1, 1, 0, 0, 2),
             {2, 2432, 301, 0}, {2, 65535, 65534, 0}),
         "01 Jan 07  00:00:02"},
    };
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    fixture::BoardSpec sysops{12, 2, "German sysops", "FIDO.SYSOP.GER", {}};
    fixture::BoardSpec pascal{130, 2, "Pascal", "PASCAL.GER", {}};
    for (const Expected& e : expected_)
      (e.tag == "NETMAIL" ? net : e.tag == "PASCAL.GER" ? pascal : sysops).messages.push_back(e.m);
    sysops.messages.push_back(Msg("Somebody Else", "X", "Not for us", "x\r", PackDosDateTime(1996, 1, 1, 0, 0, 0),
                                 {2, 1, 1, 0}, {2, 1, 2, 0}));
    inst_.layout.boards = {net, sysops, pascal};
    inst_.Write();

    RunResult r = inst_.Run({inst_.out_dir(), "1-1536", "Sysop", "Anke_D\xC3\xBCrr"});
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    ASSERT_EQ(ListDir(inst_.out_dir()).size(), expected_.size()) << r.output;
  }

  // crashmail takes from a netmail folder only messages with the Local bit
  // (0x0100), and only lower-case *.msg names; a stored message for the host
  // has neither. So it reads copies with that bit set, nothing else changed.
  void PrepareTosser() {
    cm_ = dir_ / "crashmail";
    for (const char* sub : {"netmail", "inbound", "outbound", "temp", "pkt", "areas", "toss"})
      fs::create_directories(cm_ + "/" + sub);
    for (const std::string& name : ListDir(inst_.out_dir())) {
      Bytes b = fixture::ReadFile(inst_.out_dir() + "/" + name);
      ASSERT_GT(b.size(), 190u) << name;
      EXPECT_EQ(U16(b, 186), 0x0081u) << name;
      b[187] |= 0x01;
      std::string lower = name;
      std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
      fixture::WriteFile(cm_ + "/netmail/" + lower, b);
    }
    std::string prefs =
        "SYSOP \"Test Sysop\"\n"
        "LOGFILE \"" + cm_ + "/crashmail.log\"\n"
        "LOGLEVEL 3\n"
        "DUPEFILE \"" + cm_ + "/dupes\" 200\n"
        "DUPEMODE IGNORE\n"
        "DEFAULTZONE 2\n"
        "INBOUND \"" + cm_ + "/inbound\"\n"
        "OUTBOUND \"" + cm_ + "/outbound\"\n"
        "TEMPDIR \"" + cm_ + "/temp\"\n"
        "CREATEPKTDIR \"" + cm_ + "/pkt\"\n"
        "PACKETDIR \"" + cm_ + "/outbound\"\n"
        "STATSFILE \"" + cm_ + "/stats\"\n"
        "AKA 2:999/1.0\n"
        "ROUTE \"*:*/*.*\" \"*:*/*.*\" 2:999/1.0\n"
        "NETMAIL \"TEST.NETMAIL\" 2:999/1.0 MSG \"" + cm_ + "/netmail\"\n"
        "AREA \"BAD\" 2:999/1.0 MSG \"" + cm_ + "/areas/BAD\"\n";
    for (const char* tag : {"NETMAIL", "FIDO.SYSOP.GER", "PASCAL.GER"})
      prefs += std::string("AREA \"") + tag + "\" 2:999/1.0 MSG \"" + cm_ + "/areas/" + tag + "\"\n";
    fixture::WriteFile(cm_ + "/crashmail.prefs", Bytes(prefs.begin(), prefs.end()));
  }

  // Runs crashmail with the test's configuration and the given command.
  void Crash(std::vector<std::string> command) {
    std::vector<std::string> argv{crashmail_, "SETTINGS", cm_ + "/crashmail.prefs"};
    argv.insert(argv.end(), command.begin(), command.end());
    CommandResult r = RunCommand(argv, {{"HOME", cm_}, {"LC_ALL", "C"}}, cm_, std::chrono::seconds(60));
    ASSERT_FALSE(r.timed_out) << r.out << r.err;
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }

  std::string Log() const {
    Bytes log = fixture::ReadFile(cm_ + "/crashmail.log");
    return std::string(log.begin(), log.end());
  }

  std::vector<ReadBack> ExportedPackets() {
    std::vector<ReadBack> all;
    for (const std::string& file : FilesBelow(cm_ + "/outbound")) {
      std::string error;
      std::vector<ReadBack> messages = DecodePacket(fixture::ReadFile(file), error);
      EXPECT_EQ(error, "") << file;
      all.insert(all.end(), messages.begin(), messages.end());
    }
    return all;
  }

  TempDir dir_;
  Installation inst_{dir_};
  std::vector<Expected> expected_;
  std::string crashmail_, cm_;
};

TEST_F(Crashmail, ScanReadsNamesSubjectDateAddressesAreaLineAndText) {
  ASSERT_NO_FATAL_FAILURE(Crash({"SCAN"}));
  std::vector<ReadBack> read = ExportedPackets();
  ASSERT_EQ(read.size(), expected_.size()) << Log();
  for (const Expected& e : expected_) {
    SCOPED_TRACE(e.m.subject);
    auto it = std::find_if(read.begin(), read.end(), [&e](const ReadBack& r) {
      return r.from == e.m.from && r.to == e.m.to && r.subject == e.m.subject;
    });
    ASSERT_NE(it, read.end()) << "no packed message from " << e.m.from << " to " << e.m.to;
    EXPECT_EQ(it->date, e.date_text);
    // Zones and points crashmail takes from kludge lines only, which a stored
    // message for the host does not carry; net and node come from the header.
    EXPECT_EQ(it->orig_net, e.m.orig.net);
    EXPECT_EQ(it->orig_node, e.m.orig.node);
    EXPECT_EQ(it->dest_net, e.m.dest.net);
    EXPECT_EQ(it->dest_node, e.m.dest.node);
    EXPECT_EQ(WithoutTosserLines(it->text), "AREA:" + e.tag + "\r" + e.m.text);
  }
}

TEST_F(Crashmail, TossFilesEachMessageUnderTheTagOfItsAreaLine) {
  ASSERT_NO_FATAL_FAILURE(Crash({"SCAN"}));
  for (const std::string& file : FilesBelow(cm_ + "/outbound"))
    fs::rename(file, cm_ + "/toss/" + fs::path(file).stem().string() + ".pkt");
  ASSERT_NO_FATAL_FAILURE(Crash({"TOSSDIR", cm_ + "/toss", "NOSECURITY"}));

  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  for (const char* tag : {"NETMAIL", "FIDO.SYSOP.GER", "PASCAL.GER"}) {
    SCOPED_TRACE(tag);
    std::vector<Key> want, got;
    for (const Expected& e : expected_)
      if (e.tag == tag) want.emplace_back(e.m.from, e.m.to, e.m.subject, e.date_text, e.m.text);
    for (const std::string& file : FilesBelow(cm_ + "/areas/" + tag)) {
      ReadBack r = DecodeAreaMessage(fixture::ReadFile(file));
      // The AREA line was taken as the area; what is left is the text.
      got.emplace_back(r.from, r.to, r.subject, r.date, WithoutTosserLines(r.text));
    }
    std::sort(want.begin(), want.end());
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, want) << Log();
  }
  EXPECT_TRUE(FilesBelow(cm_ + "/areas/BAD").empty());
}

}  // namespace
}  // namespace gleaner::testing
