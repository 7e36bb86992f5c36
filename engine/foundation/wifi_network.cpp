/*
 * Copies a WEP key record into the network's own record, taking the whole key buffer.
 */
#include "foundation/wifi_network.h"

#include <cstring>

namespace QV {

int WiFiNetwork::SetWepInfo(WepKey const& key) {
    wepKey.index = key.index;
    wepKey.keySize = key.keySize;
    std::memset(wepKey.key, 0, sizeof(wepKey.key));
    std::memcpy(wepKey.key, key.key, sizeof(wepKey.key));
    return 0;
}

}  // namespace QV
