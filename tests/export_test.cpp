// Scan and export, end to end: what a run writes, what the next run does,
// the register, the numbering, and the ends a board or the disk can force.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "harness.h"
#include "test_platform.h"

namespace gleaner::testing {
namespace {

namespace fs = std::filesystem;
using fixture::Bytes;
using fixture::Message;
using fixture::MessageSpec;

// Built from the FTS-0001 header table by hand, independent of the writer.
Bytes ExpectedStoredMessage(const MessageSpec& m, const std::string& tag, const std::string& date_text) {
  Bytes b(190, 0);
  auto chars = [&b](std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
  };
  auto w16 = [&b](std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  chars(0, m.from);
  chars(36, m.to);
  chars(72, m.subject);
  chars(144, date_text);
  w16(166, m.dest.node);
  w16(168, m.orig.node);
  w16(172, m.orig.net);
  w16(174, m.dest.net);
  w16(176, m.dest.zone);
  w16(178, m.orig.zone);
  w16(180, m.dest.point);
  w16(182, m.orig.point);
  w16(186, 0x0081);
  std::string body = "AREA:" + tag + "\r" + m.text;
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

// Four boards of the four accepted kinds, messages for Sysop and John Doe.
struct Base {
  TempDir dir;
  Installation inst{dir};
  Base() {
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    net.messages = {Message("Sysop", "Anke Duerr", "Hello", "Hi\rthere\r"),
                    Message("Someone Else", "Anke Duerr", "Not ours", "x\r"),
                    Message("John Doe", "M\x81ller", "Re: Fido", std::string("Text with NUL\r\0", 15))};
    net.messages[2].orig = {2, 2400, 99, 3};
    net.messages[2].dest = {2, 240, 5, 1};
    fixture::BoardSpec local{7, 0, "Local chat", "", {}};
    local.messages = {Message("SYSOP", "Carl", "Got it", "read\r")};
    local.messages[0].attr = 0x10;  // received
    fixture::BoardSpec echo{120, 2, "German Fido", "FIDO.GER", {}};
    echo.messages = {Message("sysop", "Dora", "Echo", "echo text\r")};
    fixture::BoardSpec archive{205, 5, "Archive", "ARCH", {}};
    archive.messages = {Message("John Doe", "Eve", "Old", "old text\r")};
    inst.layout.boards = {net, local, echo, archive};
    inst.Write();
  }
  std::vector<std::string> Args(std::vector<std::string> extra = {}) const {
    std::vector<std::string> a{inst.out_dir(), "1-1536", "Sysop", "John_Doe"};
    a.insert(a.end(), extra.begin(), extra.end());
    return a;
  }
  const MessageSpec& M(std::size_t board_index, std::size_t message) const {
    return inst.layout.boards[board_index].messages[message];
  }
  Bytes Out(const std::string& name) const { return fixture::ReadFile(inst.out_file(name)); }
  Bytes Register() const { return fixture::ReadFile(inst.register_file()); }
};

const char* kDate = "05 Mar 96  14:07:08";

TEST(Export, FirstRunWritesEachNewMessageOnce) {
  Base b;
  RunResult r = b.inst.Run(b.Args());
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  EXPECT_EQ(b.Out("2.MSG"), ExpectedStoredMessage(b.M(0, 0), "NETMAIL", kDate));
  EXPECT_EQ(b.Out("3.MSG"), ExpectedStoredMessage(b.M(0, 2), "NETMAIL", kDate));
  EXPECT_EQ(b.Out("4.MSG"), ExpectedStoredMessage(b.M(2, 0), "FIDO.GER", kDate));
  EXPECT_EQ(b.Out("5.MSG"), ExpectedStoredMessage(b.M(3, 0), "ARCH", kDate));
  // Four new messages registered; the received one is not.
  EXPECT_EQ(b.Register().size(), 16u);
  EXPECT_TRUE(r.Has("RCVD")) << r.output;
}

TEST(Export, SecondRunFindsOnlyDuplicates) {
  Base b;
  ASSERT_EQ(b.inst.Run(b.Args()).exit_code, 0);
  Bytes reg = b.Register();
  RunResult r = b.inst.Run(b.Args());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()).size(), 4u);
  EXPECT_EQ(b.Register(), reg);
  int dupes = 0, rcvd = 0;
  for (const std::string& line : r.Lines()) {
    dupes += line.find("DUPE ") != std::string::npos;
    rcvd += line.find("RCVD ") != std::string::npos;
  }
  EXPECT_EQ(dupes, 4);
  EXPECT_EQ(rcvd, 1);

  // /R exports again, the received message too, and registers nothing new.
  RunResult again = b.inst.Run(b.Args({"/R"}));
  ASSERT_EQ(again.exit_code, 0) << again.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()).size(), 9u);
  EXPECT_EQ(b.Out("7.MSG"), ExpectedStoredMessage(b.M(0, 2), "NETMAIL", kDate));
  EXPECT_EQ(b.Register(), reg);
}

