/*
 * Filters scanned networks, ranks those that pass and keeps the list a connect works through.
 * EnumerateNetworks runs each entry through GetConnectableNetwork, which consults the settings,
 * the caches, the exclusions and the directory, then sorts the survivors and drops whole weight
 * groups. The first entry left is the best one, and comparing its type with that of the previous
 * list yields the Outcome for the caller. DecideAutoConnectOrOffer is a separate step without
 * state: it works from the values it is handed, not from the stored list.
 */
#include "applayer/network_selection.h"

#include <algorithm>
#include <cstring>
#include <map>

#include "applayer/tal_errors.h"
#include "applayer/tal_network_enumerator.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kFreeServiceType = "free";
constexpr char const* kInflightServiceType = "inflight";

// TalNetworkNone belongs to neither class, so going from no candidate to some candidate counts as
// a change of class.
bool IsFreeClass(TalNetworkType t) { return t == TalNetworkFree || t == TalNetworkUnknown; }
bool IsOperatorClass(TalNetworkType t) { return t == TalNetworkTamsel || t == TalNetworkTamselProbe; }

}  // namespace

NetworkSelection::NetworkSelection(QvCore& core, TalConfiguration& configuration, NetworkCaches& caches,
                                   FreeNetworksExclusionList& exclusions)
    : core_(core), configuration_(configuration), caches_(caches), exclusions_(exclusions) {}

// This is the exclusion list's text form, not the 12-digit key of the caches. The last failed
// BSSID is compared in this form, so whoever sets it has to use the same one.
QV::QvString NetworkSelection::BssidToString(unsigned char const bssid[6]) {
    return FreeNetworksExclusionList::BssidToString(bssid);
}

QV::QvString NetworkSelection::SsidText(QV::WiFiNetwork const& network) {
    QV::QvString text;
    int const length = network.BoundedSsidLength();
    if (length > 0) text.SetString(reinterpret_cast<char const*>(network.ssid), static_cast<uint32_t>(length));
    return text;
}

bool NetworkSelection::CompareWifiNetworks(QV::WiFiNetwork const& a, QV::WiFiNetwork const& b) {
    // Access points that share an SSID count as one network, so several scan entries can match a
    // single connected one. The whole field is compared, including the bytes after a short SSID,
    // so those must match too.
    if (std::memcmp(a.ssid, b.ssid, sizeof a.ssid) == 0) return true;
    return std::memcmp(a.bssid, b.bssid, sizeof a.bssid) == 0;
}

int NetworkSelection::FetchKey(QvNetwork const& network, QV::WepKey& key) {
    key.index = network.keyIndex;
    // The directory's field need not be terminated: never read past it.
    size_t const length = strnlen(network.keyValue, sizeof network.keyValue);
    int result = 0;
    // Two hex digits make one key byte: 26 characters give 13 and so KeySize1.
    switch (length / 2) {
    case 5: key.keySize = QV::KeySize0; break;
    case 13: key.keySize = QV::KeySize1; break;
    case 29: key.keySize = QV::KeySize2; break;
    default: result = 1; break;
    }
    // One byte is held back and the array is zeroed first, so the text ends in a zero even when it
    // is cut, and nothing remains of what the caller's key held before.
    size_t const n = std::min(length, sizeof key.key - 1);
    std::memset(key.key, 0, sizeof key.key);
    std::memcpy(key.key, network.keyValue, n);
    return result;
}

QV::QvString NetworkSelection::GetNetworkServiceType(char const* ssid) {
    QvNetwork record{};
    if (core_.GetNetwork(ssid, &record) != 0) return QV::QvString();
    QV::QvString text;
    text.SetString(record.serviceType, static_cast<uint32_t>(strnlen(record.serviceType, sizeof record.serviceType)));
    return text;
}

