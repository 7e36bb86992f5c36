// Network enumeration, ranking and the offer of available networks, over NetworkSelection.

#include "applayer/check_lock.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

// Without an initialized engine or an adapter it returns 0 and starts no scan.
QVRESULT TalEngine::DoWifiScan() {
    if (!IsInitialized() || !Adapter()) return 0;
    return Adapter()->Scan();
}

void TalEngine::OfferNetworkAvailable() { offerArmed_.store(true); }

// The return value says whether a network should be offered, not whether enumeration succeeded;
// false also comes back when no selection has been built.
bool TalEngine::EnumerateNetworks(TalNetworkType& bestType, bool forceOffer, bool connectedOnly) {
    bestType = TalNetworkNone;
    NetworkSelection* selection = Parts().selection.get();
    if (!selection) return false;
    QV::QvArray<QV::WiFiNetwork> scanList;
    // With `connectedOnly` the scan list stays empty and the selection works from the adapter
    // alone.
    if (!connectedOnly) GetNetworksScannedCopy(scanList);
    NetworkSelection::Outcome const outcome =
        selection->EnumerateNetworks(Adapter(), scanList, forceOffer, connectedOnly);
    bestType = outcome.bestType;
    Parts().offeredName.Set(outcome.bestSsid);
    // The flags are only raised here; an enumeration without an offer leaves an earlier one
    // standing.
    if (outcome.offer) {
        OfferNetworkAvailable();
        popNotification_.store(true);
    }
    if (outcome.changeAutoConnect) {
        if (outcome.allowAutoConnect) {
            AllowAutoConnect();
        } else {
            DoNotAllowAutoConnect();
        }
    }
    // Kept for AutoConnectOrOfferNetwork, which decides from this stored value and doesn't
    // enumerate again.
    bestNetworkType_.store(outcome.bestType);
    return outcome.offer;
}

TalErrors TalEngine::AutoConnectOrOfferNetwork() {
    {
        // A running internet check ends first, so the decision sees its status.
        CheckLock lock(*this);
        lock.WaitAndAcquireLock();
    }
    // Read once, so the decision and the callback below work with the same status and type even if
    // another thread changes them meanwhile.
    TalNetworkStatus const status = networkStatus_.load();
    TalNetworkType const best = bestNetworkType_.load();
    bool const autoConnect = autoConnectAllowed_.load() && Configuration().IsAutoConnectEnabled();
    switch (NetworkSelection::DecideAutoConnectOrOffer(status, autoConnect, best, offerArmed_.load(),
                                                        Configuration().AreFreeNetworksEnabled())) {
    case NetworkSelection::AutoAction::Nothing:
    case NetworkSelection::AutoAction::OfferSuppressed:
        return TalErrorSuccess;
    case NetworkSelection::AutoAction::AutoConnect:
        EnterConnecting();
        return ConnectNetwork(best, nullptr, nullptr, false);
    case NetworkSelection::AutoAction::Offer: {
        // The flag is read before it is cleared. While offline, the first callback after an offer
        // carries true and the next one false, until an enumeration raises the flag again.
        bool const offered = popNotification_.load();
        if (status == TalOffline || status == TalTamselOffline) popNotification_.store(false);
        FireNetworkChangeCallback(status, best, offered);
        DontOfferNetworkAvailable();
        return TalErrorSuccess;
    }
    }
    return TalErrorSuccess;
}

// Copies from the stored name, which has its own lock, so application threads need not touch the
// selection that belongs to the engine thread.
TalErrors TalEngine::GetOfferedNetworkName(char* name, int* length) {
    if (!IsInitialized()) return NotInitialized("TalEngine::GetOfferedNetworkName");
    return Parts().offeredName.CopyTo(name, length);
}

}  // namespace TamselAppLayer
