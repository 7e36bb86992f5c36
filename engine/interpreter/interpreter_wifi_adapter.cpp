/*
 * Translates the integer codes of the Wi-Fi commands into the foundation's Wi-Fi types and answers
 * the commands without touching a radio. The constructor fills three lookup tables, which
 * Associate reads to build a WiFiNetwork. Associate then keeps that request and a computed status
 * in members for later inspection. The SSID and BSSID getters do not use this state: they query
 * IPConfig on each call.
 */
#include "interpreter/interpreter_wifi_adapter.h"

#include <cstring>

#include "foundation/ip_config.h"
#include "foundation/tracer.h"

namespace QV {

namespace {

const char kInterpreterWifiAdapterModule[] = "InterperterWifiAdapter";

// Handles the same codes that IsValidAssociationType accepts, so the two must change together.
// Code 3 is in neither and ends up as open here.
WiFiAuthType AuthTypeOf(int securityType)
{
    switch (securityType) {
    case 1: return WiFiAuthOpen;
    case 2: return WiFiAuthSharedKey;
    case 4: return WiFiAuthWpa8021X;
    case 5: return WiFiAuthWpaPsk;
    case 6: return WiFiAuthWpa28021X;
    case 7: return WiFiAuthWpa2Psk;
    default: return WiFiAuthOpen;
    }
}

bool IsEapValue(int value)
{
    switch (value) {
    case 0:
    case 4:   // MD5-Challenge
    case 13:  // TLS
    case 17:  // LEAP
    case 21:  // TTLS
    case 25:  // PEAP
    case 26:  // MS-CHAP-V2
        return true;
    default:
        return false;
    }
}

}  // namespace

InterpreterWifiAdapter::InterpreterWifiAdapter()
{
    for (int code = 0; code <= 3; ++code) {
        encryption_[code] = static_cast<EncryptionType>(code);
    }
    for (int code = 0; code <= 2; ++code) {
        networkType_[code] = static_cast<WirelessNetworkType>(code);
    }
    // Script key sizes start at 1 while the enum values start at 0, so codes 1, 2, 3 become 0, 1,
    // 2. Code 0 gets no entry because Associate takes it to mean that there is no key.
    for (int code = 1; code <= 3; ++code) {
        keySize_[code] = static_cast<KeySize>(code - 1);
    }
}

InterpreterWifiAdapter::~InterpreterWifiAdapter()
{
    encryption_.Clear();
    networkType_.Clear();
}

QVRESULT InterpreterWifiAdapter::Init() { return QV_OK; }

QvString InterpreterWifiAdapter::GetSSID()
{
    IPConfig::IPConfigParams params;
    if (Failed(IPConfig::GetConfigParameters(params))) {
        return QvString();
    }
    return params.Ssid;
}

QvString InterpreterWifiAdapter::GetBSSID()
{
    IPConfig::IPConfigParams params;
    if (Failed(IPConfig::GetConfigParameters(params))) {
        return QvString();
    }
    // Turns "00-1A-2B-3C-4D-5E" into "00:1a:2b:3c:4d:5e".
    QvString bssid = params.APMac;
    bssid.Replace("-", ":");
    bssid.ToLower();
    return bssid;
}

QVRESULT InterpreterWifiAdapter::GetConnectStatus(WifiConnectStatus& status)
{
    status = kStatusDone;
    return QV_OK;
}

int InterpreterWifiAdapter::Associate(const QvString& ssid, int netType, int timeout,
                                      int securityType, const QvString& keyValue, int keyIndex,
                                      int keySize, int assocType, int encType, int eapType,
                                      int innerEapType)
{
    (void)timeout;
    (void)assocType;
    (void)eapType;
    (void)innerEapType;
    // Set before the key checks, so a request that is turned down also ends the idle state.
    idle_ = false;

    WiFiNetwork network;
    // The record holds 32 bytes; a longer name is cut rather than written past the field.
    uint32_t const length = ssid.GetLength() < static_cast<uint32_t>(WiFiNetwork::kSsidBytes)
                                ? ssid.GetLength()
                                : static_cast<uint32_t>(WiFiNetwork::kSsidBytes);
    std::memcpy(network.ssid, ssid.View().data(), length);
    // A 32-byte name fills the field with no room for a terminator, so readers must go by this
    // length.
    network.ssidLength = length;
    network.authType = AuthTypeOf(securityType);
    // The tables hold entries only for net types 0 to 2 and encryption types 0 to 3, the ranges
    // the IsValid checks accept.
    network.networkType = networkType_[netType];
    network.encryptionType = encryption_[encType];

    // Both a key text and a nonzero size are needed. With either one absent the request carries no
    // WEP record and the key length is not checked.
    if (keyValue.GetLength() != 0 && keySize != 0) {
        WepKey key;
        key.index = keyIndex;
        key.keySize = keySize_[keySize];
        uint32_t const keyLength = keyValue.GetLength();
        // This test has to come before the next one, which is also true for these longer keys and
        // would return the failure code instead of 0.
        if (keyLength > static_cast<uint32_t>(WepKey::kKeyBytes)) {
            QV_TRACE(QV_E_FAIL, kInterpreterWifiAdapterModule, kTraceAll, "Invalid keyvalue.");
            return 0;
        }
        if (keyLength >= static_cast<uint32_t>(kKeyOverrunBytes)) {
            QV_TRACE(QV_E_FAIL, kInterpreterWifiAdapterModule, kTraceAll, "Buffer overrun: keyvalue.");
            return static_cast<int>(QV_E_FAIL);
        }
        std::memcpy(key.key, keyValue.View().data(), keyLength);
        network.SetWepInfo(key);
    }
    // Reached only after the key checks, so a rejected key leaves the previous request in place
    // along with its status.
    lastRequest_ = network;

    int status = kStatusDone;
    // Compares the raw script code, not the mapped authType: security 3 maps to open but still
    // yields 200. Security 1 with encryption 1 gives 203, and 7 with 3 gives 200.
    if (securityType == 1 && encType == 0) {
        status = kStatusOpen;
    } else if (securityType == 1 && encType == 1) {
        status = kStatusOpenWep;
    } else if (securityType == 2 && encType == 1) {
        status = kStatusWep;
    }
    lastStatus_ = status;
    return status;
}

int InterpreterWifiAdapter::Disassociate(int timeout)
{
    (void)timeout;
    return kStatusDone;
}

bool InterpreterWifiAdapter::IsValidAssociationType(int value)
{
    return value == 1 || value == 2 || (value >= 4 && value <= 7);
}

bool InterpreterWifiAdapter::IsValidWifiNetType(int value) { return value >= 0 && value <= 2; }

bool InterpreterWifiAdapter::IsValidWifiEncryptionType(int value) { return value >= 0 && value <= 3; }

bool InterpreterWifiAdapter::IsValidWifiKeySize(int value) { return value >= 0 && value <= 3; }

bool InterpreterWifiAdapter::IsValidWifiEapType(int value) { return IsEapValue(value); }

bool InterpreterWifiAdapter::IsValidWifiInnerEapType(int value) { return IsEapValue(value); }

}  // namespace QV
