#pragma once
// One scanned or associated Wi-Fi network, exchanged between the card adapter, the connection
// manager and the interpreter's Wi-Fi commands. A plain record: copied as a whole, by value, and
// safe to copy bytewise. No locking of its own; an owner that shares one between threads guards it.

#include <cstdint>

namespace QV {

// 32-bit enumerations that cross the Wi-Fi interfaces.
enum WiFiAuthType : int32_t {
    WiFiAuthOpen = 0,
    WiFiAuthSharedKey = 1,
    WiFiAuthWpa8021X = 2,
    WiFiAuthWpaPsk = 3,
    WiFiAuthWpa28021X = 4,
    WiFiAuthWpa2Psk = 5,
};

// 0 none, 1 WEP (and dynamic WEP), 3 the WPA and WPA2 kinds; 2 is a further kind that scripts may pass.
enum EncryptionType : int32_t {
    EncryptionNone = 0,
    EncryptionWep = 1,
    EncryptionKind2 = 2,
    EncryptionWpa = 3,
};

// The infrastructure type; the platform adapter reports 1 for every network.
enum WirelessNetworkType : int32_t {
    WirelessNetworkType0 = 0,
    WirelessNetworkInfrastructure = 1,
    WirelessNetworkType2 = 2,
};

// The WEP key size code.
enum KeySize : int32_t {
    KeySize0 = 0,
    KeySize1 = 1,
    KeySize2 = 2,
};

// Radio power: 0 on, 1 off. Other values are accepted and ignored by SetWiFiMode.
enum WiFiMode : int32_t {
    WiFiModeOn = 0,
    WiFiModeOff = 1,
};

struct WepKey {
    static constexpr int kKeyBytes = 1025;  // key text, NUL-terminated, at most 1024 characters
    int32_t index = 0;
    KeySize keySize = KeySize0;
    char key[kKeyBytes] = {};
};

class WiFiNetwork {
public:
    static constexpr int kSsidBytes = 32;
    static constexpr int kBssidBytes = 6;

    // Every field before the WEP key is zero; the key record is empty.
    WiFiNetwork() = default;

    // Copies index and size, clears the key and copies all 1025 bytes of the other record's key
    // (including whatever follows its terminator). Returns 0.
    int SetWepInfo(WepKey const& key);
    WepKey const& GetWepKey() const { return wepKey; }
    // The name's length in bytes, at most kSsidBytes whatever the platform put in ssidLength.
    int BoundedSsidLength() const { return ssidLength < uint32_t(kSsidBytes) ? int(ssidLength) : kSsidBytes; }

    // Raw name bytes, NUL-padded when shorter than 32 (not NUL-terminated when exactly 32).
    uint8_t ssid[kSsidBytes] = {};
    uint32_t ssidLength = 0;
    // Access point MAC, first octet first; all zero when the platform gives none.
    uint8_t bssid[kBssidBytes] = {};
    int32_t rssi = 0;            // dBm as the platform reports it
    int32_t signalStrength = 0;  // 0..100
    WiFiAuthType authType = WiFiAuthOpen;
    EncryptionType encryptionType = EncryptionNone;
    int32_t reserved1 = 0;  // no producer sets these two
    int32_t reserved2 = 0;
    WirelessNetworkType networkType = WirelessNetworkType0;
    bool reservedFlag = false;  // no producer sets this flag or the integer after it
    int32_t reserved3 = 0;
    WepKey wepKey;
};

}  // namespace QV
