// The stored-message viewer: what it makes of a message built by hand, of
// short and garbage files, and that nothing from a file reaches the
// terminal as a control code.
#include "msgview/msgview.h"

#include <gtest/gtest.h>

#include <sstream>

#include "harness.h"
#include "support/cp437.h"

namespace gleaner::testing {
namespace {

using fixture::Bytes;

// Text is held as raw code page 437 bytes, so an umlaut is one byte here. Address words that a
// test leaves alone stay zero.
struct Hand {
  std::string from, to, subject, date;
  std::uint16_t orig[4]{}, dest[4]{};  // zone, net, node, point
  std::uint16_t attribute = 0;
  std::string body;
};

// The FTS-0001 header placed byte by byte, independent of the viewer's offsets.
Bytes Build(const Hand& m) {
  // The zero fill ends every text field shorter than its slot and gives the words not set below
  // the value 0.
  Bytes b(190, 0);
  // Copies without a length check or a terminator: from and to must stay below 36 bytes, subject
  // below 72 and date below 20, or the text runs on into the next field.
  auto chars = [&b](std::size_t at, const std::string& s) {
    for (std::size_t i = 0; i < s.size(); ++i) b[at + i] = static_cast<std::uint8_t>(s[i]);
  };
  // Low byte first: net 241 is stored as F1 00.
  auto w16 = [&b](std::size_t at, unsigned v) {
    b[at] = static_cast<std::uint8_t>(v & 0xFF);
    b[at + 1] = static_cast<std::uint8_t>(v >> 8);
  };
  chars(0, m.from);
  chars(36, m.to);
  chars(72, m.subject);
  chars(144, m.date);
  w16(166, m.dest[2]);
  w16(168, m.orig[2]);
  w16(172, m.orig[1]);
  w16(174, m.dest[1]);
  w16(176, m.dest[0]);
  w16(178, m.orig[0]);
  w16(180, m.dest[3]);
  w16(182, m.orig[3]);
  w16(186, m.attribute);
  // The body follows the header directly and gets no terminator, so a test that wants closing zero
  // bytes puts them into body itself.
  b.insert(b.end(), m.body.begin(), m.body.end());
  return b;
}

Hand Sample() {
  Hand m;
  m.from = "Anke D\x81rr";
  m.to = "Sysop";
  m.subject = "Re: Treffen am Wochenende";
  m.date = "05 Mar 96  14:07:08";
  // Point 0 is left out of the printed address, giving 2:241/7, while point 1 below gives
  // 2:240/5.1.
  m.orig[0] = 2, m.orig[1] = 241, m.orig[2] = 7, m.orig[3] = 0;
  m.dest[0] = 2, m.dest[1] = 240, m.dest[2] = 5, m.dest[3] = 1;
  m.attribute = 0x0081;
  // Lone CR and CR LF are mixed on purpose, and \x01 marks a control line. The zero bytes are
  // appended as a counted string because a plain literal would end at the first of them.
  m.body = std::string("AREA:FIDO.GER\r\x01MSGID: 2:241/7 1a2b3c4d\rHallo Sysop,\r\nwie geht's?\r\rGru\xE1, Anke\r") +
           std::string(3, '\0');
  return m;
}

// Valid UTF-8 with no control code in it but the line ends.
void ExpectTerminalSafe(const std::string& out) {
  EXPECT_TRUE(cp437::FromUtf8(out).has_value()) << "not UTF-8";
  for (std::size_t i = 0; i < out.size(); ++i) {
    // Where char is signed, a byte such as C3 would be negative without this cast and fail the
    // test against 0x20.
    const auto b = static_cast<unsigned char>(out[i]);
    EXPECT_TRUE(b >= 0x20 || b == '\n') << "control byte " << int(b) << " at " << i;
    EXPECT_NE(b, 0x7F) << "at " << i;
    // C1 controls, U+0080..U+009F, are C2 80..C2 9F in UTF-8.
    if (b == 0xC2 && i + 1 < out.size()) {
      EXPECT_GE(static_cast<unsigned char>(out[i + 1]), 0xA0) << "C1 at " << i;
    }
  }
}

TEST(MsgView, HandBuiltMessageParsesAndFormats) {
  const Bytes bytes = Build(Sample());
  const auto v = msgview::ParseStoredMessage(bytes);
  ASSERT_TRUE(v.has_value());
  // Parsing keeps the code page 437 byte 81; the UTF-8 form C3 BC appears once the message is
  // formatted.
  EXPECT_EQ(v->from, "Anke D\x81rr");
  EXPECT_EQ(v->to, "Sysop");
  EXPECT_EQ(v->subject, "Re: Treffen am Wochenende");
  EXPECT_EQ(v->date, "05 Mar 96  14:07:08");
  EXPECT_EQ(fido::AddressText(v->orig), "2:241/7");
  EXPECT_EQ(fido::AddressText(v->dest), "2:240/5.1");
  EXPECT_EQ(v->attribute, 0x0081);
  ASSERT_TRUE(v->area.has_value());
  EXPECT_EQ(*v->area, "FIDO.GER");
  EXPECT_EQ(v->size, bytes.size());

  // The AREA line moves from the body into the heading, the \x01 of the control line is shown as
  // @, the empty line stays, and the closing zero bytes print nothing although they count in the
  // size.
  const std::string expected = "==== 2.MSG (" + std::to_string(bytes.size()) +
                               " bytes) ====\n"
                               "From:    Anke D\xC3\xBCrr, 2:241/7\n"
                               "To:      Sysop, 2:240/5.1\n"
                               "Subject: Re: Treffen am Wochenende\n"
                               "Date:    05 Mar 96  14:07:08\n"
                               "Flags:   Private KillSent\n"
                               "Area:    FIDO.GER\n"
                               "----\n"
                               "@MSGID: 2:241/7 1a2b3c4d\n"
                               "Hallo Sysop,\n"
                               "wie geht's?\n"
                               "\n"
                               "Gru\xC3\x9F, Anke\n";
  EXPECT_EQ(msgview::FormatStoredMessage(*v, "2.MSG"), expected);
}

TEST(MsgView, AttributeBitsAreNamedInOrder) {
  // Names run from bit 0 upward: 0x0204 is bits 2 and 9, so Received comes before HoldForPickup.
  // Bit 10 has no name and is shown by its number.
  const std::pair<std::uint16_t, const char*> cases[] = {
      {0x0000, "(none)"},
      {0x0081, "Private KillSent"},
      {0x0204, "Received HoldForPickup"},
      {0x0400, "Bit10"},
      {0x8000, "FileUpdateRequest"},
      {0xFFFF,
       "Private Crash Received Sent FileAttached InTransit Orphan KillSent Local HoldForPickup Bit10 FileRequest "
       "ReturnReceiptRequest IsReturnReceipt AuditRequest FileUpdateRequest"},
  };
  for (const auto& [bits, names] : cases) EXPECT_EQ(msgview::AttributeNames(bits), names) << bits;
}

TEST(MsgView, LineEnds) {
  // CR, LF, CR LF, 8D and 8D LF each count as one line end. The last one opens no further line, so
  // "a\r\r" gives two lines, not three. The 8D literal is split because the b after it would be
  // read as another hex digit.
  const std::pair<std::string, std::vector<std::string>> cases[] = {
      {"a\rb", {"a", "b"}},
      {"a\r\nb\r", {"a", "b"}},
      {"a\x8D"
       "b\x8D\n"
       "c",
       {"a", "b", "c"}},
      {"a\n\nb", {"a", "", "b"}},
      {"a\r\r", {"a", ""}},
      {"\r\n\r\n", {"", ""}},
      {"", {}},
  };
  for (const auto& [text, lines] : cases) EXPECT_EQ(msgview::TextLines(text), lines) << text;
}

TEST(MsgView, AreaLine) {
  struct Case {
    std::string body;
    // An empty tag and no AREA line are different results: the first is a present but empty
    // string, the second nullopt.
    std::optional<std::string> area;
    std::string text;
  };
  const Case cases[] = {
      {"AREA:\rText\r", "", "Text\r"},  // an empty tag, as a local board gives
      {"AREA:FIDO.GER\r\nText", "FIDO.GER", "Text"},
      {"AREA:LONE", "LONE", ""},  // no CR: all of it is the tag
      {"Netmail text\r", std::nullopt, "Netmail text\r"},
      {"area:lower\r", std::nullopt, "area:lower\r"},
      {std::string("Cut short\r\0\0\0\0", 14), std::nullopt, "Cut short\r"},
  };
  for (const Case& c : cases) {
    Hand m = Sample();
    m.body = c.body;
    const Bytes bytes = Build(m);
    const auto v = msgview::ParseStoredMessage(bytes);
    ASSERT_TRUE(v.has_value());
    EXPECT_EQ(v->area, c.area) << c.body;
    EXPECT_EQ(v->text, c.text) << c.body;
  }
}

TEST(MsgView, ShorterThanTheHeaderIsNoMessage) {
  // 189 bytes is one short of the fixed header; the 190 zero bytes below are the shortest input
  // accepted, a message with empty fields and no text.
  for (std::size_t n : {0u, 1u, 100u, 189u}) EXPECT_FALSE(msgview::ParseStoredMessage(Bytes(n, 'x')).has_value()) << n;
  const auto v = msgview::ParseStoredMessage(Bytes(190, 0));
  ASSERT_TRUE(v.has_value());
  EXPECT_EQ(v->from, "");
  EXPECT_FALSE(v->area.has_value());
  EXPECT_EQ(v->text, "");
}

TEST(MsgView, GarbageGivesHarmlessText) {
  // A fixed seed makes the garbage the same on every run, so a failure can be repeated.
  std::uint64_t state = 12345;
  auto next = [&state] {
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    // The top byte is taken because the low bits of such a generator repeat after a short period.
    return static_cast<std::uint8_t>(state >> 56);
  };
  for (std::size_t size : {190u, 191u, 250u, 4096u}) {
    Bytes bytes(size);
    for (auto& b : bytes) b = next();
    // Fields without any zero byte, as a careless writer leaves them.
    for (std::size_t i = 0; i < 164; ++i)
      if (bytes[i] == 0) bytes[i] = 0x1B;
    const auto v = msgview::ParseStoredMessage(bytes);
    ASSERT_TRUE(v.has_value()) << size;
    // With no zero byte in the first 164, a field must end at its own width instead of running
    // into the next: 36 + 36 + 72 + 20 = 164.
    EXPECT_EQ(v->from.size(), 36u);
    EXPECT_EQ(v->subject.size(), 72u);
    EXPECT_EQ(v->date.size(), 20u);
    // The name passed in carries an escape sequence too, so the heading line is checked as well as
    // the fields.
    const std::string out = msgview::FormatStoredMessage(*v, "garbage\x1B[31m.MSG");
    ExpectTerminalSafe(out);
  }
}

TEST(MsgView, EscapeInTheSubjectIsShownAsItsGlyph) {
  Hand m = Sample();
  m.subject = "Hi \x1B[2J there";
  m.body = "AREA:X\x1B\rline\x07 with bell\tand tab\x7F\r";
  const auto v = msgview::ParseStoredMessage(Build(m));
  ASSERT_TRUE(v.has_value());
  const std::string out = msgview::FormatStoredMessage(*v, "1.MSG");
  EXPECT_EQ(out.find('\x1B'), std::string::npos);
  EXPECT_NE(out.find("Subject: Hi \xE2\x86\x90[2J there\n"), std::string::npos) << out;  // U+2190
  // Byte 07 becomes a bullet and 7F a house, their code page 437 glyphs, while the tab turns into
  // a blank.
  EXPECT_NE(out.find("line\xE2\x80\xA2 with bell and tab\xE2\x8C\x82\n"), std::string::npos) << out;
  ExpectTerminalSafe(out);
}

TEST(MsgView, CommandLineReadsADirectoryInNumberOrder) {
  TempDir dir;
  Hand m = Sample();
  auto put = [&](const std::string& name, const std::string& subject) {
    m.subject = subject;
    fixture::WriteFile(dir / name, Build(m));
  };
  // Written out of order, and sorting by text would put 10.MSG before 2.MSG. The lower-case 1.msg
  // has to be found too.
  put("10.MSG", "ten");
  put("2.MSG", "two");
  put("1.msg", "one");
  put("notes.txt", "not a message");
  fixture::WriteFile(dir / "3.MSG", Bytes(10, 'x'));

  std::ostringstream out, err;
  // The short 3.MSG makes the exit code 1 but doesn't stop the run: 10.MSG is still shown after
  // it.
  EXPECT_EQ(msgview::RunMsgView({dir.path()}, out, err), 1);
  const std::string text = out.str();
  const auto one = text.find("Subject: one"), two = text.find("Subject: two"),
             three = text.find("3.MSG: not a stored message (10 bytes)"), ten = text.find("Subject: ten");
  // The finds are checked before the order is compared, since npos is the largest value and would
  // pass as a later position.
  ASSERT_NE(one, std::string::npos) << text;
  ASSERT_NE(two, std::string::npos);
  ASSERT_NE(three, std::string::npos);
  ASSERT_NE(ten, std::string::npos);
  EXPECT_LT(one, two);
  EXPECT_LT(two, three);
  EXPECT_LT(three, ten);
  // notes.txt holds a well-formed message with this subject, so its absence shows that the file
  // was passed over by name, not by content.
  EXPECT_EQ(text.find("not a message"), std::string::npos);

  std::ostringstream out2, err2;
  EXPECT_EQ(msgview::RunMsgView({dir / "2.MSG", dir / "10.MSG"}, out2, err2), 0);
  EXPECT_LT(out2.str().find("Subject: two"), out2.str().find("Subject: ten"));
}

TEST(MsgView, CommandLineErrors) {
  TempDir dir;
  struct Case {
    std::vector<std::string> args;
    int code;
  };
  // No arguments and an unknown switch give 2, a file that isn't there gives 1, and asking for
  // help counts as success.
  const Case cases[] = {
      {{}, 2},
      {{"--bogus"}, 2},
      {{dir / "missing.MSG"}, 1},
      {{"--help"}, 0},
  };
  for (const Case& c : cases) {
    std::ostringstream out, err;
    EXPECT_EQ(msgview::RunMsgView(c.args, out, err), c.code) << (c.args.empty() ? "" : c.args[0]);
  }
}

}  // namespace
}  // namespace gleaner::testing
