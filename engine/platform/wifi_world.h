#pragma once
// The world a simulated Wi-Fi backend plays: access points, radio state, the outcome of each
// association and timed changes. Parsed from a small line-based text (docs/simulated-wifi.md):
//
//   radio on
//   liveness-host localhost
//   ap ssid="Cafe \x41" bssid=02:00:00:00:00:01 rssi=-60 security=wpa2-personal assoc=ok delay=2s
//   link 02:00:00:00:00:01
//   at 30s radio off
//
// Pure data and a parser; no threads, no state.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wifi_backend.h"

namespace QV {

struct WifiWorldAp {
    enum class Outcome {
        Ok,      // accepted; the link comes up after `delayMs`
        Fail,    // accepted; the link never comes up
        Refuse,  // the request itself is refused
    };
    WifiScanEntry entry;
    Outcome outcome = Outcome::Ok;
    int64_t delayMs = 1000;
    bool hasKey = false;  // when set, an association with another key never links
    std::string key;
};

struct WifiWorldEvent {
    enum class Kind {
        ApAppear,   // `ap` holds the new access point
        ApLeave,    // `bssid` leaves (dropping the link when it was the linked one)
        RadioOn,
        RadioOff,
        Roam,       // the link moves to `bssid`
        Link,       // the link comes up on `bssid`
        Unlink,     // the link drops
        Sleep,
        Wake,
        ScanError,  // the next scan fails with errno `error`
    };
    int64_t atMs = 0;  // from the moment the world starts playing
    Kind kind = Kind::RadioOn;
    WifiWorldAp ap;
    std::string bssid;
    int error = 0;
};

struct WifiWorld {
    bool interfacePresent = true;
    bool radioOn = true;
    std::string livenessHost;  // empty: none suggested
    std::string dhcpServer;    // empty: unknown
    std::vector<WifiWorldAp> aps;
    std::string linkBssid;             // empty: not associated at start
    std::vector<WifiWorldEvent> events;  // in time order (stable for equal times)
};

// Limits that keep a hostile or broken file bounded.
inline constexpr size_t kWifiWorldMaxBytes = 1 << 20;
inline constexpr size_t kWifiWorldMaxEntries = 4096;  // access points plus timed changes
inline constexpr size_t kWifiWorldMaxSsidBytes = 255;

// Parses `text`. On failure returns false with `error` naming the line ("line 3: unknown
// security mode 'wpa4'") and leaves `world` unspecified.
bool ParseWifiWorld(std::string_view text, WifiWorld& world, std::string& error);

// The same BSSID whatever the case or digit count of its pairs ("a:b:c:d:e:f" matches
// "0A:0B:0C:0D:0E:0F"); texts that are not six hexadecimal pairs compare as they stand.
bool SameBssid(std::string_view a, std::string_view b);

}  // namespace QV
