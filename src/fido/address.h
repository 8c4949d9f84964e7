// A FidoNet address: zone:net/node.point.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace gleaner::fido {

struct Address {
  std::uint16_t zone = 0, net = 0, node = 0, point = 0;
};

// The address a message for `destination` is stored with; an empty lookup
// keeps the destination.
using AddressLookup = std::function<Address(const Address& destination)>;

// zone:net/node, with .point when there is one.
std::string AddressText(const Address& a);

}  // namespace gleaner::fido
