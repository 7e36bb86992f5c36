#pragma once
// InterpreterWifiAdapter: what the login scripts' Wi-Fi commands (WIFIGETSSID, WIFIGETBSSID,
// CONNSTATUS, WIFIASSOCIATE, WIFIDISASSOCIATE) work through.
//
// On this platform the operating system owns the radio and the adapter performs no radio
// operation: the SSID and BSSID come from the IP-configuration query (IPConfig), the connect
// status is always 200, an association request is validated, assembled into a WiFiNetwork and
// answered with a status computed from its security and encryption types, and a disassociation
// is answered with 200.
//
// Script codes are plain integers; the Is* checks say which values the commands accept.
// Ownership: a member object of the interpreter, built and destroyed with it.
// Threads: the interpreter's run thread only.

#include <cstdint>

#include "foundation/qv_map.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "foundation/wifi_network.h"

namespace QV {

// Script codes of the Wi-Fi commands.
typedef int32_t QvAssociationType;  // the script's "security" type
typedef int32_t WifiNetType;
typedef int32_t WifiEncryptionType;
typedef int32_t WifiKeySize;
typedef int32_t WifiEapType;
typedef int32_t WifiInnerEapType;
typedef int32_t WifiConnectStatus;

class InterpreterWifiAdapter {
public:
    // Association statuses.
    static constexpr int kStatusDone = 200;
    static constexpr int kStatusWep = 201;        // security 2 with WEP encryption
    static constexpr int kStatusOpen = 202;       // security 1 without encryption
    static constexpr int kStatusOpenWep = 203;    // security 1 with WEP encryption
    // A key of this many bytes or more does not fit the key record with its terminator.
    static constexpr int kKeyOverrunBytes = WepKey::kKeyBytes - 1;

    InterpreterWifiAdapter();
    ~InterpreterWifiAdapter();
    InterpreterWifiAdapter(const InterpreterWifiAdapter&) = delete;
    InterpreterWifiAdapter& operator=(const InterpreterWifiAdapter&) = delete;

    // Returns 0.
    QVRESULT Init();
    // SSID of the current association; "" when the query fails.
    QvString GetSSID();
    // BSSID of the current association, pairs joined by ":" in lower case; "" when the query fails.
    QvString GetBSSID();
    // Sets `status` to 200; returns 0.
    QVRESULT GetConnectStatus(WifiConnectStatus& status);
    // Validates and assembles the association request and returns its status (table above; 200
    // for every other pair). A key text of kKeyOverrunBytes or kKeyBytes bytes gives 0x80000000
    // (as a signed number), a longer one 0; both leave the last status as it was. An SSID longer
    // than 32 bytes is cut to the record's 32. `timeout`, `assocType`, `eapType` and
    // `innerEapType` are not used on this platform.
    int Associate(const QvString& ssid, int netType, int timeout, int securityType,
                  const QvString& keyValue, int keyIndex, int keySize, int assocType, int encType,
                  int eapType, int innerEapType);
    // Returns 200.
    int Disassociate(int timeout);

    // Status of the latest Associate that computed one; -1 before any.
    int LastAssociationStatus() const { return lastStatus_; }
    // The request the latest Associate assembled (kept for inspection; nothing is sent).
    const WiFiNetwork& LastRequest() const { return lastRequest_; }
    // False once an association was asked for.
    bool IsIdle() const { return idle_; }

    static bool IsValidAssociationType(int value);
    static bool IsValidWifiNetType(int value);
    static bool IsValidWifiEncryptionType(int value);
    static bool IsValidWifiKeySize(int value);
    static bool IsValidWifiEapType(int value);
    static bool IsValidWifiInnerEapType(int value);

private:
    QvMap<WifiEncryptionType, EncryptionType> encryption_;
    QvMap<WifiNetType, WirelessNetworkType> networkType_;
    QvMap<WifiKeySize, KeySize> keySize_;
    int lastStatus_ = -1;
    bool idle_ = true;  // false once an association was asked for
    WiFiNetwork lastRequest_;
};

}  // namespace QV
