#include "ezycom/message.h"

#include <algorithm>
#include <cstring>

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

bool ReadMessageHeader(OpenBoard& open, std::uint16_t message, MessageHeader& header) {
  // Message 0 wraps to record 65535, as the 16-bit subtraction always did.
  const auto record = static_cast<std::uint16_t>(message - 1);
  if (open.header_file.Seek(record) != 0) return false;
  return open.header_file.ReadRecord(header.data()) == 0;
}

bool StreamText(OpenBoard& open, const MessageHeader& header, std::span<std::uint8_t> buffer, const TextSink& take) {
  const HeaderView view{header};
  const std::int32_t length = view.TextLength();
  // A negative length or offset is a broken header: its message goes out
  // with no text. Refusing it instead would take it out of the register on
  // every run and list it as new for ever, with nothing ever written.
  if (length <= 0) return true;
  const std::int32_t offset = view.TextOffset();
  if (offset < 0) return true;
  if (open.text_file.Seek(static_cast<std::uint32_t>(offset)) != 0) return false;

  // The last two bytes of each block are held back until the next one
  // comes: if the file ends first, they carry the end marking.
  auto remaining = static_cast<std::uint32_t>(length);
  std::size_t held = 0;
  bool looked_fresh = false;
  while (remaining > 0) {
    const auto want = static_cast<std::uint32_t>(std::min<std::size_t>(remaining, buffer.size() - held));
    std::uint32_t got = 0;
    if (open.text_file.BlockRead(buffer.data() + held, want, got) != 0) return false;
    remaining -= got;
    const std::size_t have = held + got;
    if (remaining == 0) {
      take(buffer.first(have));
      return true;
    }
    held = std::min<std::size_t>(have, 2);
    if (have > held) take(buffer.first(have - held));
    std::memmove(buffer.data(), buffer.data() + (have - held), held);
    if (got < want) {
      // Short of what the header says: once, the size is asked of the
      // file's server, past a client's size a moment old (a text another
      // machine's node wrote just now); only what is still missing then is
      // the end of the text file.
      std::uint32_t fresh = 0;
      const std::uint64_t at = static_cast<std::uint64_t>(offset) + (static_cast<std::uint32_t>(length) - remaining);
      if (looked_fresh || !open.text_file.SizeMayBeStale() || open.text_file.FreshFileSize(fresh) != 0 || fresh <= at)
        break;
      looked_fresh = true;
    }
  }
  // Read short: the end is marked in the last bytes read, never before them.
  if (held == 2) {
    buffer[0] = 0x0D;
    buffer[1] = 0x00;
  } else if (held == 1) {
    buffer[0] = 0x00;
  }
  if (held > 0) take(buffer.first(held));
  return true;
}

}  // namespace gleaner::ezycom
