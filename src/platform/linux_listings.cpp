#include "platform/linux_listings.h"

namespace gleaner::platform::host_names {

int KeptListings::Of(const Location& loc, std::vector<std::string>& names) {
  // A listing stands for the directory while its change stamp is the one it
  // was read under, and that stamp lies well before the reading: any later
  // change then moves the stamp. A stamp with a fraction of a second shows a
  // file system that keeps fractions (the margin covers the kernel's clock
  // tick); one without may be kept to the second or two only.
  constexpr std::int64_t kSecond = 1'000'000'000;
  const std::int64_t margin_ns = loc.changed_ns % kSecond != 0 ? kFractionMarginNs : kWholeSecondsMarginNs;
  if (auto it = kept_.find(loc.dir); it != kept_.end()) {
    if (loc.proved && it->second.device == loc.device && it->second.inode == loc.inode &&
        it->second.changed_ns == loc.changed_ns) {
      names = it->second.names;
      return 0;
    }
    kept_.erase(it);
  }
  if (int err = ListDirectory(*loc.directory, names)) return err;
  const std::int64_t now_ns = NowNs(calls_, CLOCK_REALTIME);
  if (loc.proved && loc.changed_ns < now_ns - margin_ns && kept_.size() < kKept)
    kept_[loc.dir] = Listing{loc.device, loc.inode, loc.changed_ns, names};
  return 0;
}

}  // namespace gleaner::platform::host_names
