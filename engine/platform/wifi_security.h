#pragma once
// Conversions from the security mode of a network (WifiSecurity) to the engine's record types.
//
//   mode                        authentication      encryption
//   0 none                      0 open              0 none
//   1 WEP                       0 open              1 WEP
//   2 WPA Personal              3 WPA PSK           3
//   3 WPA Personal mixed        0 open              3
//   4 WPA2 Personal             5 WPA2 PSK          3
//   5 Personal (WPA/WPA2)       0 open              3
//   6 Dynamic WEP               1 shared key        1 WEP
//   7 WPA Enterprise            2 WPA 802.1X        3
//   8 WPA Enterprise mixed      0 open              3
//   9 WPA2 Enterprise           4 WPA2 802.1X       3
//   10 Enterprise (WPA/WPA2)    0 open              3
//   any other secured mode      0 open              3
//
// A network that accepts unsecured clients (isOpen) has encryption 0 whatever its mode: a secured
// mode must never be reported as unencrypted, or the engine would treat it as open.

#include "foundation/wifi_network.h"

namespace QV {

WiFiAuthType ConvertSecurity(long mode);
EncryptionType ConvertEncryption(long mode, bool isOpen);

}  // namespace QV
