/*
 * Reads one fixed-size record into memory and decodes its fields on demand. ReadControlFile finds,
 * opens, reads and closes the file, then hands the bytes to a ControlFile, whose methods take each
 * value from a fixed offset at every call. HostAddressLookup joins two of them: the zone and net
 * search yields a position, and the address list yields the address there.
 */
#include "host/control_file.h"

#include "ezycom/name_key.h"
#include "ezycom/shared_open.h"
#include "platform/dos_file.h"
#include "support/le.h"
#include "support/program_end.h"
#include "support/text.h"

namespace gleaner::host {

namespace cf = control_file;
namespace dos = platform::dos;

namespace {
constexpr char kFileName[] = "SETUP.VX";
constexpr std::uint16_t kAnyNet = 0xFFFF;
}  // namespace

bool ControlFile::StampAccepted() const {
  return le::U16(image_, cf::kStampHigh) == cf::kStampHighValue && le::U16(image_, cf::kStampLow) == cf::kStampLowValue;
}

std::string ControlFile::OutputPath() const {
  return WithTrailingBackslash(UpperAscii(le::ShortString(image_, cf::kOutputPath, cf::kOutputPathCapacity)));
}

std::string ControlFile::BoardList() const { return le::ShortString(image_, cf::kBoardList, cf::kBoardListCapacity); }

ezycom::NameKeys ControlFile::Keys() const {
  ezycom::NameKeys keys{};
  for (int i = 1; i <= ezycom::kNameSlots; ++i) {
    const auto slot = static_cast<std::size_t>(i);
    const std::string name = le::ShortString(image_, cf::kNames + cf::kNameStride * (slot - 1), cf::kNameCapacity);
    const bool disabled = le::U8(image_, cf::kDisableBase + slot) != 0;
    // The slot keeps its place even when it is skipped, so later names do not move up.
    keys[slot - 1] = (name.empty() || disabled) ? ezycom::SlotKeys{} : ezycom::NameKeysOf(name);
  }
  return keys;
}

// The first match wins, so an entry for one net must stand before the any-net entry of its zone.
// The stored index counts from 0 and the result from 1: a stored 3 gives 4, and 255 wraps to 0.
std::uint8_t ControlFile::LookupAddressIndex(const Address& destination) const {
  for (int i = 1; i <= cf::kZoneNetEntries; ++i) {
    const std::size_t entry = cf::kZoneNetBase + 5 * static_cast<std::size_t>(i);
    const std::uint16_t zone = le::U16(image_, entry);
    const std::uint16_t net = le::U16(image_, entry + 2);
    if (zone == destination.zone && (net == destination.net || net == kAnyNet))
      return static_cast<std::uint8_t>(le::U8(image_, entry + 4) + 1);
    // The zone-0 entry closes the table, but only after it was compared.
    if (zone == 0) break;
  }
  return 1;
}

Address ControlFile::AddressEntry(std::uint8_t k) const {
  const std::size_t entry = cf::kAddressBase + 8 * static_cast<std::size_t>(k);
  return Address{le::U16(image_, entry), le::U16(image_, entry + 2), le::U16(image_, entry + 4),
                 le::U16(image_, entry + 6)};
}

ControlFileRead ReadControlFile(platform::Platform& p, std::optional<ControlFile>& out) {
  // Emptied first, so that no outcome but kHeld leaves an earlier image behind.
  out.reset();
  if (!ezycom::FileExists(p.files, kFileName)) return ControlFileRead::kAbsent;
  platform::DosFile file(p.files);
  if (!ezycom::SharedOpen(p, file, cf::kSize, platform::open_mode::kReadDenyNone, kFileName))
    return ControlFileRead::kAbandoned;
  std::vector<std::uint8_t> image(cf::kSize);
  StopOnError(dos::Code(file.Seek(0)), "seek", file.Name());
  // A file shorter than its record stops here, not at some later file operation.
  StopOnError(dos::Code(file.ReadRecord(image.data())), "read", file.Name());
  // Closed before `out` is filled: a failed close ends the run with `out` still empty.
  StopOnError(dos::Code(file.Close()), "close", file.Name());
  out.emplace(std::move(image));
  return ControlFileRead::kHeld;
}

fido::AddressLookup HostAddressLookup(const ControlFile& control) {
  return
      [&control](const Address& destination) { return control.AddressEntry(control.LookupAddressIndex(destination)); };
}

}  // namespace gleaner::host
