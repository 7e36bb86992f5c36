/*
 * Returns a fixed text with one setting or access point per line, as a view over a string literal.
 * The view therefore stays valid for the life of the process, and the caller has nothing to free.
 */
#include "platform/default_wifi_world.h"

namespace QV {

std::string_view DefaultWifiWorldText() {
    return R"(# Built-in simulated Wi-Fi world (see docs/simulated-wifi.md).
radio on
liveness-host localhost
dhcp-server 192.0.2.1
ap ssid="Tamsel Hotspot"   bssid=02:54:4d:00:00:01 rssi=-52 security=open          assoc=ok delay=1500ms
ap ssid="Tamsel Secure"    bssid=02:54:4d:00:00:02 rssi=-67 security=wpa2-enterprise assoc=ok delay=3s
ap ssid="Cafe Corner"      bssid=02:54:4d:00:00:03 rssi=-74 security=open          assoc=ok delay=2s
ap ssid="Home Network"     bssid=02:54:4d:00:00:04 rssi=-81 security=wpa2-personal assoc=ok key="correct horse"
ap ssid="Old Router"       bssid=02:54:4d:00:00:05 rssi=-88 security=wep           assoc=fail
)";
}

}  // namespace QV
