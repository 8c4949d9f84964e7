// A FidoNet address: zone:net/node.point.
#pragma once

#include <cstdint>
#include <functional>

namespace gleaner::fido {

struct Address {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// The address a message for `destination` is stored with; an empty lookup
// keeps the destination.
using AddressLookup = std::function<Address(const Address& destination)>;

}  // namespace gleaner::fido
