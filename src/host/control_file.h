// The host control file SETUP.VX: output path, board list, search names and
// the host's address list.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "ezycom/name_key.h"
#include "fido/address.h"
#include "platform/platform.h"

namespace gleaner::host {

namespace control_file {
inline constexpr std::size_t kSize = 41145;
inline constexpr std::size_t kStampLow = 4;   // 16-bit, must be 0x2704
inline constexpr std::size_t kStampHigh = 6;  // 16-bit, must be 0x2046
inline constexpr std::uint16_t kStampLowValue = 0x2704;
inline constexpr std::uint16_t kStampHighValue = 0x2046;
inline constexpr std::size_t kNames = 69;  // name i at kNames + 36 * (i - 1)
inline constexpr std::size_t kNameStride = 36;
inline constexpr std::size_t kNameCapacity = 35;
inline constexpr std::size_t kAddressBase = 421;   // entry k (from 1) at kAddressBase + 8 * k
inline constexpr std::size_t kZoneNetBase = 6788;  // entry i (1..80) at kZoneNetBase + 5 * i
inline constexpr int kZoneNetEntries = 80;
inline constexpr std::size_t kOutputPath = 18794;
inline constexpr std::size_t kOutputPathCapacity = 43;
inline constexpr std::size_t kBoardList = 18838;
inline constexpr std::size_t kBoardListCapacity = 255;
inline constexpr std::size_t kDisableBase = 37679;  // flag i at kDisableBase + i
}  // namespace control_file

using fido::Address;

// The held image of the control file.
class ControlFile {
 public:
  explicit ControlFile(std::vector<std::uint8_t> image) : image_(std::move(image)) {}

  bool StampAccepted() const;
  // Output path, upper case with its backslash (empty stays empty).
  std::string OutputPath() const;
  std::string BoardList() const;
  // Name keys of names 1..10; 0 for an empty or disabled name.
  ezycom::NameKeys Keys() const;
  // 1-based position in the address list for a destination (zone and net
  // compared); 1 when no table entry matches.
  std::uint8_t LookupAddressIndex(const Address& destination) const;
  // Entry k (from 1) of the address list.
  Address AddressEntry(std::uint8_t k) const;

 private:
  std::vector<std::uint8_t> image_;  // exactly kSize bytes
};

enum class ControlFileRead { kAbsent, kAbandoned, kHeld };

// Looks for SETUP.VX in the current directory (FileExists) and reads its one
// record (SharedOpen, 0x40). kAbandoned when ESC ended a wait. A file
// shorter than the record is runtime stop 100 at its read.
ControlFileRead ReadControlFile(platform::Platform& p, std::optional<ControlFile>& out);

// The host's own address for a destination's zone and net, as the stored
// header takes it; `control` must outlive the lookup.
fido::AddressLookup HostAddressLookup(const ControlFile& control);

}  // namespace gleaner::host
