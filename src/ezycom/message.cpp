#include "ezycom/message.h"

#include <algorithm>

#include "support/le.h"

namespace gleaner::ezycom {

namespace mh = message_header;

std::int32_t HeaderView::TextOffset() const { return le::I32(h, mh::kTextOffset); }
std::int32_t HeaderView::TextLength() const { return le::I32(h, mh::kTextLength); }
std::uint16_t HeaderView::DestZone() const { return le::U16(h, mh::kDestZone); }
std::uint16_t HeaderView::DestNet() const { return le::U16(h, mh::kDestNet); }
std::uint16_t HeaderView::DestNode() const { return le::U16(h, mh::kDestNode); }
std::uint16_t HeaderView::DestPoint() const { return le::U16(h, mh::kDestPoint); }
std::uint16_t HeaderView::OrigZone() const { return le::U16(h, mh::kOrigZone); }
std::uint16_t HeaderView::OrigNet() const { return le::U16(h, mh::kOrigNet); }
std::uint16_t HeaderView::OrigNode() const { return le::U16(h, mh::kOrigNode); }
std::uint16_t HeaderView::OrigPoint() const { return le::U16(h, mh::kOrigPoint); }
std::uint8_t HeaderView::MsgAttr() const { return le::U8(h, mh::kMsgAttr); }
bool HeaderView::Received() const { return (MsgAttr() & mh::kReceived) != 0; }
std::uint32_t HeaderView::WrittenAt() const { return le::U32(h, mh::kWrittenAt); }
std::string HeaderView::WhoTo() const { return le::ShortString(h, mh::kWhoTo, mh::kNameCapacity); }
std::string HeaderView::WhoFrom() const { return le::ShortString(h, mh::kWhoFrom, mh::kNameCapacity); }
std::string HeaderView::Subject() const { return le::ShortString(h, mh::kSubject, mh::kSubjectCapacity); }

bool ReadMessage(OpenBoard& open, std::uint16_t message, MessageHeader& header, std::span<std::uint8_t> text,
                 std::uint32_t size, std::uint32_t& bytes_read) {
  bytes_read = 0;
  // Message 0 wraps to record 65535, as the 16-bit subtraction always did.
  const auto record = static_cast<std::uint16_t>(message - 1);
  if (open.header_file.Seek(record) != 0) return false;
  if (size > kMaxReadSize) return false;
  if (open.header_file.ReadRecord(header.data()) != 0) return false;

  const HeaderView view{header};
  const std::int32_t offset = view.TextOffset();
  // A negative offset is a position no file has: the text cannot be read.
  if (offset < 0) return false;
  if (open.text_file.Seek(static_cast<std::uint32_t>(offset)) != 0) return false;

  // Never more than the buffer holds, whatever the header says.
  const std::uint32_t want = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(text.size()));
  std::uint32_t got = 0;
  if (open.text_file.BlockRead(text.data(), want, got) != 0) {
    bytes_read = 0;
    return false;
  }
  bytes_read = got;

  // A text read short ends in CR and NUL, so the writer's reader sees an
  // end. With fewer than two bytes read there is no room for both: only the
  // bytes actually read are marked (one byte becomes the NUL), never a byte
  // before the buffer.
  const std::int32_t length = view.TextLength();
  if (length >= 0 && static_cast<std::int64_t>(got) < length) {
    if (got >= 2) {
      text[got - 2] = 0x0D;
      text[got - 1] = 0x00;
    } else if (got == 1) {
      text[0] = 0x00;
    }
  }
  return true;
}

}  // namespace gleaner::ezycom
