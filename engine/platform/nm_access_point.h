#pragma once
// What the network manager's access-point objects say, in the terms of the Wi-Fi backend seam:
// security modes from the access point's privacy flag and its WPA and RSN flag words, a signal in
// dBm from its strength percentage, and how a connection to it is secured.
//
// Pure functions; safe from any thread.

#include <cstdint>
#include <string_view>

#include "platform/wifi_backend.h"

namespace QV {

// Flag bits of an access point, as the network manager publishes them.
inline constexpr uint32_t kNmApFlagPrivacy = 0x1;
inline constexpr uint32_t kNmApSecKeyMgmtPsk = 0x100;
inline constexpr uint32_t kNmApSecKeyMgmt8021x = 0x200;
inline constexpr uint32_t kNmApSecKeyMgmtSae = 0x400;
inline constexpr uint32_t kNmApSecKeyMgmtOwe = 0x800;
inline constexpr uint32_t kNmApSecKeyMgmtOweTm = 0x1000;
inline constexpr uint32_t kNmApSecKeyMgmtEapSuiteB192 = 0x2000;

// Operating modes of an access point.
inline constexpr uint32_t kNmWifiModeAdhoc = 1;
inline constexpr uint32_t kNmWifiModeInfra = 2;

struct NmApFlags {
    uint32_t flags = 0;     // "Flags"
    uint32_t wpaFlags = 0;  // "WpaFlags"
    uint32_t rsnFlags = 0;  // "RsnFlags"
};

// The security modes the access point supports:
// - no privacy and no key management (or opportunistic encryption only): None;
// - privacy without WPA or RSN key management: Wep;
// - WPA pre-shared key: WpaPersonal; RSN pre-shared key: Wpa2Personal; both: WpaPersonalMixed too;
// - SAE (WPA3 personal): Personal, so the engine still asks for a pass phrase;
// - WPA 802.1X: WpaEnterprise; RSN 802.1X: Wpa2Enterprise; both: WpaEnterpriseMixed too;
//   Suite B 192: Enterprise.
WifiSecurityMask NmSecurityModes(NmApFlags const& ap);

// The security mode a link to `ap` uses, given the key management of the connection in use
// ("wpa-psk", "sae", "wpa-eap", "ieee8021x", "none", "owe"; empty when not known, then the
// access point's strongest offer): WPA2 over WPA where the access point offers both, dynamic WEP
// for an 802.1X connection without WPA.
int NmLinkSecurity(NmApFlags const& ap, std::string_view keyMgmt);

// The dBm value whose signal conversion (ConvertRssiToSignalStrength) comes closest to `percent`
// (exactly equal where the conversion can reach it; otherwise one off). Out-of-range percentages
// are clamped to 0..100.
int NmStrengthToRssi(int percent);

// How a connection to a network is secured.
enum class NmKeyManagement {
    None,    // open: no security section
    Wep,     // static WEP key
    WpaPsk,  // WPA/WPA2 pass phrase
    Sae,     // WPA3 pass phrase
    Refused, // 802.1X only: needs credentials the engine does not give
};

// Chooses from the network's security modes. A network that accepts unsecured clients is open; one
// without any personal or WEP mode but with an enterprise one (or dynamic WEP) is refused. SAE is
// chosen only when the access point offers no WPA/WPA2 pre-shared key.
NmKeyManagement NmChooseKeyManagement(WifiSecurityMask modes);

// The WEP key type for a key text: 1 (a key: 5 or 13 characters, or 10 or 26 hexadecimal digits)
// or 2 (a pass phrase to be hashed).
uint32_t NmWepKeyType(std::string_view key);

}  // namespace QV
