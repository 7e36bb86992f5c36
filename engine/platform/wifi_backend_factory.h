#pragma once
// Chooses the Wi-Fi backend at start-up.
//
// TAMSEL_WIFI_BACKEND=simulated       the simulated world (below), never the system's service.
// TAMSEL_WIFI_BACKEND=networkmanager  NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS when
//                                     set); when the bus cannot be reached, traced and simulated.
// otherwise (unset or "auto"):
//   TAMSEL_WIFI_WORLD=<path>          plays that world file (docs/simulated-wifi.md): a world asked
//                                     for by name wins over the system's service, so tests and the
//                                     demo keep playing it on a machine that runs NetworkManager;
//   NetworkManager on the system bus  the NetworkManager backend;
//   neither                           the built-in world (default_wifi_world.h).
// A world file that does not parse is traced and the built-in world is played instead.
//
// Called once, from WifiUtils::Shared(); safe from any thread.

#include <memory>

#include "platform/wifi_backend.h"

namespace QV {

std::unique_ptr<WifiBackend> MakeConfiguredWifiBackend();

// The simulated backend alone: TAMSEL_WIFI_WORLD's file, or the built-in world.
std::unique_ptr<WifiBackend> MakeSimulatedWifiBackend();

}  // namespace QV
