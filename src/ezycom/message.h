// A message: its 186-byte header and its text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "ezycom/message_area.h"
#include "ezycom/records.h"

namespace gleaner::ezycom {

using MessageHeader = std::array<std::uint8_t, message_header::kSize>;

// Field access over a header held exactly as read.
struct HeaderView {
  const MessageHeader& h;
  std::int32_t TextOffset() const;
  std::int32_t TextLength() const;
  std::uint16_t DestZone() const;
  std::uint16_t DestNet() const;
  std::uint16_t DestNode() const;
  std::uint16_t DestPoint() const;
  std::uint16_t OrigZone() const;
  std::uint16_t OrigNet() const;
  std::uint16_t OrigNode() const;
  std::uint16_t OrigPoint() const;
  std::uint8_t MsgAttr() const;
  bool Received() const;
  std::uint32_t WrittenAt() const;
  std::string WhoTo() const;
  std::string WhoFrom() const;
  std::string Subject() const;
};

// A text is never held whole: it is read in blocks of at most this size,
// however long it is.
inline constexpr std::size_t kTextBlock = 32768;

// Reads header `message` (1-based; 0 designates record 65535). False when
// the header file cannot be positioned or holds no whole record there.
bool ReadMessageHeader(OpenBoard& open, std::uint16_t message, MessageHeader& header);

// Takes one piece of a text; the bytes are valid only during the call.
using TextSink = std::function<void(std::span<const std::uint8_t>)>;

// Streams the text `header` states to `take`, in pieces of at most
// buffer.size() bytes read through `buffer` (at least 3 bytes): TextLength
// bytes from TextOffset, however many, and never past the end of the text
// file. A text the file does not hold in full ends in CR and NUL, put over
// its last two bytes (one byte: only the NUL); nothing is added to it. A
// TextLength of 0 or below, or a negative TextOffset, is an empty text. False when the text file cannot
// be positioned or read; what `take` got by then is no whole text.
bool StreamText(OpenBoard& open, const MessageHeader& header, std::span<std::uint8_t> buffer, const TextSink& take);

}  // namespace gleaner::ezycom