TEST(Export, ARecordMatchingTwoSlotsGivesTwoLinesAndOneFile) {
  Base b;
  RunResult r = b.inst.Run({b.inst.out_dir(), "1", "Sysop", "SYSOP"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()), std::vector<std::string>{"2.MSG"});
  int lines_for_sysop = 0;
  for (const std::string& line : r.Lines()) lines_for_sysop += line.rfind(" Sysop ", 0) == 0;
  EXPECT_EQ(lines_for_sysop, 2) << r.output;
  EXPECT_TRUE(r.Has("DUPE ")) << r.output;
  EXPECT_EQ(b.Register().size(), 4u);
}

TEST(Export, ANameTypedInUtf8MatchesItsCp437Spelling) {
  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {Message("Hans M\x81ller", "A", "S", "t\r"), Message("Hans Muller", "B", "S", "u\r")};
  inst.layout.boards = {net};
  inst.Write();
  // The terminal's "ü" is U+00FC in UTF-8; the message base holds CP437 0x81.
  RunResult r = inst.Run({inst.out_dir(), "1", "hans_m\xC3\xBCller"});
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(inst.out_dir()), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(fixture::ReadFile(inst.out_file("2.MSG")), ExpectedStoredMessage(net.messages[0], "NETMAIL", kDate));
}

// Messages keyed by writers that upper-case less or more than the German
// way are found all the same, each listed and exported once.
TEST(Export, ANameOutsideAsciiIsFoundHoweverAWriterKeyedIt) {
  using fixture::KeyedBy;
  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  const std::string names[] = {"Anke D\x81rr", "Ren\x82 Roth", "Gro\xE1"};
  for (const std::string& to : names)
    for (KeyedBy writer : {KeyedBy::kGerman, KeyedBy::kAsciiOnly, KeyedBy::kCodePage}) {
      MessageSpec m = Message(to, "A", "by writer " + std::to_string(static_cast<int>(writer)), "t\r");
      m.keyed_by = writer;
      net.messages.push_back(m);
    }
  net.messages.push_back(Message("Rene Roth", "B", "not her", "u\r"));
  inst.layout.boards = {net};
  inst.Write();
  // As a sysop types them in a UTF-8 terminal.
  const RunResult r = inst.Run({inst.out_dir(), "1", "Anke_D\xC3\xBCrr", "ren\xC3\xA9_roth", "GRO\xC3\x9F"});
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  EXPECT_EQ(ListDir(inst.out_dir()).size(), 9u) << r.output;
  int listed = 0;
  for (const std::string& line : r.Lines()) listed += line.find("N[0001]-Netmail") != std::string::npos;
  EXPECT_EQ(listed, 9) << r.output;
  EXPECT_FALSE(r.Has("DUPE")) << r.output;
  EXPECT_EQ(fixture::ReadFile(inst.register_file()).size(), 9u * 4);
}

TEST(Export, RegisterWithStrayBytesKeepsItsWholeRecords) {
  Base b;
  // Two checksums and two stray bytes; the first new checksum covers the strays.
  Bytes ten = {1, 0, 0, 0, 2, 0, 0, 0, 0xEE, 0xEE};
  fixture::WriteFile(b.inst.register_file(), ten);
  ASSERT_EQ(b.inst.Run(b.Args()).exit_code, 0);
  Bytes reg = b.Register();
  ASSERT_EQ(reg.size(), 8u + 16u);
  EXPECT_EQ(Bytes(reg.begin(), reg.begin() + 8), Bytes(ten.begin(), ten.begin() + 8));
  EXPECT_NE(reg[8], 0xEE);
}

