#include "export/stored_message.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <utility>

#include "export/output_directory.h"
#include "fido/stored_header.h"
#include "fixture/ezy_fixture.h"
#include "harness.h"
#include "host/control_file.h"
#include "platform/console.h"
#include "platform/linux_file_system.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"
#include "test_platform.h"
#include "testing/fake_process.h"
#include "testing/faulty_file_system.h"
#include "testing/file_system_wrapper.h"
#include "testing/queued_keys.h"

namespace gleaner::exporting {
namespace {

namespace fs = std::filesystem;
namespace dos = platform::dos;
using fido::BuildStoredHeader;
using fido::FtsDateText;
using fido::StoredHeader;
using platform::Failing;
using platform::Short;
using Bytes = std::vector<std::uint8_t>;
using platform::FileOp;

// An output directory E:\OUT\ on a drive that maps to a fresh host directory.
struct Env : testing::TestPlatform {
  const std::string out = root + "/OUT";
  const std::string out_dos = "E:\\OUT\\";

  Env() { fs::create_directory(out); }
  explicit Env(platform::LinuxFileSystem::Conventions c) : TestPlatform(c) { fs::create_directory(out); }

  std::string Row(int row) const { return TrimRight(console.Screen().RowText(row)); }
  // Every name in the output directory, dot files included, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(out)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  void Put(const std::string& name, const std::string& content = "x") const {
    std::ofstream(out + "/" + name, std::ios::binary) << content;
  }
  Bytes Read(const std::string& name) const {
    std::ifstream in(out + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
  }
};

int EndCode(const std::function<void()>& f) {
  try {
    f();
  } catch (const ProgramEnd& end) {
    return end.code;
  }
  return -1;
}

Bytes Of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// ---- date text and header --------------------------------------------------

TEST(FtsDateText, FormatsEveryField) {
  struct Case {
    std::uint32_t packed;
    const char* text;
  };
  const Case cases[] = {
      {0x206570E4u, "05 Mar 96  14:07:08"},  // 1996-03-05, seconds bits 4
      {fixture::PackDosDateTime(2000, 1, 1, 0, 0, 0), "01 Jan 00  00:00:00"},
      {fixture::PackDosDateTime(2107, 12, 31, 23, 59, 58), "31 Dec 07  23:59:58"},
      {fixture::PackDosDateTime(1996, 2, 29, 0, 0, 0), "29 Feb 96  00:00:00"},
      // No real date or time: the DOS epoch, which every reader parses.
      {0, "01 Jan 80  00:00:00"},
      {fixture::PackDosDateTime(1980, 0, 0, 0, 0, 0), "01 Jan 80  00:00:00"},
      {fixture::PackDosDateTime(1996, 13, 9, 31, 63, 62), "01 Jan 80  00:00:00"},
      {fixture::PackDosDateTime(1996, 15, 9, 1, 2, 3), "01 Jan 80  00:00:00"},
      {fixture::PackDosDateTime(1996, 3, 0, 1, 2, 4), "01 Jan 80  00:00:00"},   // day 0
      {fixture::PackDosDateTime(1997, 2, 29, 1, 2, 4), "01 Jan 80  00:00:00"},  // not a leap year
      {fixture::PackDosDateTime(2100, 2, 29, 1, 2, 4), "01 Jan 80  00:00:00"},  // nor is 2100
      {fixture::PackDosDateTime(1996, 4, 31, 1, 2, 4), "01 Jan 80  00:00:00"},  // April has 30 days
      {fixture::PackDosDateTime(1996, 3, 5, 24, 0, 0), "01 Jan 80  00:00:00"},
      {fixture::PackDosDateTime(1996, 3, 5, 23, 60, 0), "01 Jan 80  00:00:00"},
      {fixture::PackDosDateTime(1996, 3, 5, 23, 59, 60), "01 Jan 80  00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(FtsDateText(c.packed), c.text) << std::hex << c.packed;
}

struct HeaderInput {
  std::string from = "F" + std::string(33, 'f') + "Z";  // 35 characters
  std::string to = "T" + std::string(33, 't') + "Y";
  std::string subject = "S" + std::string(70, 's') + "X";  // 72 characters
  fixture::MessageSpec AsMessage() const {
    fixture::MessageSpec m;
    m.from = from;
    m.to = to;
    m.subject = subject;
    m.written_at = 0x206570E4u;
    m.dest = {2, 0x0F10, 0x0506, 0x0708};
    m.orig = {0x0102, 0x1234, 0x0A0B, 0x0C0D};
    return m;
  }
};

// The expected header, laid out byte by byte.
StoredHeader ExpectedHeader(const HeaderInput& in, std::array<std::uint8_t, 8> dest /* zone, net, node, point LE */) {
  StoredHeader e{};
  for (std::size_t i = 0; i < 35; ++i) e[i] = static_cast<std::uint8_t>(in.from[i]);
  for (std::size_t i = 0; i < 35; ++i) e[36 + i] = static_cast<std::uint8_t>(in.to[i]);
  for (std::size_t i = 0; i < 72; ++i) e[72 + i] = static_cast<std::uint8_t>(in.subject[i]);
  const std::string date = "05 Mar 96  14:07:08";
  for (std::size_t i = 0; i < 19; ++i) e[144 + i] = static_cast<std::uint8_t>(date[i]);
  e[176] = dest[0], e[177] = dest[1];  // destination zone
  e[174] = dest[2], e[175] = dest[3];  // destination net
  e[166] = dest[4], e[167] = dest[5];  // destination node
  e[180] = dest[6], e[181] = dest[7];  // destination point
  e[168] = 0x0B, e[169] = 0x0A;        // origin node
  e[172] = 0x34, e[173] = 0x12;        // origin net
  e[178] = 0x02, e[179] = 0x01;        // origin zone
  e[182] = 0x0D, e[183] = 0x0C;        // origin point
  e[186] = 0x81;
  return e;
}

TEST(BuildStoredHeader, TakesTheHostAddressFromTheControlFile) {
  HeaderInput in;
  fixture::ControlFileSpec setup;
  setup.addresses = {{2, 240, 1, 0}, {0x0302, 0x0ABC, 0x0063, 0x0004}};
  setup.zone_net = {{1, 0xFFFF, 0}, {2, 0x0F10, 1}, {0, 0, 0}};
  const host::ControlFile control(fixture::EncodeControlFile(setup));
  const auto header = fixture::EncodeMessageHeader(in.AsMessage(), 0, 0);
  const StoredHeader got = BuildStoredHeader(header, host::HostAddressLookup(control));
  EXPECT_EQ(got, ExpectedHeader(in, {0x02, 0x03, 0xBC, 0x0A, 0x63, 0x00, 0x04, 0x00}));
  EXPECT_EQ(got[35], 0);
  EXPECT_EQ(got[71], 0);
  EXPECT_EQ(got[143], 'X');  // a 72-character subject fills its field
  EXPECT_EQ(got[163], 0);
}

TEST(BuildStoredHeader, KeepsTheMessagesOwnDestinationWithoutAControlFile) {
  HeaderInput in;
  const auto header = fixture::EncodeMessageHeader(in.AsMessage(), 0, 0);
  EXPECT_EQ(BuildStoredHeader(header, {}), ExpectedHeader(in, {0x02, 0x00, 0x10, 0x0F, 0x06, 0x05, 0x08, 0x07}));
}

TEST(BuildStoredHeader, OversizedLengthBytesStayInsideTheirFields) {
  HeaderInput in;
  auto header = fixture::EncodeMessageHeader(in.AsMessage(), 0, 0);
  header[ezycom::message_header::kWhoTo] = 0xFF;
  header[ezycom::message_header::kWhoFrom] = 0xFF;
  header[ezycom::message_header::kSubject] = 0xFF;
  EXPECT_EQ(BuildStoredHeader(header, {}), ExpectedHeader(in, {0x02, 0x00, 0x10, 0x0F, 0x06, 0x05, 0x08, 0x07}));
}

// ---- numbering ---------------------------------------------------------------

TEST(MsgFileNumber, ReadsThePartBeforeTheFirstDot) {
  struct Case {
    const char* name;
    std::int32_t number;
    const char* warning;  // "" when none
  };
  const Case cases[] = {
      {"7.MSG", 7, ""},
      {"-5.MSG", -5, ""},
      {"$1F.MSG", 31, ""},
      {"3.4.MSG", 3, ""},
      {"40000.MSG", 40000, ""},
      {"README.MSG", 0, "Bad Msg-Filename README"},
      {"99999999999.MSG", 0, "Bad Msg-Filename 99999999999"},
      {"12a.MSG", 0, "Bad Msg-Filename 12a"},
      {".MSG", 0, "Bad Msg-Filename"},
  };
  for (const Case& c : cases) {
    Env env;
    EXPECT_EQ(MsgFileNumber(env.console, c.name), c.number) << c.name;
    EXPECT_EQ(env.Row(1), c.warning) << c.name;
  }
}

// The list line goes over the warning: on the last row the warning must
// neither scroll the screen nor wrap onto another row.
TEST(MsgFileNumber, TheWarningNeverScrollsTheScreen) {
  Env env;
  env.console.GotoXY(1, 1);
  env.console.Write("title");
  for (int row : {24, 25}) {
    SCOPED_TRACE(row);
    env.console.GotoXY(1, row);
    MsgFileNumber(env.console, std::string(100, 'X') + ".MSG");
    EXPECT_EQ(env.Row(1), "title");
    EXPECT_EQ(env.Row(row), "Bad Msg-Filename " + std::string(62, 'X'));
    EXPECT_EQ(env.console.WhereX(), 1);
    EXPECT_EQ(env.console.WhereY(), row == 25 ? 25 : row + 1);
  }
  EXPECT_EQ(env.Row(25), "Bad Msg-Filename " + std::string(62, 'X'));
}

TEST(HighestMsgNumber, CountsOnlyOrdinaryNumberedFiles) {
  struct Case {
    std::vector<const char*> files;
    std::vector<const char*> hidden;
    std::int32_t highest;
    const char* warning;
  };
  const Case cases[] = {
      {{}, {}, 1, ""},
      {{"1.MSG"}, {}, 1, ""},
      {{"7.MSG", "README.MSG"}, {}, 7, "Bad Msg-Filename README"},
      {{"0.MSG"}, {}, 1, ""},
      {{"-5.MSG"}, {}, 1, ""},
      {{"4.MSG"}, {"9.MSG"}, 4, ""},
      {{"3.MSG", "12.msg", "5.TXT"}, {}, 12, ""},
      // Both spellings count, and one number held in both is still one number.
      {{"9.msg", "3.MSG", "5.msg"}, {}, 9, ""},
      {{"4.MSG", "4.msg", "2.Msg"}, {}, 4, ""},
      {{"6.MSG"}, {"8.msg"}, 6, ""},
      {{"40000.MSG", "2.MSG"}, {}, 40000, ""},
      // Names DOS never wrote (more than eight characters) do not count, so
      // that no stray file blocks the numbering.
      {{"2147483647.MSG", "7.MSG"}, {}, 7, ""},
      {{"2147483646.MSG"}, {}, 1, ""},
      {{"123456789.MSG", "LONGNAME9.MSG", "3.MSG"}, {}, 3, ""},
      {{"99999999.MSG", "5.MSG"}, {}, 99999999, ""},
      // More hidden files above the highest ordinary one than a first look keeps.
      {{"4.MSG", "3.MSG"},
       {"10.MSG", "11.MSG", "12.MSG", "13.MSG", "14.MSG", "15.MSG", "16.MSG", "17.MSG", "18.MSG", "19.MSG"},
       4,
       ""},
  };
  // Hidden files by the other-execute bit: GLEANER_X_BITS=samba.
  platform::LinuxFileSystem::Conventions samba;
  samba.execute_bits_as_attributes = true;
  for (const Case& c : cases) {
    Env env(samba);
    for (const char* f : c.files) env.Put(f);
    for (const char* f : c.hidden) {
      env.Put(f);
      fs::permissions(env.out + "/" + f, fs::perms::others_exec, fs::perm_options::add);
    }
    fs::create_directory(env.out + "/50.MSG");  // a directory is no stored message
    const std::int32_t got = HighestMsgNumber(env.p, env.out_dos);
    EXPECT_EQ(got, c.highest) << (c.files.empty() ? "empty" : c.files[0]);
    EXPECT_EQ(env.Row(1), c.warning);
    // Without the trailing backslash the same directory is searched.
    EXPECT_EQ(HighestMsgNumber(env.p, "E:\\OUT"), c.highest);
  }
}

// ---- writing -----------------------------------------------------------------

struct Message {
  std::int32_t text_length = 1000;
  std::uint32_t bytes_read = 1000;
  std::size_t piece = 300;  // the size of the pieces the text comes in
  bool unreadable = false;  // the source fails after its first piece
  std::string tag = "ECHO_TAG9";
  ezycom::MessageHeader header = fixture::EncodeMessageHeader(HeaderInput{}.AsMessage(), 0, 0);
  Bytes text;

  Message() { Prepare(); }
  void Prepare() {
    le::PutU32(header, ezycom::message_header::kTextLength, static_cast<std::uint32_t>(text_length));
    text.resize(bytes_read);
    for (std::uint32_t i = 0; i < bytes_read; ++i) text[i] = static_cast<std::uint8_t>('a' + i % 26);
  }
  bool Deliver(const ezycom::TextSink& take) {
    for (std::size_t at = 0; at < text.size(); at += piece) {
      take(std::span<const std::uint8_t>(text).subspan(at, std::min(piece, text.size() - at)));
      if (unreadable) return false;
    }
    return true;
  }
  // Into a directory of its own: no numbering proves anything there.
  StoredMessageResult Write(Env& env, std::int32_t number, MsgNameCase name_case = MsgNameCase::kUpper) {
    OutputDirectory out(env.out_dos, name_case);
    return Write(env.p, out, number);
  }
  StoredMessageResult Write(platform::Platform& p, OutputDirectory& out, std::int32_t number) {
    return WriteStoredMessage(p, out, number, header, [this](const ezycom::TextSink& take) { return Deliver(take); },
                              tag, {});
  }
};

TEST(WriteStoredMessage, WritesHeaderAreaLineAndText) {
  Env env;
  Message m;
  const StoredMessageResult result = m.Write(env, 2);
  EXPECT_TRUE(result.written);
  EXPECT_EQ(result.number, 2);

  EXPECT_EQ(le::I32(m.header, ezycom::message_header::kTextLength), 1015);
  const StoredHeader stored = BuildStoredHeader(m.header, {});
  Bytes expected(stored.begin(), stored.end());
  const Bytes area = Of("AREA:ECHO_TAG9\r");
  expected.insert(expected.end(), area.begin(), area.end());
  expected.insert(expected.end(), m.text.begin(), m.text.end());
  EXPECT_EQ(env.Read("2.MSG"), expected);
  EXPECT_EQ(expected.size(), 190u + 1015u);
  EXPECT_EQ(env.Names(), std::vector<std::string>{"2.MSG"});  // no temporary left
}

TEST(WriteStoredMessage, EmptyTagGivesABareAreaLine) {
  Env env;
  Message m;
  m.tag = "";
  m.Write(env, 3);
  const Bytes file = env.Read("3.MSG");
  ASSERT_EQ(file.size(), 190u + 6u + 1000u);
  EXPECT_EQ(Bytes(file.begin() + 190, file.begin() + 196), Of("AREA:\r"));
  EXPECT_EQ(file[196], 'a');
}

// The file holds what the text source delivers, nothing added: no zeros
// behind a text the board's file held only in part.
TEST(WriteStoredMessage, WritesTheTextAsDeliveredWithNothingAdded) {
  const std::uint32_t cases[] = {0, 1, 10, 70000};
  for (std::uint32_t delivered : cases) {
    SCOPED_TRACE(delivered);
    Env env;
    Message m;
    m.text_length = 70000;
    m.bytes_read = delivered;
    m.piece = 4096;
    m.Prepare();
    ASSERT_TRUE(m.Write(env, 2).written);
    const Bytes file = env.Read("2.MSG");
    ASSERT_EQ(file.size(), 190u + 15u + delivered);
    EXPECT_TRUE(std::equal(m.text.begin(), m.text.end(), file.begin() + 205));
  }
}

TEST(WriteStoredMessage, AnUnreadableTextLeavesNoFileAndGoesOn) {
  Env env;
  Message m;
  m.unreadable = true;
  const StoredMessageResult result = m.Write(env, 2);
  EXPECT_FALSE(result.written);
  EXPECT_TRUE(env.Names().empty());
  EXPECT_EQ(env.Row(1), "");  // no failure lines: the scan goes on
  // The next message gets the number.
  Message next;
  EXPECT_EQ(next.Write(env, 2).number, 2);
  EXPECT_EQ(env.Names(), std::vector<std::string>{"2.MSG"});
}

TEST(WriteStoredMessage, AnExistingNameIsNeverReplaced) {
  Env env;
  env.Put("5.MSG", "older five");
  env.Put("6.MSG", "hidden six");
  fs::permissions(env.out + "/6.MSG", fs::perms::others_exec, fs::perm_options::add);
  Message m;
  EXPECT_EQ(m.Write(env, 5).number, 7);
  EXPECT_EQ(env.Read("5.MSG"), Of("older five"));
  EXPECT_EQ(env.Read("6.MSG"), Of("hidden six"));
  EXPECT_EQ(env.Read("7.MSG").size(), 190u + 1015u);
  EXPECT_EQ(env.Names(), (std::vector<std::string>{"5.MSG", "6.MSG", "7.MSG"}));
}

// The setting chooses the spelling of the new name only: a number held in
// either spelling (ordinary or hidden) is taken, whichever the setting.
TEST(WriteStoredMessage, SpellsTheNameAsSetAndTakesBothSpellingsForOneNumber) {
  struct Case {
    MsgNameCase name_case;
    std::vector<const char*> existing;
    const char* hidden;
    std::int32_t number;
    const char* name;
  };
  const Case cases[] = {
      {MsgNameCase::kUpper, {}, nullptr, 2, "2.MSG"},
      {MsgNameCase::kLower, {}, nullptr, 2, "2.msg"},
      {MsgNameCase::kLower, {"2.MSG", "3.Msg"}, nullptr, 4, "4.msg"},
      {MsgNameCase::kUpper, {"2.msg", "3.mSG"}, nullptr, 4, "4.MSG"},
      {MsgNameCase::kLower, {"2.msg"}, "3.MSG", 4, "4.msg"},
      {MsgNameCase::kUpper, {"2.MSG"}, "3.msg", 4, "4.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Env env;
    std::vector<std::string> expected_names;
    for (const char* f : c.existing) {
      env.Put(f, "older");
      expected_names.emplace_back(f);
    }
    if (c.hidden != nullptr) {
      env.Put(c.hidden, "older");
      fs::permissions(env.out + "/" + c.hidden, fs::perms::others_exec, fs::perm_options::add);
      expected_names.emplace_back(c.hidden);
    }
    Message m;
    OutputDirectory out(env.out_dos, c.name_case);
    const StoredMessageResult result = WriteStoredMessage(
        env.p, out, 2, m.header, [&m](const ezycom::TextSink& take) { return m.Deliver(take); }, m.tag, {});
    EXPECT_EQ(result.number, c.number);
    EXPECT_EQ(result.name, env.out_dos + c.name);
    EXPECT_EQ(env.Read(c.name).size(), 190u + 1015u);
    for (const std::string& f : expected_names) EXPECT_EQ(env.Read(f), Of("older")) << f;
    expected_names.emplace_back(c.name);
    std::sort(expected_names.begin(), expected_names.end());
    EXPECT_EQ(env.Names(), expected_names);
    EXPECT_EQ(StoredMessageName(env.out_dos, c.number, c.name_case), env.out_dos + c.name);
  }
}

TEST(ParseMsgNameCase, TakesUpperOrLowerInAnyCase) {
  EXPECT_EQ(ParseMsgNameCase(""), MsgNameCase::kUpper);
  EXPECT_EQ(ParseMsgNameCase("upper"), MsgNameCase::kUpper);
  EXPECT_EQ(ParseMsgNameCase("UPPER"), MsgNameCase::kUpper);
  EXPECT_EQ(ParseMsgNameCase("lower"), MsgNameCase::kLower);
  EXPECT_EQ(ParseMsgNameCase("Lower"), MsgNameCase::kLower);
  for (const char* bad : {"lowercase", "1", " lower", "msg", "l"})
    EXPECT_EQ(ParseMsgNameCase(bad), std::nullopt) << bad;
}

TEST(WriteStoredMessage, CreateFailureReportsAndEnds) {
  Env env;
  Message m;
  OutputDirectory out("E:\\MISSING\\");
  EXPECT_EQ(EndCode([&] {
              WriteStoredMessage(env.p, out, 2, m.header,
                                 [&m](const ezycom::TextSink& take) { return m.Deliver(take); }, "T", {});
            }),
            255);
  EXPECT_EQ(env.Row(1), "Fehler beim Oeffnen (Schreiben)!");
  EXPECT_EQ(env.Row(2), "L\x94sche 2.MSG");
  EXPECT_EQ(env.Row(3),
            "Datei nicht ge\x94"
            "ffnet");  // nothing was opened, nothing erased
  EXPECT_TRUE(env.Names().empty());
}

TEST(WriteStoredMessage, EveryWriteFailureLeavesNoFileBehind) {
  // How many writes a message of a few pieces takes.
  std::uint64_t writes = 0;
  {
    Env env;
    Message m;
    m.bytes_read = 20;
    m.piece = 10;
    m.Prepare();
    m.Write(env, 2);
    writes = env.files.Calls(FileOp::kWrite);
  }
  ASSERT_EQ(writes, 2u);  // the header with the AREA line and the first piece, then the second

  struct Case {
    std::string what;
    platform::Fault fault;
  };
  std::vector<Case> cases;
  for (std::uint64_t i = 1; i <= writes; ++i) {
    cases.push_back({"disk full on write " + std::to_string(i), Failing(FileOp::kWrite, i, dos::kDiskFull)});
    cases.push_back({"short write " + std::to_string(i), Short(FileOp::kWrite, i, 1)});
  }
  cases.push_back({"sync", Failing(FileOp::kSync, 1, dos::kWriteFault)});
  cases.push_back({"close", Failing(FileOp::kClose, 1, dos::kWriteFault)});
  // The first link finds 2.MSG taken; the second, to 3.MSG, fails.
  cases.push_back({"link", Failing(FileOp::kLinkNew, 2, dos::kAccessDenied)});
  // The temporary name cannot be erased after the link: the linked file goes.
  cases.push_back({"erase after link", Failing(FileOp::kErase, 1, dos::kAccessDenied)});
  // The look at the number's other spellings after the link fails: the
  // number cannot be told to be ours alone, and the linked file goes.
  cases.push_back({"look after link", Failing(FileOp::kFind, 1, dos::kReadFault)});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.Put("2.MSG", "taken");  // the file would go to 3.MSG; a failure leaves 2.MSG alone
    Message m;
    m.bytes_read = 20;
    m.piece = 10;
    m.Prepare();
    env.files.Inject(c.fault);
    EXPECT_EQ(EndCode([&] { m.Write(env, 2); }), 255);
    EXPECT_EQ(env.Row(1), "Fehler beim Schreiben!");
    // The file is closed once it has its number: a failed close is the
    // linked file's, and it goes.
    EXPECT_EQ(env.Row(2),
              c.fault.op == FileOp::kWrite || c.fault.op == FileOp::kSync ? "L\x94sche 2.MSG" : "L\x94sche 3.MSG");
    EXPECT_EQ(env.Row(3), "");  // the erase worked: no error text
    EXPECT_EQ(env.Names(), std::vector<std::string>{"2.MSG"});
    EXPECT_EQ(env.Read("2.MSG"), Of("taken"));
  }
}

// A link that fails for another reason than a taken name (its own file gone,
// as another machine's clean-up can make it) leaves the name alone when it
// holds another writer's message: only this run's own file is taken back.
TEST(WriteStoredMessage, AFailedLinkNeverTakesAnotherWritersFile) {
  Env env;
  env.Put("2.MSG", "taken");
  Message m;
  // The first link finds 2.MSG taken; the second fails while another
  // writer's 3.MSG lies there.
  env.files.FailNth(FileOp::kLinkNew, 2, dos::kFileNotFound);
  env.Put("3.MSG", "theirs");
  EXPECT_EQ(EndCode([&] { m.Write(env, 2); }), 255);
  EXPECT_EQ(env.Read("3.MSG"), Of("theirs"));
  EXPECT_EQ(env.Read("2.MSG"), Of("taken"));
}

TEST(WriteStoredMessage, AFailedEraseIsShownWithItsText) {
  Env env;
  Message m;
  env.files.FailNth(FileOp::kWrite, 2, dos::kDiskFull);
  env.files.FailNth(FileOp::kErase, 1, dos::kAccessDenied);
  EXPECT_EQ(EndCode([&] { m.Write(env, 2); }), 255);
  EXPECT_EQ(env.Row(1), "Fehler beim Schreiben!");
  EXPECT_EQ(env.Row(2), "L\x94sche 2.MSG");
  EXPECT_EQ(env.Row(3), "Dateizugriff verweigert");
}

// ---- numbering across a run ------------------------------------------------------

// Runs `command` in a shell of its own: another process in the output
// directory, as the host product is.
void ByAnotherProcess(const Env& env, const std::string& command) {
  const std::string line = "cd '" + env.out + "' && " + command;
  ASSERT_EQ(std::system(line.c_str()), 0) << command;
}

// A file system that can prove nothing (a network share): no name watch.
struct NoNotices final : platform::FileSystemWrapper {
  using FileSystemWrapper::FileSystemWrapper;
  std::unique_ptr<platform::NameWatch> WatchNames(std::string_view) override { return nullptr; }
};

// Counts the reads of the notices of every watch the file system starts.
struct CountedWatches final : platform::FileSystemWrapper {
  using FileSystemWrapper::FileSystemWrapper;
  struct Watch final : platform::NameWatch {
    Watch(std::unique_ptr<platform::NameWatch> real, int& reads) : real(std::move(real)), reads(reads) {}
    void Expect(std::string_view name) override { real->Expect(name); }
    bool Unchanged() override {
      ++reads;
      return real->Unchanged();
    }
    std::unique_ptr<platform::NameWatch> real;
    int& reads;
  };
  std::unique_ptr<platform::NameWatch> WatchNames(std::string_view pattern) override {
    std::unique_ptr<platform::NameWatch> real = target().WatchNames(pattern);
    return real ? std::make_unique<Watch>(std::move(real), reads) : nullptr;
  }
  int reads = 0;
};

// One export as the run makes it: the number, then the write, which
// claims it.
std::int32_t ExportOne(platform::Platform& p, OutputDirectory& out, Message& m) {
  const std::int32_t number = out.Next(p);
  return m.Write(p, out, number).number;
}

// The names of the output directory grouped by number, case ignored: a
// number with two names is one a DOS host shows once.
std::vector<std::string> NamesHeldTwice(const Env& env) {
  std::map<std::string, int> count;
  for (const std::string& name : env.Names()) {
    std::string key = name;
    for (char& ch : key) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    ++count[key];
  }
  std::vector<std::string> twice;
  for (const auto& [key, n] : count)
    if (n > 1) twice.push_back(key);
  return twice;
}

// Two exports of one run with another process's change between them, after
// a pause: on the local disk the number is kept while nothing else happens
// (no search), and every change by another process (adding, removing,
// renaming, hiding a stored message) is seen before the next number is
// chosen.
TEST(MessageNumbering, SeesAnotherProcessBetweenTwoExports) {
  struct Case {
    const char* what;
    const char* command;  // run after 8.MSG and 9.MSG were written by us
    std::int32_t next;    // the number the export after it gets
    bool searched;
  };
  const Case cases[] = {
      {"nothing", "true", 10, false},
      {"another kind of file", "echo x >NOTES.TXT && echo y >.hidden", 10, false},
      {"adds", "echo x >20.MSG", 21, true},
      {"adds in lower case", "echo x >30.msg", 31, true},
      {"removes ours", "rm 9.MSG", 9, true},
      {"renames", "mv 8.MSG 40.MSG", 41, true},
      {"hides ours", "mv 9.MSG .9.MSG", 9, true},
      {"changes the attributes of ours", "chmod a-w 9.MSG", 10, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    env.process.SetClockStep(60'000);  // a minute between any two readings of the clock
    env.Put("7.MSG");
    OutputDirectory out(env.out_dos);
    Message m;
    for (std::int32_t expected : {8, 9}) ASSERT_EQ(ExportOne(env.p, out, m), expected);
    env.files.ResetCounts();
    ByAnotherProcess(env, c.command);
    EXPECT_EQ(out.Next(env.p), c.next);
    EXPECT_EQ(env.files.Calls(FileOp::kFind) > 0, c.searched);
    // Our own next export keeps the number, with no search or look again.
    const StoredMessageResult written = m.Write(env.p, out, c.next);
    env.files.ResetCounts();
    EXPECT_EQ(out.Next(env.p), written.number + 1);
    EXPECT_EQ(env.files.Calls(FileOp::kFind), 0u);
  }
}

// In a burst of exports the notices are read once per message, after its
// link; the proof serves the next number. A change made meanwhile is seen at
// the next link, and the number after it is searched for.
TEST(MessageNumbering, ABurstReadsTheNoticesOncePerExport) {
  Env env;
  CountedWatches watches{env.files};
  platform::Platform p{watches, env.process, env.console};
  env.Put("7.MSG");
  OutputDirectory out(env.out_dos);
  Message m;
  ASSERT_EQ(ExportOne(p, out, m), 8);
  watches.reads = 0;
  env.files.ResetCounts();
  for (std::int32_t expected : {9, 10, 11}) ASSERT_EQ(ExportOne(p, out, m), expected);
  EXPECT_EQ(watches.reads, 3);
  EXPECT_EQ(env.files.Calls(FileOp::kFind), 0u);  // no search, no look
  ByAnotherProcess(env, "echo x >30.MSG");
  EXPECT_EQ(ExportOne(p, out, m), 12);
  EXPECT_EQ(ExportOne(p, out, m), 31);
}

// A name taken between the number and the link moves the export to the
// next number, and the numbering searches again.
TEST(MessageNumbering, AnotherProcessTakingTheNumberIsSeenToo) {
  Env env;
  OutputDirectory out(env.out_dos);
  Message m;
  const std::int32_t first = out.Next(env.p);
  ASSERT_EQ(first, 2);
  ByAnotherProcess(env, "echo x >2.MSG");
  const StoredMessageResult written = m.Write(env.p, out, first);
  EXPECT_EQ(written.number, 3);
  EXPECT_EQ(out.Next(env.p), 4);
  ByAnotherProcess(env, "rm 2.MSG 3.MSG");
  env.process.SetClockStep(60'000);  // after a pause
  EXPECT_EQ(out.Next(env.p), 2);
}

// A number above every name the search saw (a directory or hidden file
// too) and above our own links is free in every spelling while nobody else
// changes a name: it is linked as spelled, and after the link the watch
// proves it ours alone. A change by another makes that unknown.
TEST(MessageNumbering, KnowsWhenNoSpellingOfTheNextNameExists) {
  Env env;
  env.Put("7.MSG");
  fs::create_directory(env.out + "/12.msg");  // no stored message, but a name of 12
  MessageNumbering numbering;
  Message m;
  EXPECT_EQ(numbering.Next(env.p, env.out_dos), 8);
  EXPECT_FALSE(numbering.SpellingFree(8));
  EXPECT_FALSE(numbering.SpellingFree(12));
  EXPECT_TRUE(numbering.SpellingFree(13));
  env.Put("13.MSG");
  EXPECT_TRUE(numbering.HeldAlone(env.p, env.out_dos, 13, "13.MSG"));  // its name, as if ours
  numbering.Linked(13);
  EXPECT_FALSE(numbering.SpellingFree(13));
  EXPECT_TRUE(numbering.SpellingFree(14));
  env.Put("14.MSG");
  EXPECT_FALSE(numbering.HeldAlone(env.p, "E:\\ELSEWHERE\\", 14, "14.MSG"));  // not the path searched
  ByAnotherProcess(env, "echo x >15.msg");
  env.Put("15.MSG");
  EXPECT_FALSE(numbering.HeldAlone(env.p, env.out_dos, 15, "15.MSG"));
  EXPECT_FALSE(numbering.SpellingFree(16));
  env.files.ResetCounts();
  EXPECT_EQ(numbering.Next(env.p, env.out_dos), 16);
  EXPECT_GT(env.files.Calls(FileOp::kFind), 0u);
}

// Where no watch can prove anything, the directory is searched before
// every stored message, and a change made meanwhile is seen.
TEST(MessageNumbering, WithoutNoticesSearchesEveryTime) {
  Env env;
  NoNotices share{env.disk};
  platform::FaultyFileSystem counted{share};
  platform::Platform p{counted, env.process, env.console};
  MessageNumbering numbering;
  EXPECT_EQ(numbering.Next(p, env.out_dos), 2);
  EXPECT_FALSE(numbering.SpellingFree(2));
  EXPECT_FALSE(numbering.HeldAlone(p, env.out_dos, 2, "2.MSG"));
  numbering.Linked(2);
  env.Put("2.MSG");
  counted.ResetCounts();
  EXPECT_EQ(numbering.Next(p, env.out_dos), 3);
  EXPECT_GT(counted.Calls(FileOp::kFind), 0u);
  env.Put("50.MSG");
  EXPECT_EQ(numbering.Next(p, env.out_dos), 51);
  fs::remove(env.out + "/50.MSG");
  EXPECT_EQ(numbering.Next(p, env.out_dos), 3);
}

// Another writer whose link of a number lands together with ours: the
// first link that succeeds is followed at once by the other writer's name
// `theirs`, before anything else is asked. Without notices where
// `notices` is false (a share).
struct RacingLinks final : platform::FileSystemWrapper {
  RacingLinks(platform::FileSystem& target, const Env& env, std::string theirs, bool notices)
      : FileSystemWrapper(target), env(env), theirs(std::move(theirs)), notices(notices) {}
  int LinkNew(std::string_view from, std::string_view to, bool exact = false) override {
    return Then(target().LinkNew(from, to, exact));
  }
  std::unique_ptr<platform::NameWatch> WatchNames(std::string_view pattern) override {
    return notices ? target().WatchNames(pattern) : nullptr;
  }
  int Then(int rc) {
    if (rc == dos::kOk && !theirs.empty()) env.Put(std::exchange(theirs, ""), "theirs");
    return rc;
  }
  const Env& env;
  std::string theirs;
  bool notices;
};

// Another writer links the number in another spelling as we link it (a run
// with the other setting, a tool that writes "n.msg"): our link is taken
// back and the next number taken, the other writer's file stays as it was,
// and no number is left with two names. So on the local disk with its
// watch, and on a share without one.
TEST(WriteStoredMessage, GivesUpANumberAnotherWriterSpellsOtherwise) {
  struct Case {
    const char* what;
    MsgNameCase ours;
    const char* theirs;  // linked with ours; "" for none
    bool watch;
    std::int32_t number;  // what our file gets
    const char* name;
  };
  const Case cases[] = {
      {"nobody else", MsgNameCase::kUpper, "", true, 8, "8.MSG"},
      {"lower case, watched", MsgNameCase::kUpper, "8.msg", true, 9, "9.MSG"},
      {"mixed case, watched", MsgNameCase::kUpper, "8.Msg", true, 9, "9.MSG"},
      {"upper case against ours in lower", MsgNameCase::kLower, "8.MSG", true, 9, "9.msg"},
      {"another number, watched", MsgNameCase::kUpper, "20.msg", true, 8, "8.MSG"},
      {"lower case, no watch", MsgNameCase::kUpper, "8.msg", false, 9, "9.MSG"},
      {"upper case, no watch", MsgNameCase::kLower, "8.MSG", false, 9, "9.msg"},
      {"a longer name, no watch", MsgNameCase::kUpper, "8.msg2", false, 8, "8.MSG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Env env;
    RacingLinks racing{env.files, env, c.theirs, c.watch};
    platform::Platform p{racing, env.process, env.console};
    env.Put("7.MSG", "older");
    OutputDirectory out(env.out_dos, c.ours);
    Message m;
    const std::string theirs = c.theirs;
    EXPECT_EQ(ExportOne(p, out, m), c.number);
    EXPECT_EQ(env.Read(c.name).size(), 190u + 1015u);
    if (!theirs.empty()) {
      EXPECT_EQ(env.Read(theirs), Of("theirs"));
    }
    EXPECT_EQ(env.Read("7.MSG"), Of("older"));
    EXPECT_EQ(NamesHeldTwice(env), std::vector<std::string>{});
    std::vector<std::string> expected = {"7.MSG", c.name};
    if (!theirs.empty()) expected.push_back(theirs);
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(env.Names(), expected);
    // The number after it comes from a search where another's name came.
    const std::int32_t after = theirs == "20.msg" ? 21 : c.number + 1;
    EXPECT_EQ(ExportOne(p, out, m), after);
  }
}

}  // namespace
}  // namespace gleaner::exporting
