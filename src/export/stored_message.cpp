// Numbering and writing the stored messages.
#include "export/stored_message.h"

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

#include "export/output_directory.h"
#include "fido/stored_header.h"
#include "support/file_name.h"
#include "support/le.h"
#include "support/text.h"

namespace gleaner::exporting {

namespace dos = platform::dos;

namespace {

constexpr std::size_t kWriteChunk = 65536;
constexpr std::size_t kMaxAreaTag = 240;

std::string MsgName(std::int32_t number, MsgNameCase name_case) {
  return IntToText(number, 0) + (name_case == MsgNameCase::kLower ? ".msg" : ".MSG");
}

}  // namespace

std::string DirectoryPrefix(std::string_view path) {
  std::string d(path);
  if (!d.empty() && d.back() != '\\' && d.back() != '/') d.push_back('\\');
  return d;
}

std::int32_t MsgFileNumber(platform::Console& console, std::string_view file_name) {
  const std::string_view part = file_name.substr(0, file_name.find('.'));
  const std::optional<std::int32_t> value = ParseNumberText(part);
  if (value) return *value;
  // The list line is written over the warning: it must not wrap or scroll
  // the screen, so it keeps to its row, and on the last row it ends there.
  const std::string line = Join("Bad Msg-Filename ", part);
  const int column = console.WhereX();
  const int row = console.WhereY();
  console.Write(std::string_view(line).substr(0, static_cast<std::size_t>(platform::kColumns - column)));
  if (row < platform::kRows) console.GotoXY(1, row + 1);
  else console.GotoXY(1, row);
  return 0;
}

std::optional<std::int32_t> NumberingValue(std::string_view file_name) {
  const std::string_view part = file_name.substr(0, file_name.find('.'));
  // DOS never wrote a name of more than eight characters: such a name is no
  // stored message of ours and must not steer (or exhaust) the numbering.
  if (part.size() > kMaxNumberDigits) return std::nullopt;
  return ParseNumberText(part);
}

std::int32_t HighestMsgNumber(platform::Platform& p, std::string_view path, std::int32_t* any_name, bool* all_hidden) {
  // The names go past once, and only the few highest numbers and the names
  // that are no number are kept; the attributes are asked for those alone:
  // a directory of thousands of stored messages is read once, not asked
  // about each file. Hidden and system files and directories do not count;
  // a number one of them holds is skipped when the file is linked.
  const std::string dir = DirectoryPrefix(path);
  // The pattern matches without regard to case: N.msg counts as N.MSG does.
  const std::string pattern = JoinedNameOrEnd(dir, "*.MSG");
  auto ordinary = [&](const std::string& name) {
    std::vector<platform::FindEntry> one;
    return p.files.Find(dir + name, platform::attr::kArchive, one) == dos::kOk;
  };
  using Numbered = std::pair<std::int32_t, std::string>;
  auto higher = [](const Numbered& a, const Numbered& b) { return a.first > b.first; };
  std::vector<Numbered> top;  // a min-heap of at most `keep` entries while collecting
  std::vector<std::string> bad;
  // False when the directory has more unordinary files above the highest
  // ordinary one than were kept, and must be read again keeping them all.
  auto collect = [&](std::size_t keep) {
    top.clear();
    bad.clear();
    const int rc = p.files.ForEachName(pattern, [&](std::string_view name) {
      const std::string_view part = name.substr(0, name.find('.'));
      const std::optional<std::int32_t> value = NumberingValue(name);
      if (!value) {
        // Too long to be a DOS name, number or not: left out without a word.
        if (part.size() <= kMaxNumberDigits) bad.emplace_back(name);
        return;
      }
      if (*value <= 0 || (top.size() == keep && *value <= top.front().first)) return;
      if (top.size() == keep) {
        std::pop_heap(top.begin(), top.end(), higher);
        top.pop_back();
      }
      top.emplace_back(*value, std::string(name));
      std::push_heap(top.begin(), top.end(), higher);
    });
    if (rc != dos::kOk) {
      top.clear();
      bad.clear();
    }
    std::sort(top.begin(), top.end(), higher);  // from the top down
  };
  constexpr std::size_t kKept = 8;
  collect(kKept);
  if (any_name != nullptr) *any_name = top.empty() ? 0 : top.front().first;
  // The warnings in byte order, for the ordinary files among them.
  std::sort(bad.begin(), bad.end());
  for (const std::string& name : bad)
    if (ordinary(name)) MsgFileNumber(p.console, name);
  // From the top down until an ordinary file holds the number (nearly
  // always the first one asked).
  auto first_ordinary = [&]() -> std::optional<std::int32_t> {
    for (const Numbered& n : top)
      if (ordinary(n.second)) return n.first;
    return std::nullopt;
  };
  std::optional<std::int32_t> found = first_ordinary();
  if (!found && top.size() == kKept) {
    collect(std::numeric_limits<std::size_t>::max());
    found = first_ordinary();
  }
  // Numbered files, and every one of them hidden or system: no numbering
  // can stand on that, and each number is then tried in turn.
  if (all_hidden != nullptr) *all_hidden = !found && !top.empty();
  // Kept below the largest number, so the next number is still one.
  const std::int32_t highest = std::min(found.value_or(0), std::numeric_limits<std::int32_t>::max() - 1);
  return std::max(highest, 1);
}

std::optional<MsgNameCase> ParseMsgNameCase(std::string_view value) {
  const std::string v = UpperAscii(value);
  if (v.empty() || v == "UPPER") return MsgNameCase::kUpper;
  if (v == "LOWER") return MsgNameCase::kLower;
  return std::nullopt;
}

std::string StoredMessageName(std::string_view output_path, std::int32_t number, MsgNameCase name_case) {
  return DirectoryPrefix(output_path) + MsgName(number, name_case);
}

StoredMessageResult WriteStoredMessage(platform::Platform& p, OutputDirectory& out, std::int32_t file_number,
                                       ezycom::MessageHeader& header, const TextSource& text, std::string_view area_tag,
                                       const fido::AddressLookup& host_address) {
  namespace mh = ezycom::message_header;

  const std::string area_line = "AREA:" + std::string(area_tag.substr(0, kMaxAreaTag)) + "\r";
  const fido::StoredHeader stored = fido::BuildStoredHeader(header, host_address);

  StoredFile file(p, out, file_number);
  out.MakeTemporary(file);

  // The header and the AREA line go out in one write, and with them the
  // text's first piece where it is of a common size: one write for most
  // messages. The text goes straight from the board's text file into the
  // stored message, one block at a time.
  std::vector<std::uint8_t> head;
  head.reserve(kWriteChunk);
  head.insert(head.end(), stored.begin(), stored.end());
  head.insert(head.end(), area_line.begin(), area_line.end());
  bool head_written = false;
  const bool read = text([&](std::span<const std::uint8_t> piece) {
    if (!head_written) {
      head_written = true;
      if (head.size() + piece.size() <= kWriteChunk) {
        head.insert(head.end(), piece.begin(), piece.end());
        if (!file.Write(head)) file.WriteFailure("Fehler beim Schreiben!");
        return;
      }
      if (!file.Write(head)) file.WriteFailure("Fehler beim Schreiben!");
    }
    if (!file.Write(piece)) file.WriteFailure("Fehler beim Schreiben!");
  });
  if (!read) {
    file.Abandon();
    return {false, file_number, {}};
  }
  if (!head_written && !file.Write(head)) file.WriteFailure("Fehler beim Schreiben!");
  if (!file.Sync()) file.WriteFailure("Fehler beim Schreiben!");
  le::PutU32(header, mh::kTextLength, le::U32(header, mh::kTextLength) + static_cast<std::uint32_t>(area_line.size()));

  OutputDirectory::Claimed claimed = out.Claim(file);
  return {true, claimed.number, std::move(claimed.name)};
}

}  // namespace gleaner::exporting
