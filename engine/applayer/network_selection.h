#pragma once
// NetworkSelection: turns the Wi-Fi scan list into the ranked candidate list that a connect
// walks, and decides whether the application is offered a newly available network or an
// automatic connect starts.
//
// A scanned network is a candidate when it passes, in order: the debug-network filter (when one
// is set), infrastructure mode, open or personal authentication, the signal threshold, a probe
// verdict that is not negative, and the directory: an unknown network or a directory network
// with service type "free" needs free networks enabled and no exclusion; an unknown one must
// also be unencrypted. Candidates are ranked (TalNetworkEnumerator) and whole weight groups are
// dropped: with the default weights, unknown and inflight networks go whenever an operator,
// probe or free network is there, and all of them go when nothing else is.
//
// SSIDs are handled as bytes with their length (a 32-byte SSID has no terminator); the text
// handed to the directory is the bytes up to the length, terminated.
//
// Owned by the connection manager; used on the engine thread only (the candidate list, the best
// type and the last failed BSSID are read and written there). The collaborators are not owned
// and must outlive the object.

#include <functional>

#include "applayer/free_networks_exclusion_list.h"
#include "applayer/network_caches.h"
#include "applayer/qv_core.h"
#include "applayer/tal_api.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_connectable_network.h"
#include "foundation/qv_array.h"
#include "foundation/qv_string.h"
#include "foundation/wifi_card_adapter.h"
#include "foundation/wifi_network.h"

namespace TamselAppLayer {

class NetworkSelection {
public:
    // GetConnectableNetwork results.
    static constexpr int kConnectable = 0;
    static constexpr int kKeyError = 1;
    static constexpr int kRejected = 4;

    // What an enumeration asks of the connection manager.
    struct Outcome {
        TalNetworkType bestType = TalNetworkNone;
        QV::QvString bestSsid;          // SSID of the best candidate; empty when there is none
        bool offer = false;             // arm the one-time offer and set the offered flag
        bool changeAutoConnect = false; // the best type changed (or an offer was forced):
        bool allowAutoConnect = false;  // allow auto-connect at run time when set, else forbid it
    };

    // What AutoConnectOrOfferNetwork should do.
    enum class AutoAction { Nothing, AutoConnect, Offer, OfferSuppressed };

    // True when the SSID text is in the debug SSID set.
    using DebugFilter = std::function<bool(QV::QvString const&)>;

    NetworkSelection(QvCore& core, TalConfiguration& configuration, NetworkCaches& caches,
                     FreeNetworksExclusionList& exclusions);

    // Only SSIDs the filter accepts become candidates; an empty filter accepts all.
    void SetDebugFilter(DebugFilter filter) { debugFilter_ = std::move(filter); }

    // 0 connectable, 4 rejected, 1 the directory's WEP key cannot be used. Fills the candidate.
    int GetConnectableNetwork(QV::WiFiNetwork const& scanned, TalConnectableNetwork& candidate,
                              bool applySignalThreshold);

    // Rebuilds the candidate list from `scanList` (or, with `connectedOnly`, from the adapter's
    // connected network alone) and stores the best type. `adapter` may be null (nothing is
    // connected then).
    Outcome EnumerateNetworks(QV::WiFiCardAdapter* adapter, QV::QvArray<QV::WiFiNetwork> const& scanList,
                              bool forceOffer, bool connectedOnly);

    // The decision after an enumerate action, from the current status and switches.
    static AutoAction DecideAutoConnectOrOffer(TalNetworkStatus status, bool autoConnectEnabled,
                                               TalNetworkType bestType, bool offerArmed, bool freeNetworksEnabled);

    QV::QvArray<TalConnectableNetwork> const& Candidates() const { return candidates_; }
    QV::QvArray<TalConnectableNetwork>& Candidates() { return candidates_; }
    TalNetworkType BestType() const { return bestType_; }

    // BSSID text ("%02X:..") of the network of the last failed attempt; empty after a success.
    QV::QvString const& LastFailedBssid() const { return lastFailedBssid_; }
    void SetLastFailedBssid(QV::QvString const& bssid) { lastFailedBssid_ = bssid; }

    // Key index, size code (10, 26 or 58 hex digits give 0, 1, 2) and text of the directory's
    // WEP key. 0, or 1 when the length fits no size (the text is copied all the same).
    static int FetchKey(QvNetwork const& network, QV::WepKey& key);
    // True when the 32 SSID bytes are equal, or else when the 6 BSSID bytes are.
    static bool CompareWifiNetworks(QV::WiFiNetwork const& a, QV::WiFiNetwork const& b);
    static QV::QvString BssidToString(unsigned char const bssid[6]);
    // The SSID's bytes up to its length (at most 32).
    static QV::QvString SsidText(QV::WiFiNetwork const& network);
    // The directory's service type for an SSID text, empty when the directory does not know it.
    QV::QvString GetNetworkServiceType(char const* ssid);

private:
    QvCore& core_;
    TalConfiguration& configuration_;
    NetworkCaches& caches_;
    FreeNetworksExclusionList& exclusions_;
    DebugFilter debugFilter_;

    QV::QvArray<TalConnectableNetwork> candidates_;
    TalNetworkType bestType_ = TalNetworkNone;
    QV::QvString lastFailedBssid_;
};

}  // namespace TamselAppLayer