TEST(Export, ListLinesColumnsAndColours) {
  Base b;
  TestPlatform run(b.inst, b.Args());
  ASSERT_EQ(run.Run(), 0);
  // Rows 10..: netmail Sysop, netmail John Doe, local RCVD, echo, archive.
  EXPECT_EQ(run.RowText(10), " Sysop                     Anke Duerr                N[0001]-Netmail");
  EXPECT_EQ(run.RowText(11), " John Doe                  M\x81ller                    N[0001]-Netmail");
  EXPECT_EQ(run.RowText(12), " SYSOP                     Carl                 RCVD L[0007]-Local chat");
  EXPECT_EQ(run.RowText(13), " sysop                     Dora                      FIDO.GER");
  EXPECT_EQ(run.RowText(14), " John Doe                  Eve                       A[0205]-Archive");
  const auto& s = run.Screen();
  EXPECT_EQ(s.At(2, 10).attr & 0x8F, 14);     // netmail yellow
  EXPECT_EQ(s.At(2, 12).attr & 0x8F, 10);     // local light green
  EXPECT_EQ(s.At(49, 12).attr & 0x8F, 0x82);  // RCVD blinking green
  EXPECT_EQ(s.At(54, 12).attr & 0x8F, 10);    // area colour again after the mark
  EXPECT_EQ(s.At(54, 13).attr & 0x8F, 12);    // echomail light red
  EXPECT_EQ(s.At(54, 14).attr & 0x8F, 11);    // kind A light cyan
  // The last exported number behind "MsgNo: ".
  EXPECT_EQ(run.RowText(4).substr(59), "MsgNo: 5");
  EXPECT_EQ(s.At(67, 4).attr & 0x8F, 10);

  TestPlatform second(b.inst, b.Args());
  ASSERT_EQ(second.Run(), 0);
  EXPECT_EQ(second.RowText(10), " Sysop                     Anke Duerr           DUPE N[0001]-Netmail");
  EXPECT_EQ(second.Screen().At(49, 10).attr & 0x8F, 0x84);
  // No export: "MsgNo: " stays bare.
  EXPECT_EQ(second.RowText(4).substr(59), "MsgNo:");
}

TEST(Export, TheSixteenthLineScrollsTheList) {
  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  for (int i = 1; i <= 17; ++i) net.messages.push_back(Message("Sysop", "Sender " + std::to_string(i), "S", "t\r"));
  inst.layout.boards = {net};
  inst.Write();
  TestPlatform run(inst, {inst.out_dir(), "1", "Sysop"});
  ASSERT_EQ(run.Run(), 0);
  // Lines 1 and 2 fell off row 10; line 17 stands on row 24, row 25 is empty.
  EXPECT_NE(run.RowText(10).find("Sender 3 "), std::string::npos) << run.RowText(10);
  EXPECT_NE(run.RowText(24).find("Sender 17"), std::string::npos) << run.RowText(24);
  EXPECT_EQ(run.RowText(25), "");
  ASSERT_EQ(run.recorder.left.size(), 2u);

  // The plain transcript keeps every list line.
  fs::remove_all(inst.out_dir());
  fs::create_directories(inst.out_dir());
  fs::remove(inst.register_file());
  RunResult r = inst.Run({inst.out_dir(), "1", "Sysop"});
  for (int i = 1; i <= 17; ++i) EXPECT_TRUE(r.Has("Sender " + std::to_string(i) + " ")) << i;
}

