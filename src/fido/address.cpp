/*
 * Formats an address as decimal text; point 0 is left out, so 2:2490/1002.0 gives "2:2490/1002".
 */
#include "fido/address.h"

namespace gleaner::fido {

std::string AddressText(const Address& a) {
  std::string s = std::to_string(a.zone) + ":" + std::to_string(a.net) + "/" + std::to_string(a.node);
  if (a.point != 0) {
    s += '.';
    s += std::to_string(a.point);
  }
  return s;
}

}  // namespace gleaner::fido
