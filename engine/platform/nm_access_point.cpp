/*
 * Translates between the access point flags of NetworkManager and the engine's Wi-Fi terms.
 * NmSecurityModes gives everything an access point offers as a mask, from which
 * NmChooseKeyManagement picks one way to connect, while NmLinkSecurity names the single mode of a
 * link. The functions keep no state and depend only on their arguments.
 */
#include "platform/nm_access_point.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>

#include "platform/wifi_utils.h"

namespace QV {

WifiSecurityMask NmSecurityModes(NmApFlags const& ap) {
    uint32_t const wpa = ap.wpaFlags;
    uint32_t const rsn = ap.rsnFlags;
    WifiSecurityMask modes = 0;

    bool const wpaPsk = wpa & kNmApSecKeyMgmtPsk;
    bool const rsnPsk = rsn & kNmApSecKeyMgmtPsk;
    if (wpaPsk) modes |= SecurityBit(WifiSecurity::WpaPersonal);
    if (rsnPsk) modes |= SecurityBit(WifiSecurity::Wpa2Personal);
    // The mixed bit comes on top of the two single ones: PSK in both flag sets yields three bits,
    // PSK in `rsn` alone just Wpa2Personal.
    if (wpaPsk && rsnPsk) modes |= SecurityBit(WifiSecurity::WpaPersonalMixed);
    if ((wpa | rsn) & kNmApSecKeyMgmtSae) modes |= SecurityBit(WifiSecurity::Personal);

    bool const wpaEap = wpa & kNmApSecKeyMgmt8021x;
    bool const rsnEap = rsn & kNmApSecKeyMgmt8021x;
    if (wpaEap) modes |= SecurityBit(WifiSecurity::WpaEnterprise);
    if (rsnEap) modes |= SecurityBit(WifiSecurity::Wpa2Enterprise);
    if (wpaEap && rsnEap) modes |= SecurityBit(WifiSecurity::WpaEnterpriseMixed);
    if ((wpa | rsn) & kNmApSecKeyMgmtEapSuiteB192) modes |= SecurityBit(WifiSecurity::Enterprise);

    // A mode found above wins, so open and WEP are considered only when no PSK, SAE or enterprise
    // bit is set.
    if (modes != 0) return modes;
    uint32_t const keyMgmt = kNmApSecKeyMgmtPsk | kNmApSecKeyMgmt8021x | kNmApSecKeyMgmtSae |
                             kNmApSecKeyMgmtEapSuiteB192 | kNmApSecKeyMgmtOwe | kNmApSecKeyMgmtOweTm;
    // Opportunistic encryption needs no key from the user: to the engine it is an open network.
    if ((wpa | rsn) & (kNmApSecKeyMgmtOwe | kNmApSecKeyMgmtOweTm)) return SecurityBit(WifiSecurity::None);
    if ((ap.flags & kNmApFlagPrivacy) && ((wpa | rsn) & keyMgmt) == 0) return SecurityBit(WifiSecurity::Wep);
    return SecurityBit(WifiSecurity::None);
}

// The connection's key management decides between several offers: where both PSK and SAE are
// offered, "sae" gives Personal and "wpa-psk" gives a PSK mode. A value the access point does not
// offer falls through to the flags alone.
int NmLinkSecurity(NmApFlags const& ap, std::string_view keyMgmt) {
    uint32_t const wpa = ap.wpaFlags;
    uint32_t const rsn = ap.rsnFlags;
    auto mode = [](WifiSecurity s) { return static_cast<int>(s); };
    auto psk = [&] { return mode(rsn & kNmApSecKeyMgmtPsk ? WifiSecurity::Wpa2Personal : WifiSecurity::WpaPersonal); };
    auto eap = [&] {
        // Enterprise needs Suite B without plain 802.1X; where both are offered, the 802.1X modes
        // below apply.
        if ((wpa | rsn) & kNmApSecKeyMgmtEapSuiteB192 && !((wpa | rsn) & kNmApSecKeyMgmt8021x)) {
            return mode(WifiSecurity::Enterprise);
        }
        return mode(rsn & kNmApSecKeyMgmt8021x || !(wpa & kNmApSecKeyMgmt8021x) ? WifiSecurity::Wpa2Enterprise
                                                                               : WifiSecurity::WpaEnterprise);
    };
    uint32_t const keyMgmtFlags = kNmApSecKeyMgmtPsk | kNmApSecKeyMgmt8021x | kNmApSecKeyMgmtSae |
                                  kNmApSecKeyMgmtEapSuiteB192 | kNmApSecKeyMgmtOwe | kNmApSecKeyMgmtOweTm;
    bool const privacyOnly = (ap.flags & kNmApFlagPrivacy) && ((wpa | rsn) & keyMgmtFlags) == 0;
    // The connection's key management counts where the access point offers it (a connection of
    // another network's settings would not).
    if (keyMgmt == "ieee8021x" && privacyOnly) return mode(WifiSecurity::DynamicWep);
    if (keyMgmt == "wpa-psk" && (wpa | rsn) & kNmApSecKeyMgmtPsk) return psk();
    if (keyMgmt == "sae" && (wpa | rsn) & kNmApSecKeyMgmtSae) return mode(WifiSecurity::Personal);
    if ((keyMgmt == "wpa-eap" || keyMgmt == "wpa-eap-suite-b-192") &&
        (wpa | rsn) & (kNmApSecKeyMgmt8021x | kNmApSecKeyMgmtEapSuiteB192)) {
        return eap();
    }
    if (keyMgmt == "none" && privacyOnly) return mode(WifiSecurity::Wep);
    // Not known: what the access point offers, strongest first.
    if ((wpa | rsn) & kNmApSecKeyMgmtPsk) return psk();
    if ((wpa | rsn) & kNmApSecKeyMgmtSae) return mode(WifiSecurity::Personal);
    if ((wpa | rsn) & (kNmApSecKeyMgmt8021x | kNmApSecKeyMgmtEapSuiteB192)) return eap();
    if ((wpa | rsn) & (kNmApSecKeyMgmtOwe | kNmApSecKeyMgmtOweTm)) return mode(WifiSecurity::None);
    return mode(ap.flags & kNmApFlagPrivacy ? WifiSecurity::Wep : WifiSecurity::None);
}

// Inverts ConvertRssiToSignalStrength by trying each value from -100 to -54 and keeping the
// closest, so the two conversions stay in step if that function changes. Input outside 0 to 100 is
// clamped first, 120 counting as 100.
int NmStrengthToRssi(int percent) {
    percent = std::clamp(percent, 0, 100);
    int best = -100;
    int bestDiff = INT_MAX;
    for (int rssi = -100; rssi <= -54; ++rssi) {
        int const diff = std::abs(ConvertRssiToSignalStrength(rssi) - percent);
        // The strict comparison keeps the first of equally close values, which is the weakest
        // signal.
        if (diff < bestDiff) {
            best = rssi;
            bestDiff = diff;
        }
    }
    return best;
}

// The order of the tests is the preference. A mask with None gives None whatever else it holds,
// PSK goes before SAE, and a mask of enterprise modes only is Refused.
NmKeyManagement NmChooseKeyManagement(WifiSecurityMask modes) {
    auto has = [modes](WifiSecurity s) { return (modes & SecurityBit(s)) != 0; };
    if (modes == 0 || has(WifiSecurity::None)) return NmKeyManagement::None;
    if (has(WifiSecurity::WpaPersonal) || has(WifiSecurity::Wpa2Personal) || has(WifiSecurity::WpaPersonalMixed))
        return NmKeyManagement::WpaPsk;
    if (has(WifiSecurity::Personal)) return NmKeyManagement::Sae;
    if (has(WifiSecurity::Wep)) return NmKeyManagement::Wep;
    return NmKeyManagement::Refused;
}

// Decides by length first: 5 or 13 characters give 1 whatever they are, 10 or 26 only when all are
// hex digits. So "12345abcde" gives 1, while "passphrase", also ten long, gives 2, as does an
// empty key.
uint32_t NmWepKeyType(std::string_view key) {
    if (key.size() == 5 || key.size() == 13) return 1;
    if (key.size() == 10 || key.size() == 26) {
        // The cast matters for non-ASCII keys: isxdigit is undefined for negative char values.
        bool const hex = std::all_of(key.begin(), key.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
        if (hex) return 1;
    }
    return 2;
}

}  // namespace QV
