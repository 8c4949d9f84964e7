// Reading stored messages (*.MSG) as a sysop wants to see them. The files
// may come from anywhere: any bytes give a readable, harmless text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fido/address.h"

namespace gleaner::msgview {

struct StoredMessageView {
  // CP437 as stored: each field up to its first zero byte.
  std::string from, to, subject, date;
  fido::Address orig, dest;
  std::uint16_t times_read = 0, cost = 0, reply_to = 0, next_reply = 0;
  std::uint16_t attribute = 0;
  std::optional<std::string> area;  // the tag of a leading "AREA:" line
  std::string text;                 // CP437, behind the AREA line, trailing zero bytes dropped
  std::size_t size = 0;             // bytes given to the parser
};

// nullopt for fewer bytes than the 190-byte header.
std::optional<StoredMessageView> ParseStoredMessage(std::span<const std::uint8_t> bytes);

// "Private KillSent" for 0x0081; "(none)" for 0.
std::string AttributeNames(std::uint16_t attribute);

// The text's lines (CP437): CR and the soft CR 0x8D end a line, an LF right
// after either is part of that line end, a lone LF ends a line too.
std::vector<std::string> TextLines(std::string_view text);

// CP437 to UTF-8 for a terminal: control bytes become their screen glyphs
// (tabs become blanks), so nothing in the result is a control code.
std::string TerminalText(std::string_view cp437);

// A host file name may hold any bytes: control bytes, and every byte of a
// name that is not UTF-8 beyond ASCII, become '?'.
std::string TerminalFileName(const std::string& name);

// The whole message: a title with the file name, the header fields, the
// text (kludge lines as "@" + the rest). UTF-8, lines ended by '\n'.
std::string FormatStoredMessage(const StoredMessageView& view, const std::string& file_name);

// gleaner-msgview: args without the program name; files or directories
// (their *.MSG files, in number order). Exit code 0 when every file was a
// stored message, 1 when one was short or could not be read, 2 for a bad
// command line.
int RunMsgView(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace gleaner::msgview
