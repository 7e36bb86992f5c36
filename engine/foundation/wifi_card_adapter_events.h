#pragma once
// The sink through which a Wi-Fi card adapter reports radio power changes and new lists of
// visible networks. Implemented by the connection manager.
//
// Threads: every call arrives on a background thread of the platform layer, never on the thread
// that called WiFiCardAdapter::Init. An implementation locks its own state. No call arrives after
// WiFiCardAdapter::Shutdown has returned.

#include "foundation/qv_array.h"
#include "foundation/wifi_network.h"

namespace QV {

class WiFiCardAdapterEvents {
public:
    // Association progress. No adapter of this system raises it.
    enum Status : int32_t {
        StatusIdle = 0,
        StatusAssociating = 1,
        StatusAssociated = 2,
        StatusFailed = 3,
    };

    virtual ~WiFiCardAdapterEvents() = default;

    virtual void OnAssociateStatus(Status status) = 0;
    // The radio is now on (true) or off (false).
    virtual void OnPowerChange(bool on) = 0;
    // A new list of visible networks; empty when the radio went off (that empty list always comes
    // before OnPowerChange(false)). The array is valid only during the call.
    virtual void OnAvailableNetworks(QvArray<WiFiNetwork>& networks) = 0;
};

}  // namespace QV
