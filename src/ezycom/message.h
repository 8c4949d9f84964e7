// A message: its 186-byte header and its text.
#pragma once

#include <array>
#include <cstdint>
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

// The longest text ReadMessage delivers.
inline constexpr std::uint32_t kMaxReadSize = 65000;

// Reads header `message` (1-based; 0 designates record 65535) and `size`
// bytes of its text into `text` (at most text.size() bytes are written; a
// size above that is read only as far as it fits). When fewer bytes than
// TextLength were read, the last two read become CR and NUL; with fewer than
// two read, only what was read is marked. False on any failure, and for a
// size above 65000.
bool ReadMessage(OpenBoard& open, std::uint16_t message, MessageHeader& header, std::span<std::uint8_t> text,
                 std::uint32_t size, std::uint32_t& bytes_read);

}  // namespace gleaner::ezycom
