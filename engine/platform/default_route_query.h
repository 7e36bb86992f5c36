#pragma once
// Asks the kernel (rtnetlink) for the IPv4 default gateway of the caller's network namespace.
//
// Threads: no state; safe from any thread (each call opens its own socket).

#include <string>

namespace QV {

// The gateway of the main table's IPv4 default route, as dotted text. With several default
// routes, one through `preferredIfIndex` wins, then the lowest metric. False when there is no
// default route with a gateway or the kernel cannot be asked.
bool QueryDefaultGatewayV4(int preferredIfIndex, std::string& gateway);

}  // namespace QV