int NetworkSelection::GetConnectableNetwork(QV::WiFiNetwork const& scanned, TalConnectableNetwork& candidate,
                                            bool applySignalThreshold) {
    QV::QvString const ssid = SsidText(scanned);
    int const ssidLength = scanned.BoundedSsidLength();
    if (debugFilter_ && !debugFilter_(ssid)) return kRejected;

    // A filter rejection above leaves the caller's candidate untouched; a later one leaves it
    // partly filled. Its contents count only when the result is kConnectable.
    candidate = TalConnectableNetwork();
    candidate.network = scanned;
    if (scanned.networkType != QV::WirelessNetworkInfrastructure) return kRejected;
    if (scanned.authType != QV::WiFiAuthOpen && scanned.authType != QV::WiFiAuthWpaPsk &&
        scanned.authType != QV::WiFiAuthWpa2Psk) {
        return kRejected;
    }
    // A strength equal to the threshold passes.
    if (applySignalThreshold && scanned.signalStrength < configuration_.GetSignalStrengthThreshold()) return kRejected;

    candidate.ssidRating = caches_.ssidRatings.GetCurrentSsidRating(scanned.ssid, ssidLength);
    candidate.bssidRating = caches_.bssidRatings.GetCurrentBssidRating(scanned.bssid);
    ProbeCache::ProbeCacheResults const verdict = caches_.probe.GetBssidProbeCacheResult(scanned.bssid);
    // A negative verdict bars the network whatever the directory says about it. Past this line the
    // verdict is either positive or absent.
    if (verdict == ProbeCache::ProbeCacheNegative) return kRejected;

    // The directory wants a terminated name; a 32-byte SSID has no terminator of its own.
    char name[QV::WiFiNetwork::kSsidBytes + 1] = {};
    std::memcpy(name, scanned.ssid, static_cast<size_t>(ssidLength));
    QvNetwork record{};
    bool const freeEnabled = configuration_.AreFreeNetworksEnabled();
    if (core_.GetNetwork(name, &record) != 0) {
        if (!freeEnabled) return kRejected;
        if (exclusions_.IsNetworkExcluded(scanned.ssid, ssidLength, scanned.bssid)) return kRejected;
        // Open authentication can still go with WEP encryption, so the authentication test above
        // does not prove that a network is unencrypted.
        if (scanned.encryptionType != QV::EncryptionNone) return kRejected;
        candidate.type = TalNetworkUnknown;
    } else {
        size_t const serviceLength = strnlen(record.serviceType, sizeof record.serviceType);
        // A service type that would leave no room for a terminator is not copied, and the
        // candidate keeps its initial text. The test for "free" below reads the directory record
        // itself.
        if (serviceLength < TalConnectableNetwork::kServiceTypeBytes) {
            std::memcpy(candidate.serviceType, record.serviceType, serviceLength);
        }
        candidate.rank = record.rank;
        if (serviceLength == std::strlen(kFreeServiceType) && std::strcmp(record.serviceType, kFreeServiceType) == 0) {
            if (!freeEnabled) return kRejected;
            if (exclusions_.IsNetworkExcluded(scanned.ssid, ssidLength, scanned.bssid)) return kRejected;
            candidate.type = TalNetworkFree;
        } else if (record.hasProbe) {
            // Without a stored verdict the network gets the probe type; a positive one lifts it to
            // the plain operator type.
            candidate.type = verdict == ProbeCache::ProbeCachePositive ? TalNetworkTamsel : TalNetworkTamselProbe;
        } else {
            candidate.type = TalNetworkTamsel;
        }
        bool const bothWep = record.encryptionType == QV::EncryptionWep && scanned.encryptionType == QV::EncryptionWep;
        bool const bothWpa = record.encryptionType == QV::EncryptionWpa && scanned.encryptionType == QV::EncryptionWpa;
        // A key is needed only when directory and scan agree on WEP or on WPA. It goes into the
        // candidate's own copy of the network, and the scan entry stays unchanged.
        if (bothWep || bothWpa) {
            QV::WepKey key;
            if (FetchKey(record, key) != 0) return kKeyError;
            if (static_cast<int>(candidate.network.SetWepInfo(key)) < 0) return kKeyError;
        }
    }
    // Comes last because the weight depends on the type and service type settled above.
    candidate.weight = configuration_.GetNetworkTypeWeight(candidate.type, QV::QvString(candidate.serviceType));
    return kConnectable;
}

