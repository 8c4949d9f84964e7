/*
 * Turns the raw bytes of one stored message into a readable UTF-8 report. ParseStoredMessage
 * splits them into the fixed header and the body and keeps the strings as the CP437 bytes it
 * found. FormatStoredMessage converts them only when it writes the report, through TerminalText,
 * and cuts the text with TextLines first: line ends and the kludge mark are known by byte values
 * that the conversion would turn into glyphs. The functions share no state besides constants, so
 * they can be called in any order.
 */
#include "msgview/msgview.h"

#include <array>

#include "fido/stored_header.h"
#include "support/cp437.h"
#include "support/le.h"

namespace gleaner::msgview {

namespace {

namespace sh = fido::stored_header;

constexpr std::size_t kFromToWidth = 36;
constexpr std::size_t kSubjectWidth = 72;
constexpr std::size_t kDateWidth = 20;
constexpr unsigned char kCr = 0x0D, kLf = 0x0A, kSoftCr = 0x8D, kKludge = 0x01, kTab = 0x09;

// FTS-0001 attribute bits 0 to 15; bit 10 has no meaning there.
constexpr std::array<const char*, 16> kAttributeNames = {
    "Private",
    "Crash",
    "Received",
    "Sent",
    "FileAttached",
    "InTransit",
    "Orphan",
    "KillSent",
    "Local",
    "HoldForPickup",
    "Bit10",
    "FileRequest",
    "ReturnReceiptRequest",
    "IsReturnReceipt",
    "AuditRequest",
    "FileUpdateRequest",
};

// A fixed-width field: its characters up to the first zero byte, or all of
// it when a writer filled it to the last byte.
std::string Field(std::span<const std::uint8_t> header, std::size_t off, std::size_t width) {
  std::string s;
  // The bounds are tested before the byte is read, so a field that runs past the span ends there.
  for (std::size_t i = 0; i < width && off + i < header.size() && header[off + i] != 0; ++i)
    s.push_back(static_cast<char>(header[off + i]));
  return s;
}

}  // namespace

std::string TerminalFileName(const std::string& name) {
  std::string s = name;
  // Decided once on the whole name, before the loop changes any byte. Without a value from
  // FromUtf8, a name of 'a', 0xFF, ".MSG" becomes "a?.MSG".
  const bool utf8 = cp437::FromUtf8(s).has_value();
  for (char& c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F || (!utf8 && b >= 0x80)) c = '?';
  }
  return s;
}

std::optional<StoredMessageView> ParseStoredMessage(std::span<const std::uint8_t> bytes) {
  // `first` below and the fixed offsets of the 16-bit reads need the whole header to be there.
  if (bytes.size() < sh::kSize) return std::nullopt;
  const auto h = bytes.first(sh::kSize);
  StoredMessageView v;
  v.size = bytes.size();
  v.from = Field(h, sh::kFromUser, kFromToWidth);
  v.to = Field(h, sh::kToUser, kFromToWidth);
  v.subject = Field(h, sh::kSubject, kSubjectWidth);
  v.date = Field(h, sh::kDateTime, kDateWidth);
  v.times_read = le::U16(h, sh::kTimesRead);
  v.cost = le::U16(h, sh::kCost);
  v.orig = {le::U16(h, sh::kOrigZone), le::U16(h, sh::kOrigNet), le::U16(h, sh::kOrigNode), le::U16(h, sh::kOrigPoint)};
  v.dest = {le::U16(h, sh::kDestZone), le::U16(h, sh::kDestNet), le::U16(h, sh::kDestNode), le::U16(h, sh::kDestPoint)};
  v.reply_to = le::U16(h, sh::kReplyTo);
  v.attribute = le::U16(h, sh::kAttribute);
  v.next_reply = le::U16(h, sh::kNextReply);

  auto body = bytes.subspan(sh::kSize);
  // A text cut short is padded with zero bytes up to its stated length.
  while (!body.empty() && body.back() == 0) body = body.first(body.size() - 1);
  // A view into the caller's bytes: area and text are copied out of it before the return.
  std::string_view rest(reinterpret_cast<const char*>(body.data()), body.size());
  constexpr std::string_view kArea = "AREA:";
  // Only a tag line at the very start of the body counts. Behind a kludge line it stays in the
  // text and `area` stays empty.
  if (rest.substr(0, kArea.size()) == kArea) {
    std::size_t end = rest.find(static_cast<char>(kCr));
    if (end == std::string_view::npos) end = rest.size();
    v.area = std::string(rest.substr(kArea.size(), end - kArea.size()));
    // For "AREA:NET", CR, LF, "Hi", `end` is 8: the tag is "NET", nine bytes go here, the LF goes
    // next, and "Hi" is left. With no CR the whole body is the tag, and removing `end + 1` would
    // go past its end.
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (!rest.empty() && static_cast<unsigned char>(rest.front()) == kLf) rest.remove_prefix(1);
  }
  v.text = std::string(rest);
  return v;
}

