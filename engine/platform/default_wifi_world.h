#pragma once
// The world the simulated Wi-Fi backend plays when no other is configured: a few access points of
// every security kind, associated to none, and a loopback liveness host.

#include <string_view>

namespace QV {

std::string_view DefaultWifiWorldText();

}  // namespace QV
