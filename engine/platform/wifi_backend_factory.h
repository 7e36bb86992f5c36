#pragma once
// Chooses the Wi-Fi backend at start-up.
//
// TAMSEL_WIFI_WORLD=<path>  plays that world file (docs/simulated-wifi.md); a file that does not
//                           parse is traced and the built-in world is played instead.
// otherwise                 the built-in world (default_wifi_world.h), until a system backend is
//                           configured.

#include <memory>

#include "platform/wifi_backend.h"

namespace QV {

std::unique_ptr<WifiBackend> MakeConfiguredWifiBackend();

}  // namespace QV
