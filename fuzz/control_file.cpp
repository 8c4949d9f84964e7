// The host control file: its accessors over any image, and its read from a
// SETUP.VX of any length (one shorter than the record stops with code 100).
#include "host/control_file.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ezycom/name_key.h"
#include "fuzz_support.h"
#include "inputs.h"
#include "support/le.h"

using namespace gleaner;
namespace cf = host::control_file;

namespace {

// The text a length byte at `offset` stands for, at most `capacity` characters.
std::string Field(const std::vector<std::uint8_t>& image, std::size_t offset, std::size_t capacity) {
  const std::size_t n = std::min<std::size_t>(image[offset], capacity);
  return std::string(image.begin() + static_cast<std::ptrdiff_t>(offset) + 1,
                     image.begin() + static_cast<std::ptrdiff_t>(offset + 1 + n));
}

// The table lookup, entry by entry: the first entry of the zone whose net
// matches (0xFFFF: any net) gives its index + 1; the zone-0 entry, compared
// too, ends the table.
std::uint8_t ReferenceLookup(const std::vector<std::uint8_t>& image, const fido::Address& a) {
  for (int i = 1; i <= cf::kZoneNetEntries; ++i) {
    const std::size_t e = cf::kZoneNetBase + 5 * static_cast<std::size_t>(i);
    const std::uint16_t zone = le::U16(image, e), net = le::U16(image, e + 2);
    if (zone == a.zone && (net == a.net || net == 0xFFFF)) return static_cast<std::uint8_t>(image[e + 4] + 1);
    if (zone == 0) break;
  }
  return 1;
}

void CheckAccessors(const std::vector<std::uint8_t>& image) {
  const host::ControlFile control(image);
  FUZZ_CHECK(control.StampAccepted() == (image[4] == 0x04 && image[5] == 0x27 && image[6] == 0x46 && image[7] == 0x20));

  std::string path = Field(image, cf::kOutputPath, cf::kOutputPathCapacity);
  for (char& c : path)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  while (!path.empty() && path.back() == ' ') path.pop_back();
  if (!path.empty() && path.back() != '\\') path.push_back('\\');
  FUZZ_CHECK(control.OutputPath() == path);
  FUZZ_CHECK(control.BoardList() == Field(image, cf::kBoardList, cf::kBoardListCapacity));

  const ezycom::NameKeys keys = control.Keys();
  for (std::size_t i = 0; i < keys.size(); ++i) {
    const std::string name = Field(image, cf::kNames + cf::kNameStride * i, cf::kNameCapacity);
    const bool disabled = image[cf::kDisableBase + i + 1] != 0;
    FUZZ_CHECK(keys[i] == (name.empty() || disabled ? ezycom::SlotKeys{} : ezycom::NameKeysOf(name)));
  }

  // Every table entry's own address, and one that no entry has.
  std::vector<fido::Address> addresses{{0, 0, 0, 0}, {0xFFFF, 0xFFFF, 1, 1}};
  for (int i = 1; i <= cf::kZoneNetEntries; ++i) {
    const std::size_t e = cf::kZoneNetBase + 5 * static_cast<std::size_t>(i);
    addresses.push_back({le::U16(image, e), le::U16(image, e + 2), 0, 0});
  }
  for (const fido::Address& a : addresses) {
    const std::uint8_t k = control.LookupAddressIndex(a);
    FUZZ_CHECK(k == ReferenceLookup(image, a));
    const fido::Address entry = control.AddressEntry(k);
    FUZZ_CHECK(entry.zone == le::U16(image, cf::kAddressBase + 8 * std::size_t{k}));
  }
}

void CheckRead(const std::string& file, const std::vector<std::uint8_t>& image) {
  fuzz::MemoryPlatform m;
  FUZZ_CHECK(m.files.PutFile("C:\\SETUP.VX", file));
  std::optional<host::ControlFile> read;
  try {
    const host::ControlFileRead result = host::ReadControlFile(m.platform, read);
    FUZZ_CHECK(result == host::ControlFileRead::kHeld);
    FUZZ_CHECK(file.size() >= cf::kSize);
    // What was read is the file's first record.
    const host::ControlFile expected(std::vector<std::uint8_t>(file.begin(), file.begin() + cf::kSize));
    FUZZ_CHECK(read->StampAccepted() == expected.StampAccepted());
    FUZZ_CHECK(read->OutputPath() == expected.OutputPath());
    FUZZ_CHECK(read->BoardList() == expected.BoardList());
    FUZZ_CHECK(read->Keys() == expected.Keys());
    FUZZ_CHECK(std::equal(image.begin(), image.end(), file.begin(),
                          [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); }));
  } catch (const ProgramEnd& end) {
    FUZZ_CHECK(end.runtime_stop && end.code == 100);
    FUZZ_CHECK(file.size() < cf::kSize);
  }
  FUZZ_CHECK(m.files.OpenHandleCount() == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::uint8_t> image = fuzz::ExpandControlImage(input);
  CheckAccessors(image);

  std::string file(input);
  if ((image[0] & fuzz::kControlWholeFile) != 0) {
    file.assign(image.begin(), image.end());
    file.append(image[1] & 15, '\x1A');
  }
  CheckRead(file, image);
  return 0;
}
