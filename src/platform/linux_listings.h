// The listings of directories the name resolution reads again and again
// (the system directory, the current one), kept while each directory's
// change stamp proves it current, so that a look for a name in any case
// reads the directory once. Every name the file services make or remove
// drops them all at once (Invalidate); the clock that judges a stamp is the
// call table's.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/linux_calls.h"
#include "platform/linux_names.h"

namespace gleaner::platform::host_names {

class KeptListings {
 public:
  // `calls` must outlive the listings.
  explicit KeptListings(const LinuxCalls& calls) : calls_(calls) {}

  // The names of the directory `loc` found, from a listing kept while its
  // change stamp is the one it was read under (only for a proved `loc`),
  // else read now and kept where the stamp lies well before the reading; 0
  // or errno.
  int Of(const Location& loc, std::vector<std::string>& names);
  // A name was made or removed by these services: no listing stands.
  void Invalidate() { kept_.clear(); }

  // A stamp with a fraction of a second is trusted once it lies this far
  // back (the kernel's clock tick); one of whole seconds after kWholeSecondsMarginNs.
  static constexpr std::int64_t kFractionMarginNs = 50'000'000;
  static constexpr std::int64_t kWholeSecondsMarginNs = 3'000'000'000;

 private:
  struct Listing {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::int64_t changed_ns = 0;
    std::vector<std::string> names;
  };
  static constexpr std::size_t kKept = 8;  // the system directory and the current one

  const LinuxCalls& calls_;
  std::map<std::string, Listing> kept_;  // host directory -> its names
};

}  // namespace gleaner::platform::host_names
