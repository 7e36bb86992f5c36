#pragma once
// NetworkManager's D-Bus names that both the Wi-Fi backend and the VPN profiles use.

namespace QV {

inline constexpr char kNmService[] = "org.freedesktop.NetworkManager";
inline constexpr char kNmSettingsConnectionIface[] = "org.freedesktop.NetworkManager.Settings.Connection";

}  // namespace QV
