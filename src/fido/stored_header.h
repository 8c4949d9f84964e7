// The 190-byte FTS-0001 stored-message header and its date text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "ezycom/message.h"
#include "fido/address.h"

namespace gleaner::fido {

namespace stored_header {
inline constexpr std::size_t kSize = 190;
inline constexpr std::size_t kFromUser = 0;    // 36 bytes
inline constexpr std::size_t kToUser = 36;     // 36 bytes
inline constexpr std::size_t kSubject = 72;    // 72 bytes
inline constexpr std::size_t kDateTime = 144;  // 20 bytes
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

// "DD Mon YY  HH:MM:SS" from a DOS packed date and time. A date or time
// that is no real one (month 0 or above 12, a day the month does not have,
// hour 24 or more, minute or second 60 or more: a WrittenAt of 0, for
// example) gives the DOS epoch, "01 Jan 80  00:00:00".
std::string FtsDateText(std::uint32_t packed);

// The destination written into the header: what `host_address` gives for
// the message's own destination, or that destination itself when it is empty.
StoredHeader BuildStoredHeader(const ezycom::MessageHeader& header, const AddressLookup& host_address);

}  // namespace gleaner::fido
