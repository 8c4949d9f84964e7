// Stored messages: numbered *.MSG files with the 190-byte FTS-0001 header,
// the AREA line and the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "ezycom/message.h"
#include "fido/address.h"
#include "platform/platform.h"

namespace gleaner::exporting {

// How a new stored message's name is spelled: "N.MSG" as the DOS program
// wrote it, or "N.msg" for the Linux Fido tools that look for lower-case
// names only. Either way the numbering and the collision rule take the two
// spellings of a number for one name.
enum class MsgNameCase { kUpper, kLower };

// The setting GLEANER_MSG_NAMES: "upper" (also when unset or empty) or
// "lower", in any case; nullopt for any other value.
std::optional<MsgNameCase> ParseMsgNameCase(std::string_view value);

// The number a *.MSG name stands for: the part before the first '.' as a
// number text; 0 after the warning "Bad Msg-Filename <part>" when it is
// none. The warning keeps to the cursor's row (cut at column 80) and moves
// the cursor to the start of the next row, or of the same row on row 25:
// it never scrolls the screen.
std::int32_t MsgFileNumber(platform::Console& console, std::string_view file_name);

// The longest name part DOS can have written, so the longest number that
// counts for the numbering.
inline constexpr std::size_t kMaxNumberDigits = 8;

// The number a name counts for in the numbering: nullopt for a part that is
// no number or longer than eight characters.
std::optional<std::int32_t> NumberingValue(std::string_view file_name);

// The highest number among the ordinary (not hidden or system) *.MSG files
// in `path` ("" is the current directory), at least 1. Names of more than
// eight characters before the '.' are left out (no DOS program wrote them,
// and 2147483647.MSG would leave no next number); names that are no number
// give the warning of MsgFileNumber.
// `any_name`, when given, gets the highest number that any *.MSG name of
// at most eight characters before the '.' stands for, hidden and system
// files and directories included (0 when none).
// `all_hidden`, when given, is set when numbered files exist and each of
// them is hidden or system.
std::int32_t HighestMsgNumber(platform::Platform& p, std::string_view path, std::int32_t* any_name = nullptr,
                              bool* all_hidden = nullptr);

// The directory part of the names built in `path`: the path as given, with a
// separator behind it; "" stays "" (the current directory).
std::string DirectoryPrefix(std::string_view path);

// The name the stored message `number` has in `output_path`, as the writer
// links it.
std::string StoredMessageName(std::string_view output_path, std::int32_t number,
                              MsgNameCase name_case = MsgNameCase::kUpper);

struct StoredMessageResult {
  bool written = false;     // false: the text could not be read; no file is left
  std::int32_t number = 0;  // the number the file got (it may be above `file_number`)
  std::string name;         // the name it was linked under
};

// Hands the message's text to `take` piece by piece; false when the text
// could not be read.
using TextSource = std::function<bool(const ezycom::TextSink& take)>;

class OutputDirectory;

// Writes the message into `out` as number + ".MSG" (".msg" where `out`
// spells names so): under a temporary name, flushed, then claimed
// (OutputDirectory::Claim), so it gets the first free number from
// `file_number` on and replaces nothing. The file holds the stored header
// (its destination through `host_address`), the AREA line and the text
// exactly as `text` delivers it, streamed: a text of any length goes out
// whole, in the pieces it comes in (a first piece of a common size in one
// write with the header), and nothing is added to it. TextLength in
// `header` grows by the AREA line's length. A text that cannot be read leaves
// no file behind and is no failure (written false). On a failure to write:
// the lines of the writer, no file left behind, exit code 255.
StoredMessageResult WriteStoredMessage(platform::Platform& p, OutputDirectory& out, std::int32_t file_number,
                                       ezycom::MessageHeader& header, const TextSource& text, std::string_view area_tag,
                                       const fido::AddressLookup& host_address);

}  // namespace gleaner::exporting
