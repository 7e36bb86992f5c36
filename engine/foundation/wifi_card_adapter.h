#pragma once
// The Wi-Fi card as the connection manager sees it: scan, current network, association and radio
// power. The platform layer implements it (LinuxWiFiCardAdapter).
//
// Threads: every operation may be called from any of the connection manager's threads. Results
// are QVRESULT words (0 success, 0x80000000 failure) except the two boolean queries.

#include "foundation/qv_array.h"
#include "foundation/qvresult.h"
#include "foundation/wifi_card_adapter_events.h"
#include "foundation/wifi_network.h"

namespace QV {

class WiFiCardAdapter {
public:
    virtual ~WiFiCardAdapter() = default;

    // Stores the sink (not owned) and starts delivering events to it. Returns 0.
    virtual QVRESULT Init(WiFiCardAdapterEvents* events) = 0;
    // Stops delivering events and forgets the sink. When it returns, no sink call is running and
    // none will start. Safe to call from inside a sink call (it then does not wait for itself).
    virtual void Shutdown() = 0;
    // True when associated: fills ssid, ssidLength, bssid, rssi, signalStrength, authType,
    // encryptionType and networkType. False, with the record untouched, when not associated.
    virtual bool GetConnectedNetwork(WiFiNetwork& network) = 0;
    // True when associated to a network with a non-empty name.
    virtual bool IsConnected() = 0;
    // Refreshes the list of visible networks. Returns 0.
    virtual QVRESULT Scan() = 0;
    // Appends one record per visible network, in the platform's order (the array is not emptied
    // first). Returns 0.
    virtual QVRESULT GetAvailableNetworks(QvArray<WiFiNetwork>& networks) = 0;
    // Associates with the network named by `ssid`, with the WEP key record's text as key when the
    // encryption type is not 0. Outputs, in milliseconds: association time, IP negotiation time
    // (set to 0 when not measured) and link time. 0 on success, 0x80000000 on failure.
    virtual QVRESULT Associate(WiFiNetwork const& network, int& associateMs, int& ipNegotiationMs,
                               int& linkMs) = 0;
    // true: an association under way ends at once with failure, its request withdrawn (the card
    // is then associated to no network: the one it was on was left when the association began),
    // and any association that begins fails before it asks; false: associations run again. The
    // connection manager holds it for the rest of a connect the user cancelled. Any thread.
    virtual void SetAssociationCancelled(bool cancelled) { (void)cancelled; }
    // Leaves a network. Returns 0.
    virtual QVRESULT Disassociate(WiFiNetwork const& network) = 0;
    // 0 turns the radio on, 1 off; other values do nothing. Returns 0.
    virtual QVRESULT SetWiFiMode(WiFiMode& mode) = 0;
    // 0 when the radio is on, else 1. Returns 0.
    virtual QVRESULT GetWiFiMode(WiFiMode& mode) = 0;
};

}  // namespace QV