NetworkSelection::Outcome NetworkSelection::EnumerateNetworks(QV::WiFiCardAdapter* adapter,
                                                              QV::QvArray<QV::WiFiNetwork> const& scanList,
                                                              bool forceOffer, bool connectedOnly) {
    Outcome outcome;
    QV::WiFiNetwork connected;
    bool const isConnected = adapter && adapter->GetConnectedNetwork(connected);
    // A network whose connect just failed is not treated as the one to stay on.
    bool const checkAssociated = isConnected && BssidToString(connected.bssid) != lastFailedBssid_;

    QV::QvArray<QV::WiFiNetwork> source;
    if (connectedOnly) {
        // When nothing is connected the source stays empty, so the run clears the candidate list
        // and the best type becomes TalNetworkNone.
        if (isConnected) source.Append(connected);
    } else {
        source = scanList;
    }

    QV::QvArray<TalConnectableNetwork> kept;
    std::map<int, int> weightCounts;
    int mask = 0;
    for (QV::WiFiNetwork const& entry : source) {
        TalConnectableNetwork candidate;
        // A key error drops the network just as a rejection does.
        if (GetConnectableNetwork(entry, candidate, true) != kConnectable) continue;
        if (checkAssociated) candidate.associated = CompareWifiNetworks(connected, entry);
        // The mask collects each weight that occurs: candidates of weight 2, 2 and 8 give 0xa.
        if (weightCounts[candidate.weight]++ == 0) mask |= candidate.weight;
        kept.Append(candidate);
    }
    TalNetworkEnumerator::Sort(kept);
    QV_TRACE_INFO("TAL", "Tamsel Network Type Weights combined Bitmask: 0x%x", mask);

    QV::QvString const none;
    int const wi = configuration_.GetNetworkTypeWeight(TalNetworkNone, QV::QvString(kInflightServiceType));
    int const wt = configuration_.GetNetworkTypeWeight(TalNetworkTamsel, none);
    int const wp = configuration_.GetNetworkTypeWeight(TalNetworkTamselProbe, none);
    int const wf = configuration_.GetNetworkTypeWeight(TalNetworkFree, none);
    int const wu = configuration_.GetNetworkTypeWeight(TalNetworkUnknown, none);
    // Weights are tested as bits here but compared whole in the loop below. An operator or probe
    // weight selects mode 1; failing that, an inflight weight leaves mode 0, and otherwise mode 2
    // applies. If the weights were 1 inflight, 2 operator, 4 probe, 8 free and 16 unknown, a mask
    // of 24 would give mode 2 and keep both free and unknown networks, while a mask of 26 would
    // give mode 1 and drop the unknown ones.
    int mode = 0;
    if ((mask & wt) != 0 || (mask & wp) != 0) {
        mode = 1;
    } else if ((mask & wi) == 0) {
        mode = 2;
    }

    // Has to be read before the list is cleared. It comes from the list and not from bestType_, so
    // changes a caller made through Candidates() count.
    TalNetworkType const previousBest = candidates_.IsEmpty() ? TalNetworkNone : candidates_[0].type;
    candidates_.Clear();
    QV_TRACE_INFO("TAL", "-----TalEngine::EnumerateNetworks------");
    for (TalConnectableNetwork const& c : kept) {
        int const w = c.weight;
        if (mode == 0 && (w == wf || w == wu)) {
            QV_TRACE_INFO("TAL", "Group1: Ignoring Network Weight: %i", w);
            continue;
        }
        if (mode == 1 && (w == wi || w == wu)) {
            QV_TRACE_INFO("TAL", "Group2: Ignoring Network Weight: %i", w);
            continue;
        }
        if (mode == 2 && w == wi) {
            QV_TRACE_INFO("TAL", "Group3: Ignoring Network Weight: %i", w);
            continue;
        }
        unsigned char const* b = c.network.bssid;
        QV_TRACE_INFO("TAL",
                      "| Bssid | %02X:%02X:%02X:%02X:%02X:%02X | %s | Assoc | %s | Rank | %i | Signal | %i | SR | "
                      "%.2f%% | BR | %i | Ssid | \"%s\" ",
                      b[0], b[1], b[2], b[3], b[4], b[5], TalNetworkTypeToString(c.type), c.associated ? "Y" : "N",
                      c.rank, c.network.signalStrength, static_cast<double>(c.ssidRating), c.bssidRating,
                      (char const*)SsidText(c.network));
        // Appending keeps the sorted order, so entry 0 is the best of those that survived the
        // group filter.
        candidates_.Append(c);
    }
    QV_TRACE_INFO("TAL", "---------------------------------------");

    outcome.bestType = candidates_.IsEmpty() ? TalNetworkNone : candidates_[0].type;
    if (!candidates_.IsEmpty()) outcome.bestSsid = SsidText(candidates_[0].network);
    // With forceOffer an unchanged type gets in here too, but the class test still applies. A move
    // from TalNetworkTamsel to TalNetworkTamselProbe makes no offer, yet the auto-connect
    // permission is set again.
    if (previousBest != outcome.bestType || forceOffer) {
        bool const sameClass = (IsOperatorClass(previousBest) && IsOperatorClass(outcome.bestType)) ||
                               (IsFreeClass(previousBest) && IsFreeClass(outcome.bestType));
        outcome.offer = !sameClass;
        outcome.changeAutoConnect = true;
        outcome.allowAutoConnect = outcome.bestType != TalNetworkNone;
    }
    bestType_ = outcome.bestType;
    return outcome;
}

NetworkSelection::AutoAction NetworkSelection::DecideAutoConnectOrOffer(TalNetworkStatus status,
                                                                        bool autoConnectEnabled,
                                                                        TalNetworkType bestType, bool offerArmed,
                                                                        bool freeNetworksEnabled) {
    if (status == TalNetworkStatusUnknown) return AutoAction::Nothing;
    bool const online = status == TalOnline || status == TalTamselOnline;
    // Tested before the offer, so an automatic connect wins when both are possible. It is limited
    // to the free class: offline with auto-connect on and an offer armed, a best type of
    // TalNetworkTamsel leads to Offer, while TalNetworkFree leads to AutoConnect.
    if (autoConnectEnabled && IsFreeClass(bestType) && !online) return AutoAction::AutoConnect;
    if (offerArmed && !online) {
        // Reported apart from Nothing so that the caller can tell an armed offer held back by the
        // free-networks switch from having nothing to do.
        if (IsFreeClass(bestType) && !freeNetworksEnabled) return AutoAction::OfferSuppressed;
        return AutoAction::Offer;
    }
    return AutoAction::Nothing;
}

}  // namespace TamselAppLayer
