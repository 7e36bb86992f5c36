#pragma once
// TalConnectableNetwork: one candidate of a connect, a scanned network as network selection
// classified it. A plain record, copied by value; owned by whoever holds the list.

#include <cstdint>

#include "applayer/tal_api.h"
#include "foundation/wifi_network.h"

namespace TamselAppLayer {

struct TalConnectableNetwork {
    static constexpr int kServiceTypeBytes = 32;

    QV::WiFiNetwork network;       // as the adapter reported it, plus the WEP key when one was fetched
    float ssidRating = 0.0f;       // success percentage of the SSID, 0 when unknown
    int32_t bssidRating = 0;       // rating of the access point
    TalNetworkType type = TalNetworkUnknown;  // exactly one of 1, 2, 4, 8
    int32_t weight = 0;            // type weight from the settings
    int32_t rank = 0;              // directory rank, higher is better; 0 outside the directory
    bool associated = false;       // the machine is associated to this network now
    char serviceType[kServiceTypeBytes] = {};  // directory service type when shorter than 32, NUL-filled
};

}  // namespace TamselAppLayer
