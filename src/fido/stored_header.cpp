#include "fido/stored_header.h"

#include <array>
#include <span>

#include "support/le.h"
#include "support/text.h"

namespace gleaner::fido {

namespace {

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
constexpr std::size_t kDateTextLength = 19;

}  // namespace

std::string FtsDateText(std::uint32_t packed) {
  const std::uint32_t time = packed & 0xFFFFu;
  const std::uint32_t date = packed >> 16;
  const auto year = static_cast<std::int32_t>(1980 + (date >> 9));
  const std::uint32_t month = (date >> 5) & 0x0Fu;
  const auto day = static_cast<std::int32_t>(date & 0x1Fu);
  const auto hour = static_cast<std::int32_t>(time >> 11);
  const auto minute = static_cast<std::int32_t>((time >> 5) & 0x3Fu);
  const auto second = static_cast<std::int32_t>(2 * (time & 0x1Fu));

  const std::string month_name = month >= 1 && month <= 12 ? kMonths[month - 1] : "???";
  const std::string text = ZeroPadCut(day, 2) + " " + month_name + " " + ZeroPadCut(year % 100, 2) + "  " +
                           ZeroPadCut(hour, 2) + ":" + ZeroPadCut(minute, 2) + ":" + ZeroPadCut(second, 2);
  return Cut(text, kDateTextLength);
}

StoredHeader BuildStoredHeader(const ezycom::MessageHeader& header, const AddressLookup& host_address) {
  namespace mh = ezycom::message_header;
  namespace sh = stored_header;
  const std::span<const std::uint8_t> in(header);
  StoredHeader out{};
  const std::span<std::uint8_t> o(out);

  // Names and subject as characters only; the zeros behind them end them.
  le::PutChars(o, sh::kFromUser, le::ShortString(in, mh::kWhoFrom, mh::kNameCapacity));
  le::PutChars(o, sh::kToUser, le::ShortString(in, mh::kWhoTo, mh::kNameCapacity));
  le::PutChars(o, sh::kSubject, le::ShortString(in, mh::kSubject, mh::kSubjectCapacity));
  le::PutChars(o, sh::kDateTime, FtsDateText(le::U32(in, mh::kWrittenAt)));
  le::PutU16(o, sh::kAttribute, sh::kPrivateKillSent);

  Address dest{le::U16(in, mh::kDestZone), le::U16(in, mh::kDestNet), le::U16(in, mh::kDestNode),
                    le::U16(in, mh::kDestPoint)};
  // With the host's control file the message goes to the host's own address
  // for that zone and net; without one it keeps the address it was sent to.
  if (host_address) dest = host_address(dest);
  le::PutU16(o, sh::kDestZone, dest.zone);
  le::PutU16(o, sh::kDestNet, dest.net);
  le::PutU16(o, sh::kDestNode, dest.node);
  le::PutU16(o, sh::kDestPoint, dest.point);

  le::PutU16(o, sh::kOrigNet, le::U16(in, mh::kOrigNet));
  le::PutU16(o, sh::kOrigNode, le::U16(in, mh::kOrigNode));
  le::PutU16(o, sh::kOrigZone, le::U16(in, mh::kOrigZone));
  le::PutU16(o, sh::kOrigPoint, le::U16(in, mh::kOrigPoint));
  return out;
}

}  // namespace gleaner::fido
