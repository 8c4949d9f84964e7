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
// The earliest time a DOS date can hold, for a date that names no real time.
constexpr const char* kDosEpochText = "01 Jan 80  00:00:00";

constexpr bool IsLeapYear(std::int32_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

std::int32_t DaysInMonth(std::int32_t year, std::uint32_t month) {
  constexpr std::array<std::int32_t, 12> kDays = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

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

  // Readers that parse the text reject a month without a name, day 0 or an
  // hour 31 and leave the message without a date; the whole text is then one
  // every reader parses.
  const bool real = month >= 1 && month <= 12 && day >= 1 && day <= DaysInMonth(year, month) && hour <= 23 &&
                    minute <= 59 && second <= 59;
  if (!real) return kDosEpochText;
  const std::string text = ZeroPadCut(day, 2) + " " + kMonths[month - 1] + " " + ZeroPadCut(year % 100, 2) + "  " +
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
