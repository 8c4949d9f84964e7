// Stored messages: numbered *.MSG files with the 190-byte FTS-0001 header,
// the AREA line and the text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "ezycom/message.h"
#include "platform/platform.h"
#include "run/control_file.h"

namespace gleaner::exporting {

namespace stored_header {
inline constexpr std::size_t kSize = 190;
inline constexpr std::size_t kFromUser = 0;   // 36 bytes
inline constexpr std::size_t kToUser = 36;    // 36 bytes
inline constexpr std::size_t kSubject = 72;   // 72 bytes
inline constexpr std::size_t kDateTime = 144; // 20 bytes
inline constexpr std::size_t kTimesRead = 164;
inline constexpr std::size_t kDestNode = 166;
inline constexpr std::size_t kOrigNode = 168;
inline constexpr std::size_t kCost = 170;
inline constexpr std::size_t kOrigNet = 172;
inline constexpr std::size_t kDestNet = 174;
inline constexpr std::size_t kDestZone = 176;
inline constexpr std::size_t kOrigZone = 178;
inline constexpr std::size_t kDestPoint = 180;
inline constexpr std::size_t kOrigPoint = 182;
inline constexpr std::size_t kReplyTo = 184;
inline constexpr std::size_t kAttribute = 186;
inline constexpr std::size_t kNextReply = 188;
inline constexpr std::uint16_t kPrivateKillSent = 0x0081;
}  // namespace stored_header

using StoredHeader = std::array<std::uint8_t, stored_header::kSize>;

// The text buffer: the longest text ReadMessage delivers plus the longest
// AREA line ("AREA:" + 240 characters + CR).
inline constexpr std::size_t kTextBufferSize = ezycom::kMaxReadSize + 6 + 240;

// "DD Mon YY  HH:MM:SS" from a DOS packed date and time; a month outside
// 1..12 is "???".
std::string FtsDateText(std::uint32_t packed);

// The destination written into the header: the host's address-list entry
// when a control file is held, else the message's own destination.
StoredHeader BuildStoredHeader(const ezycom::MessageHeader& header, const run::ControlFile* control);

// The number a *.MSG name stands for: the part before the first '.' as a
// number text; 0 after the line "Bad Msg-Filename <part>" when it is none.
std::int32_t MsgFileNumber(platform::Console& console, std::string_view file_name);

// The highest number among the ordinary (not hidden or system) *.MSG files
// in `path` ("" is the current directory), at least 1 and below the largest
// 32-bit number, so that the next number always exists.
std::int32_t HighestMsgNumber(platform::Platform& p, std::string_view path);

struct StoredMessageResult {
  std::int32_t number = 0;  // the number the file got (it may be above `file_number`)
};

// Writes the message as output path + number + ".MSG": under a temporary
// name, flushed, then linked to the first free number from `file_number` on,
// replacing nothing. The text buffer gets the AREA line in front of the
// text and TextLength grows by its length. Of the `bytes_read` delivered
// bytes at most TextLength are written, and a text delivered short is filled
// with zero bytes up to TextLength (a negative TextLength: what was
// delivered). The filling never goes past `text_extent`, the bytes the text
// file holds from the text's start: a header whose length reaches beyond
// its own text file is wrong, and a corrupt length must not fill the disk.
// On a failure: the lines of the writer, no file left behind, exit code 255.
StoredMessageResult WriteStoredMessage(platform::Platform& p, std::string_view output_path, std::int32_t file_number,
                                       ezycom::MessageHeader& header, std::span<std::uint8_t> text,
                                       std::uint32_t bytes_read, std::string_view area_tag,
                                       const run::ControlFile* control,
                                       std::uint64_t text_extent = UINT64_MAX);

}  // namespace gleaner::exporting
