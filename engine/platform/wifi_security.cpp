/*
 * Two stateless lookups translate a security mode number, one for authentication and one for
 * encryption.
 */
#include "platform/wifi_security.h"

namespace QV {

WiFiAuthType ConvertSecurity(long mode) {
    switch (mode) {
    case 2:
        return WiFiAuthWpaPsk;
    case 4:
        return WiFiAuthWpa2Psk;
    case 6:
        return WiFiAuthSharedKey;
    case 7:
        return WiFiAuthWpa8021X;
    case 9:
        return WiFiAuthWpa28021X;
    default:
        return WiFiAuthOpen;
    }
}

EncryptionType ConvertEncryption(long mode, bool isOpen) {
    if (isOpen || mode == 0) return EncryptionNone;
    if (mode == 1 || mode == 6) return EncryptionWep;
    // Unlisted modes, WifiNetwork's kNoSecurityMode included, land here, so they count as
    // encrypted.
    return EncryptionWpa;
}

}  // namespace QV
