// EzyCom's record layouts, as far as Gleaner reads them. Offsets in bytes,
// numbers little-endian, texts as short strings (length byte, then CP437).
#pragma once

#include <cstddef>
#include <cstdint>

namespace gleaner::ezycom {

// CONFIG.EZY / CONFIG.<task>: the system record.
namespace config_record {
inline constexpr std::size_t kSize = 6144;
inline constexpr std::size_t kMsgBasePath = 452;  // short string
inline constexpr std::size_t kMsgBasePathCapacity = 255;
}  // namespace config_record

// CONSTANT.EZY: the constant record.
namespace constant_record {
inline constexpr std::size_t kSize = 1607;
inline constexpr std::size_t kEzyVersion = 0;            // short string
inline constexpr std::size_t kEzyVersionCapacity = 158;  // the bytes before MaxMsgAreas
inline constexpr std::size_t kMaxMsgAreas = 159;         // 16-bit
}  // namespace constant_record

// MESSAGES.EZY: one area record per board, board n at (n - 1) * kSize.
namespace area_record {
inline constexpr std::size_t kSize = 272;
inline constexpr std::size_t kAreaName = 0;  // string[30]
inline constexpr std::size_t kAreaNameCapacity = 30;
inline constexpr std::size_t kAreaTag = 31;           // short string; a longer length byte is cut
inline constexpr std::size_t kAreaTagCapacity = 240;  // its characters end with the record
inline constexpr std::size_t kAreaType = 120;         // 8-bit
static_assert(kAreaTag + 1 + kAreaTagCapacity == kSize);
}  // namespace area_record

// Area kinds Gleaner accepts.
namespace area_type {
inline constexpr std::uint8_t kLocal = 0;
inline constexpr std::uint8_t kNetmail = 1;
inline constexpr std::uint8_t kEchomail = 2;
inline constexpr std::uint8_t kKindA = 5;
}  // namespace area_type

// Message header: record m - 1 of a board's MH<nnnnn>.BBS.
namespace message_header {
inline constexpr std::size_t kSize = 186;
inline constexpr std::size_t kTextOffset = 4;  // signed 32-bit
inline constexpr std::size_t kTextLength = 8;  // signed 32-bit
inline constexpr std::size_t kDestZone = 12;
inline constexpr std::size_t kDestNet = 14;
inline constexpr std::size_t kDestNode = 16;
inline constexpr std::size_t kDestPoint = 18;
inline constexpr std::size_t kOrigZone = 20;
inline constexpr std::size_t kOrigNet = 22;
inline constexpr std::size_t kOrigNode = 24;
inline constexpr std::size_t kOrigPoint = 26;
inline constexpr std::size_t kMsgAttr = 30;  // 8-bit flags
inline constexpr std::uint8_t kReceived = 0x10;
inline constexpr std::size_t kWrittenAt = 33;  // DOS packed date (high) and time (low)
inline constexpr std::size_t kWhoTo = 41;      // string[35]
inline constexpr std::size_t kWhoFrom = 77;    // string[35]
inline constexpr std::size_t kNameCapacity = 35;
inline constexpr std::size_t kSubject = 113;  // string[72]
inline constexpr std::size_t kSubjectCapacity = 72;
static_assert(kSubject + 1 + kSubjectCapacity == kSize);
}  // namespace message_header

// MSGFAST.BBS: the fast index, 8-byte records, no header.
namespace fast_index {
inline constexpr std::size_t kSize = 8;
inline constexpr std::size_t kNameKey = 0;  // 32-bit
inline constexpr std::size_t kBoard = 4;    // 16-bit
inline constexpr std::size_t kMessage = 6;  // 16-bit, 1-based
}  // namespace fast_index

inline constexpr int kHighestBoard = 1536;

}  // namespace gleaner::ezycom
