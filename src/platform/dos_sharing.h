// DOS file sharing as a set of share slots: what an open holds, and which
// slots held by any other open refuse it. One open conflicts with another
// exactly where DOS's SHARE refuses the second of two opens, whichever of
// the two came first. The slots are those dosemu2 2.0pre9's share emulation
// keeps as 1-byte locks above 4 GiB, so that the file services of every program
// that keeps them see each other's opens.
#pragma once

#include <cstdint>

#include "platform/file_system.h"

namespace gleaner::platform::dos_sharing {

// Slot numbers: the offset above 2^32 of each slot's byte.
enum Slot : unsigned {
  kCompatibility = 0,  // a compatibility-mode open
  kSharingMode = 1,    // an open with a sharing mode (deny all, write, read or none)
  kDeniesRead = 2,
  kDeniesWrite = 3,
  kReads = 4,  // an open with read access
  kWrites = 5,
};
inline constexpr unsigned kSlots = 6;
inline constexpr std::uint64_t kSlotBase = std::uint64_t{1} << 32;  // above every byte DOS can address

constexpr std::uint8_t Bit(Slot s) { return static_cast<std::uint8_t>(1u << s); }

// An open's share: the slots it holds while open, and the slots whose
// holding by another open refuses it.
struct Share {
  std::uint8_t holds = 0;
  std::uint8_t refused_by = 0;
};

// The share of a valid request. `read_only_file`: the file has the
// read-only attribute, where DOS takes a compatibility-mode open for reading
// as deny-write (so that many programs may read a read-only file at once).
constexpr Share ShareOf(const open_mode::Request& r, bool read_only_file) {
  open_mode::Sharing sharing = r.sharing;
  if (sharing == open_mode::Sharing::kCompatibility && read_only_file && !r.can_write)
    sharing = open_mode::Sharing::kDenyWrite;
  Share s;
  if (r.can_read) s.holds |= Bit(kReads);
  if (r.can_write) s.holds |= Bit(kWrites);
  if (sharing == open_mode::Sharing::kCompatibility) {
    s.holds |= Bit(kCompatibility);
    s.refused_by = Bit(kSharingMode);
    return s;
  }
  const bool denies_read = sharing == open_mode::Sharing::kDenyAll || sharing == open_mode::Sharing::kDenyRead;
  const bool denies_write = sharing == open_mode::Sharing::kDenyAll || sharing == open_mode::Sharing::kDenyWrite;
  s.holds |= Bit(kSharingMode);
  if (denies_read) s.holds |= Bit(kDeniesRead);
  if (denies_write) s.holds |= Bit(kDeniesWrite);
  s.refused_by = Bit(kCompatibility);
  if (r.can_read) s.refused_by |= Bit(kDeniesRead);
  if (r.can_write) s.refused_by |= Bit(kDeniesWrite);
  if (denies_read) s.refused_by |= Bit(kReads);
  if (denies_write) s.refused_by |= Bit(kWrites);
  return s;
}

// Calls take(first, count) for each run of adjacent slots in `slots`, in
// order: one lock or one test covers a whole run.
template <typename Take>
void ForEachRun(std::uint8_t slots, Take take) {
  for (unsigned i = 0; i < kSlots;) {
    if ((slots & (1u << i)) == 0) {
      ++i;
      continue;
    }
    unsigned n = 1;
    while (i + n < kSlots && (slots & (1u << (i + n))) != 0) ++n;
    take(i, n);
    i += n;
  }
}

}  // namespace gleaner::platform::dos_sharing