TEST(Export, Numbering) {
  struct Case {
    const char* name;
    std::vector<std::string> existing;
    std::string hidden;  // given the other-execute bit
    std::string expected;
    bool samba = false;  // GLEANER_X_BITS=samba: the other-execute bit hides a file
  };
  const std::vector<Case> cases = {
      {"empty", {}, "", "2.MSG"},
      {"1.MSG", {"1.MSG"}, "", "2.MSG"},
      {"README", {"7.MSG", "README.MSG"}, "", "8.MSG"},
      {"zero", {"0.MSG"}, "", "2.MSG"},
      {"negative", {"-5.MSG"}, "", "2.MSG"},
      {"hidden", {"4.MSG", "9.MSG"}, "9.MSG", "5.MSG", true},
      // Samba's defaults: an execute bit (a CIFS mount's 0755) hides nothing.
      {"execute bit", {"4.MSG", "9.MSG"}, "9.MSG", "10.MSG"},
      {"lower case", {"11.msg"}, "", "12.MSG"},
      {"past 32767", {"40000.MSG"}, "", "40001.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Installation inst(dir);
    fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
    net.messages = {Message("Sysop", "A", "S", "t\r")};
    inst.layout.boards = {net};
    inst.Write();
    for (const std::string& f : c.existing) fixture::WriteFile(inst.out_file(f), {'x'});
    if (!c.hidden.empty()) chmod((inst.out_file(c.hidden)).c_str(), 0645);
    RunOptions o;
    o.args = {inst.out_dir(), "1", "Sysop"};
    o.env = inst.Env();
    if (c.samba) o.env["GLEANER_X_BITS"] = "samba";
    o.cwd = inst.root;
    RunResult r = RunGleanerBinary(o);
    ASSERT_EQ(r.exit_code, 0) << r.output;
    Bytes written = fixture::ReadFile(inst.out_file(c.expected));
    EXPECT_GT(written.size(), 190u);
    EXPECT_EQ(ListDir(inst.out_dir()).size(), c.existing.size() + 1);
  }
}

// A mount that shows every file with the execute bits (a CIFS mount's 0755)
// under GLEANER_X_BITS=samba: every stored message looks hidden, which the
// numbering cannot stand on, and one line says the setting does not fit.
TEST(Export, EveryStoredMessageLookingHiddenIsSaidOnce) {
  TempDir dir;
  Installation inst(dir);
  fixture::BoardSpec net{1, 1, "Netmail", "NETMAIL", {}};
  net.messages = {Message("Sysop", "A", "S", "t\r"), Message("Sysop", "B", "S", "u\r")};
  inst.layout.boards = {net};
  inst.Write();
  for (const char* f : {"4.MSG", "9.MSG"}) {
    fixture::WriteFile(inst.out_file(f), {'x'});
    chmod(inst.out_file(f).c_str(), 0755);
  }
  RunOptions o;
  o.args = {inst.out_dir(), "1", "Sysop"};
  o.env = inst.Env();
  o.env["GLEANER_X_BITS"] = "samba";
  o.cwd = inst.root;
  o.errors_apart = true;
  RunResult r = RunGleanerBinary(o);
  ASSERT_EQ(r.exit_code, 0) << r.output << r.errors;
  const std::string line = "looks hidden or system: GLEANER_X_BITS=samba does not fit this mount";
  const std::size_t first = r.errors.find(line);
  EXPECT_NE(first, std::string::npos) << r.errors << "\n--\n" << r.output;
  EXPECT_EQ(r.errors.find(line, first + 1), std::string::npos) << r.errors;
}

TEST(Export, BadMessageNameWarningIsCoveredByTheListLine) {
  Base b;
  fixture::WriteFile(b.inst.out_file("README.MSG"), {'x'});
  TestPlatform run(b.inst, {b.inst.out_dir(), "1", "Sysop"});
  ASSERT_EQ(run.Run(), 0);
  // "Bad Msg-Filename README" went to row 10 and the list line covered it.
  EXPECT_EQ(run.RowText(10), " Sysop                     Anke Duerr                N[0001]-Netmail");
}

TEST(Export, ABoardThatCannotBeOpenedEndsWithCode2AndHoldsUpNoOther) {
  Base b;
  fs::remove(b.inst.board_file(120, 'T'));
  RunResult r = b.inst.Run(b.Args());
  EXPECT_EQ(r.exit_code, 2) << r.output;
  EXPECT_TRUE(r.Has("■ Board 120 cannot be opened")) << r.output;
  // Boards 1 and 7 came before the broken board 120, board 205 after it.
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG"}));
  EXPECT_EQ(b.Out("4.MSG"), ExpectedStoredMessage(b.M(3, 0), "ARCH", kDate));
  EXPECT_EQ(b.Register().size(), 12u);
  // The header file is still there, untouched.
  EXPECT_TRUE(fs::exists(b.inst.board_file(120, 'H')));
}

TEST(Export, ABrokenBoardNeverCausesASecondExport) {
  Base b;
  fs::remove(b.inst.board_file(120, 'T'));
  ASSERT_EQ(b.inst.Run(b.Args()).exit_code, 2);
  fixture::WriteFile(b.inst.board_file(120, 'T'), Bytes{'e', 'c', 'h', 'o', ' ', 't', 'e', 'x', 't', '\r'});
  RunResult r = b.inst.Run(b.Args());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  EXPECT_EQ(b.Out("5.MSG"), ExpectedStoredMessage(b.M(2, 0), "FIDO.GER", kDate));
}

// The writes a clean run makes: those of the four stored messages and two
// of the register's (the first message is committed at once, the other three
// at the end, as the test clock stands still).
std::uint64_t CleanRunWrites() {
  Base clean;
  TestPlatform run(clean.inst, clean.Args());
  EXPECT_EQ(run.Run(), 0);
  return run.files.Calls(platform::FileOp::kWrite);
}

TEST(Export, DiskFullLeavesNoFileAndTheNextRunExportsTheMessage) {
  const std::uint64_t per_message = (CleanRunWrites() - 2) / 4;
  Base b;
  TestPlatform run(b.inst, b.Args());
  // The second stored message's first write (after the first message's
  // commit) finds the disk full.
  run.files.FailNth(platform::FileOp::kWrite, per_message + 2, platform::dos::kDiskFull);
  EXPECT_EQ(run.Run(), 255);
  std::vector<std::string> rows;
  for (int row = 1; row <= 25; ++row) rows.push_back(run.RowText(row));
  auto has = [&rows](const std::string& t) {
    for (const auto& r : rows)
      if (r == t) return true;
    return false;
  };
  EXPECT_TRUE(has("Fehler beim Schreiben!"));
  EXPECT_TRUE(has("L\x94sche 3.MSG"));
  EXPECT_EQ(ListDir(b.inst.out_dir()), std::vector<std::string>{"2.MSG"});
  // The first message stays registered, the failed one does not.
  EXPECT_EQ(b.Register().size(), 4u);

  RunResult r = b.inst.Run(b.Args());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  EXPECT_EQ(b.Out("3.MSG"), ExpectedStoredMessage(b.M(0, 2), "NETMAIL", kDate));
}

TEST(Export, ARegisterThatCannotBeWrittenIsReported) {
  const std::uint64_t writes = CleanRunWrites();
  Base b;
  TestPlatform run(b.inst, b.Args());
  run.files.FailNth(platform::FileOp::kWrite, writes, platform::dos::kDiskFull);
  int code = run.Run();
  EXPECT_EQ(code, 101);
  bool reported = false;
  for (int row = 1; row <= 25; ++row) reported |= run.RowText(row).rfind("Runtime error 101 at write", 0) == 0;
  EXPECT_TRUE(reported);
  // The messages the register could not take are taken back; the one it
  // took stays, and the next run exports the others once.
  EXPECT_EQ(ListDir(b.inst.out_dir()), std::vector<std::string>{"2.MSG"});
  EXPECT_EQ(b.Register().size(), 4u);
  bool taken_back = false;
  for (int row = 1; row <= 25; ++row)
    taken_back |= run.RowText(row).find("3 stored message(s) taken back") != std::string::npos;
  EXPECT_TRUE(taken_back);
  // What was taken back is no export: the summary counts the one that stayed.
  EXPECT_NE(run.recorder.text_.find("exported 1, duplicates 0, received 1, failed 3; stored 2.MSG; register 1 entries"),
            std::string::npos)
      << run.recorder.text_;

  RunResult r = b.inst.Run(b.Args());
  ASSERT_EQ(r.exit_code, 0) << r.output;
  EXPECT_EQ(ListDir(b.inst.out_dir()), (std::vector<std::string>{"2.MSG", "3.MSG", "4.MSG", "5.MSG"}));
  EXPECT_EQ(b.Register().size(), 16u);
}

}  // namespace
}  // namespace gleaner::testing