// Names come in bit order, lowest first, and bit 10 is shown when set: 0x0402 gives "Crash Bit10".
std::string AttributeNames(std::uint16_t attribute) {
  std::string s;
  for (std::size_t bit = 0; bit < kAttributeNames.size(); ++bit)
    if (attribute & (1u << bit)) {
      if (!s.empty()) s += ' ';
      s += kAttributeNames[bit];
    }
  return s.empty() ? "(none)" : s;
}

std::vector<std::string> TextLines(std::string_view text) {
  std::vector<std::string> lines;
  std::string line;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    if (b == kCr || b == kSoftCr || b == kLf) {
      lines.push_back(std::move(line));
      // A moved-from string has no promised content, so it is emptied before the next line is
      // gathered.
      line.clear();
      // Skips the LF of a pair, which would otherwise add an empty line: "a", CR, LF, CR, "b"
      // gives "a", "" and "b".
      if (b != kLf && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) == kLf) ++i;
    } else {
      line.push_back(text[i]);
    }
  }
  // Keeps a last line without a line end. A text that ends with one gets no extra empty line.
  if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

std::string TerminalText(std::string_view cp437) {
  std::string out;
  std::size_t column = 0;
  for (char c : cp437) {
    const auto b = static_cast<unsigned char>(c);
    if (b == kTab) {
      // Blanks up to the next multiple of eight, at least one: from column 3 five blanks, from
      // column 8 eight.
      do out.push_back(' ');
      while (++column % 8 != 0);
      continue;
    }
    // The glyph of a printable byte is its character; of a control byte, the
    // symbol a PC screen draws for it (0x1B is an arrow, never an escape).
    cp437::AppendGlyphUtf8(out, b);
    // Counts characters, not the bytes of `out`, because one glyph can take several bytes in
    // UTF-8.
    ++column;
  }
  return out;
}

std::string FormatStoredMessage(const StoredMessageView& v, const std::string& file_name) {
  std::string s = "==== " + TerminalFileName(file_name) + " (" + std::to_string(v.size) + " bytes) ====\n";
  s += "From:    " + TerminalText(v.from) + ", " + fido::AddressText(v.orig) + "\n";
  s += "To:      " + TerminalText(v.to) + ", " + fido::AddressText(v.dest) + "\n";
  s += "Subject: " + TerminalText(v.subject) + "\n";
  s += "Date:    " + TerminalText(v.date) + "\n";
  s += "Flags:   " + AttributeNames(v.attribute) + "\n";
  // An AREA line with an empty tag shows as blank, unlike a message without the line.
  s += "Area:    " + (v.area ? TerminalText(*v.area) : std::string("(no AREA line)")) + "\n";
  if (v.reply_to != 0 || v.next_reply != 0)
    s += "Replies: to " + std::to_string(v.reply_to) + ", next " + std::to_string(v.next_reply) + "\n";
  if (v.times_read != 0 || v.cost != 0)
    s += "Read:    " + std::to_string(v.times_read) + " times, cost " + std::to_string(v.cost) + "\n";
  s += "----\n";
  // The kludge mark 0x01 is replaced by '@' before conversion, else it would be drawn as its
  // glyph. Tab columns in such a line count from behind the '@'.
  for (const std::string& line : TextLines(v.text)) {
    if (!line.empty() && static_cast<unsigned char>(line[0]) == kKludge)
      s.append(1, '@').append(TerminalText(std::string_view(line).substr(1))).append(1, '\n');
    else s += TerminalText(line) + "\n";
  }
  return s;
}

}  // namespace gleaner::msgview
