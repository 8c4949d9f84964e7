// A real FidoNet tosser, crashmail, on what Gleaner writes with
// GLEANER_MSG_NAMES=lower. The recipe the README gives: the output directory
// is a local *.msg area of crashmail's, read in place; crashmail's toss and
// scan must then send nothing out, and write nothing into it, and its own
// maintenance tool must see every message there once. Apart from the recipe,
// crashmail is also made to read every field: a scratch copy of the messages
// with the Local bit set is scanned into packets and tossed into areas (the
// packet and *.msg layouts are public), and the results are compared with the
// messages of the base.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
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

// A reader that takes the subject field as ending in a NUL shows at most 71
// of its 72 characters: a full field has no NUL.
std::string ShownSubject(const std::string& subject) { return subject.substr(0, 71); }

class Crashmail : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* tool : {"crashmail", "crashmaint", "crashexport", "crashwrite"}) {
      tools_[tool] = FindProgram(tool);
      GLEANER_NEEDS_TOOL(!tools_[tool].empty(), std::string(tool) + " is not installed (Debian package crashmail)");
    }
    crashmail_ = tools_["crashmail"];
    ASSERT_NO_FATAL_FAILURE(BuildBaseAndRunGleaner());
    cm_ = dir_ / "crashmail";
    for (const char* sub : {"netmail", "inbound", "outbound", "temp", "pkt", "areas", "toss"})
      fs::create_directories(cm_ + "/" + sub);
  }

  void BuildBaseAndRunGleaner() {
    using fixture::PackDosDateTime;
    // CP437: 0x81 ü, 0x84 ä, 0x94 ö, 0x9A Ü, 0xE1 ß.
    expected_ = {
        {"NETMAIL",
         Msg("Sysop", "J\x81rgen M\x94ller", "Treffen in K\x94ln",
             "Hallo Sysop,\rdas Treffen ist am Samstag um 15 Uhr.\r\rGr\x81\xE1"
             "e\rJ\x81rgen\r",
             PackDosDateTime(1996, 3, 5, 14, 7, 8), {2, 2400, 99, 0}, {2, 2401, 5, 0}),
         "05 Mar 96  14:07:08"},
        {"FIDO.SYSOP.GER",
         Msg("Anke D\x81rr", "Monika Kr\x84mer", "Re: Treffen in K\x94ln",
             "Hallo Anke!\r\rIch komme auch.\r\r * Origin: Kr\x84mers Box (2:246/1010)\r",
             PackDosDateTime(1997, 12, 31, 23, 59, 58), {2, 246, 1010, 0}, {2, 240, 5600, 0}),
         "31 Dec 97  23:59:58"},
        {"FIDO.SYSOP.GER",
         Msg("SYSOP",
             "Wolfgang Hei\xE1"
             "enb\x81ttel-Sch\x94nfeld",
             "Re: Wie man einen Fido-Knoten unter Linux betreibt, Teil 3 von 12",
             "Teil 3: der Tosser.\rZeile zwei.\rZeile drei.\r", PackDosDateTime(2004, 2, 29, 8, 0, 0),
             {2, 2426, 1230, 0}, {2, 2426, 1, 0}),
         "29 Feb 04  08:00:00"},
        {"PASCAL.GER",
         Msg("anke d\x81rr", "Sabine Gro\xE1",
             "Turbo Pascal und gro\xE1"
             "e Dateien",
             "program Hallo;\rbegin\r  WriteLn('Gr\x81\xE1 Gott');\rend.\r", PackDosDateTime(1999, 7, 4, 12, 34, 56),
             {2, 2432, 300, 0}, {2, 2432, 1, 0}),
         "04 Jul 99  12:34:56"},
        {"PASCAL.GER",
         Msg("ANKE D\x9ARR", "Dieter", "Unit-Frage", "Kurz.\r", PackDosDateTime(2007, 1, 1, 0, 0, 2), {2, 2432, 301, 0},
             {2, 65535, 65534, 0}),
         "01 Jan 07  00:00:02"},
        // No date at all, and a subject that fills its field.
        {"NETMAIL",
         Msg("Sysop", "Horst", "Ein Betreff mit genau zweiundsiebzig Zeichen, der sein Feld ganz f\x81llt!!",
             "Ohne Datum.\r", 0, {2, 2400, 7, 0}, {2, 2401, 5, 0}),
         "01 Jan 80  00:00:00"},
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

    RunOptions o;
    o.args = {inst_.out_dir(), "1-1536", "Sysop", "Anke_D\xC3\xBCrr"};
    o.env = inst_.Env();
    o.env["GLEANER_MSG_NAMES"] = "lower";
    const RunResult r = RunGleanerBinary(o);
    ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
    ASSERT_EQ(ListDir(inst_.out_dir()).size(), expected_.size()) << r.output;
    for (const std::string& name : ListDir(inst_.out_dir())) {
      ASSERT_EQ(name.substr(name.find('.')), ".msg") << name;
      left_[name] = fixture::ReadFile(inst_.out_file(name));
    }
  }

  // The README's recipe: the output directory is a local area of its own,
  // which crashmail neither scans nor tosses into; netmail has its own
  // directory, and everything else is routed to the uplink.
  // What every configuration here holds: the tosser's own files below cm_,
  // and how it treats a message it has seen before.
  std::string CommonPrefs(const std::string& dupe_mode) const {
    return "SYSOP \"Test Sysop\"\n"
           "LOGFILE \"" +
           cm_ +
           "/crashmail.log\"\n"
           "LOGLEVEL 3\n"
           "DUPEFILE \"" +
           cm_ +
           "/dupes\" 200\n"
           "DUPEMODE " +
           dupe_mode +
           "\n"
           "DEFAULTZONE 2\n"
           "INBOUND \"" +
           cm_ +
           "/inbound\"\n"
           "OUTBOUND \"" +
           cm_ +
           "/outbound\"\n"
           "TEMPDIR \"" +
           cm_ +
           "/temp\"\n"
           "CREATEPKTDIR \"" +
           cm_ +
           "/pkt\"\n"
           "PACKETDIR \"" +
           cm_ +
           "/outbound\"\n"
           "STATSFILE \"" +
           cm_ + "/stats\"\n";
  }

  void WriteRecipePrefs() {
    std::string prefs = CommonPrefs("BAD") +
                        "AKA 2:2401/5.0\n"
                        "NODE 2:2401/1.0 \"\" \"\"\n"
                        "ROUTE \"*:*/*.*\" \"2:2401/1.0\" 2:2401/5.0\n"
                        "NETMAIL \"NETMAIL\" 2:2401/5.0 MSG \"" +
                        cm_ +
                        "/netmail\"\n"
                        "AREA \"BAD\" 2:2401/5.0 MSG \"" +
                        cm_ +
                        "/areas/BAD\"\n"
                        "LOCALAREA \"GLEANER.PERSONAL\" 2:2401/5.0 MSG \"" +
                        inst_.out_dir() +
                        "\"\n"
                        "KEEPDAYS 3650\n";
    fixture::WriteFile(cm_ + "/crashmail.prefs", Bytes(prefs.begin(), prefs.end()));
  }

  // Not the recipe: crashmail takes from a netmail folder only messages with
  // the Local bit (0x0100), which a stored message for the host never has.
  // To read every field, it scans copies with that bit set, nothing else
  // changed, and sends them into packets.
  void PrepareFieldReading() {
    for (const auto& [name, left] : left_) {
      Bytes b = left;
      ASSERT_GT(b.size(), 190u) << name;
      EXPECT_EQ(U16(b, 186), 0x0081u) << name;
      b[187] |= 0x01;
      fixture::WriteFile(cm_ + "/netmail/" + name, b);
    }
    std::string prefs = CommonPrefs("IGNORE") +
                        "AKA 2:999/1.0\n"
                        "ROUTE \"*:*/*.*\" \"*:*/*.*\" 2:999/1.0\n"
                        "NETMAIL \"TEST.NETMAIL\" 2:999/1.0 MSG \"" +
                        cm_ +
                        "/netmail\"\n"
                        "AREA \"BAD\" 2:999/1.0 MSG \"" +
                        cm_ + "/areas/BAD\"\n";
    for (const char* tag : {"NETMAIL", "FIDO.SYSOP.GER", "PASCAL.GER"})
      prefs += std::string("AREA \"") + tag + "\" 2:999/1.0 MSG \"" + cm_ + "/areas/" + tag + "\"\n";
    fixture::WriteFile(cm_ + "/crashmail.prefs", Bytes(prefs.begin(), prefs.end()));
  }

  // Runs one of the crashmail tools; its standard output.
  std::string Tool(const std::string& tool, std::vector<std::string> args) {
    std::vector<std::string> argv{tools_[tool]};
    argv.insert(argv.end(), args.begin(), args.end());
    CommandResult r = RunCommand(argv, {{"HOME", cm_}, {"LC_ALL", "C"}}, cm_, std::chrono::seconds(60));
    EXPECT_FALSE(r.timed_out) << tool << r.out << r.err;
    EXPECT_EQ(r.exit_code, 0) << tool << r.out << r.err;
    return r.out;
  }

  // Runs crashmail with the test's configuration and the given command.
  void Crash(std::vector<std::string> command) {
    std::vector<std::string> argv{"SETTINGS", cm_ + "/crashmail.prefs"};
    argv.insert(argv.end(), command.begin(), command.end());
    ASSERT_NO_FATAL_FAILURE(Tool("crashmail", argv));
    ASSERT_FALSE(HasFailure());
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
  std::map<std::string, Bytes> left_;  // the output directory as Gleaner left it
  std::map<std::string, std::string> tools_;
  std::string crashmail_, cm_;
};

// What a sysop's cron runs (toss what came in, scan for what to send), with
// the output directory declared as the README says: nothing goes out,
// nothing is written into it, and crashmail's maintenance counts every
// message there, once.
TEST_F(Crashmail, TheRecipeLeavesTheOutputInPlaceAndSendsNothingOut) {
  WriteRecipePrefs();
  // Mail from the uplink: a netmail for the sysop.
  const Bytes note = {'H', 'a', 'l', 'l', 'o', '\n'};
  fixture::WriteFile(cm_ + "/note.txt", note);
  Tool("crashwrite", {"DIR", cm_ + "/inbound", "FROMNAME", "Uplink", "FROMADDR", "2:2401/1", "TONAME", "Test Sysop",
                      "TOADDR", "2:2401/5", "SUBJECT", "Netmail from the uplink", "TEXT", cm_ + "/note.txt"});
  ASSERT_FALSE(HasFailure());
  ASSERT_NO_FATAL_FAILURE(Crash({"TOSS"}));
  ASSERT_NO_FATAL_FAILURE(Crash({"SCAN"}));

  EXPECT_EQ(FilesBelow(cm_ + "/outbound"), std::vector<std::string>{}) << Log();
  EXPECT_EQ(FilesBelow(cm_ + "/pkt"), std::vector<std::string>{}) << Log();
  EXPECT_EQ(FilesBelow(cm_ + "/inbound"), std::vector<std::string>{}) << Log();  // the netmail was tossed...
  EXPECT_EQ(FilesBelow(cm_ + "/netmail").size(), 1u) << Log();                   // ...into the netmail area
  EXPECT_EQ(FilesBelow(cm_ + "/areas"), std::vector<std::string>{}) << Log();
  // Every stored message is where Gleaner put it, once, byte for byte.
  std::map<std::string, Bytes> now;
  for (const std::string& name : ListDir(inst_.out_dir())) now[name] = fixture::ReadFile(inst_.out_file(name));
  EXPECT_EQ(now, left_);

  // crashmail's own reader of the area sees each of them.
  const std::string maint =
      Tool("crashmaint", {"SETTINGS", cm_ + "/crashmail.prefs", "MAINT", "PATTERN", "GLEANER.PERSONAL"});
  EXPECT_NE(maint.find("0 messages deleted by date, " + std::to_string(expected_.size()) + " messages left"),
            std::string::npos)
      << maint;
  // And it hands the area to a netmail editor as a local *.msg area there.
  Tool("crashexport", {cm_ + "/crashmail.prefs", cm_ + "/golded.cfg", "GOLDED"});
  const Bytes cfg = fixture::ReadFile(cm_ + "/golded.cfg");
  EXPECT_NE(std::string(cfg.begin(), cfg.end()).find("AREADEF GLEANER.PERSONAL \"\" 0 LOCAL FTS1 " + inst_.out_dir()),
            std::string::npos)
      << std::string(cfg.begin(), cfg.end());
}

TEST_F(Crashmail, ScanReadsNamesSubjectDateAddressesAreaLineAndText) {
  ASSERT_NO_FATAL_FAILURE(PrepareFieldReading());
  ASSERT_NO_FATAL_FAILURE(Crash({"SCAN"}));
  std::vector<ReadBack> read = ExportedPackets();
  ASSERT_EQ(read.size(), expected_.size()) << Log();
  for (const Expected& e : expected_) {
    SCOPED_TRACE(e.m.subject);
    auto it = std::find_if(read.begin(), read.end(), [&e](const ReadBack& r) {
      return r.from == e.m.from && r.to == e.m.to && r.subject == ShownSubject(e.m.subject);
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
  ASSERT_NO_FATAL_FAILURE(PrepareFieldReading());
  ASSERT_NO_FATAL_FAILURE(Crash({"SCAN"}));
  for (const std::string& file : FilesBelow(cm_ + "/outbound"))
    fs::rename(file, cm_ + "/toss/" + fs::path(file).stem().string() + ".pkt");
  ASSERT_NO_FATAL_FAILURE(Crash({"TOSSDIR", cm_ + "/toss", "NOSECURITY"}));

  using Key = std::tuple<std::string, std::string, std::string, std::string, std::string>;
  for (const char* tag : {"NETMAIL", "FIDO.SYSOP.GER", "PASCAL.GER"}) {
    SCOPED_TRACE(tag);
    std::vector<Key> want, got;
    for (const Expected& e : expected_)
      if (e.tag == tag) want.emplace_back(e.m.from, e.m.to, ShownSubject(e.m.subject), e.date_text, e.m.text);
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
