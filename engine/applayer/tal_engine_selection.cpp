// Network enumeration, ranking and the offer of available networks: built with the selection
// step. Until then no candidate is ever found, so nothing is offered or connected.

#include "applayer/tal_engine.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

QVRESULT TalEngine::DoWifiScan() {
    if (!IsInitialized() || !Adapter()) return 0;
    return Adapter()->Scan();
}

void TalEngine::OfferNetworkAvailable() { offerArmed_.store(true); }

bool TalEngine::EnumerateNetworks(TalNetworkType& bestType, bool /*forceOffer*/, bool /*connectedOnly*/) {
    bestType = TalNetworkNone;
    return false;
}

TalErrors TalEngine::AutoConnectOrOfferNetwork() { return TalErrorSuccess; }

}  // namespace TamselAppLayer
