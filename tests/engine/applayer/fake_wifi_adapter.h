#pragma once
// A stand-in Wi-Fi card: a scan list, the connected network, scripted association results and
// the radio state, with a record of every association and disassociation. Association with a
// scripted success makes the network the connected one. Used on one test thread at a time.

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "foundation/wifi_card_adapter.h"

namespace QVTest {

// A scanned network: open, infrastructure, the given signal.
inline QV::WiFiNetwork MakeNetwork(std::string const& ssid, unsigned char lastBssidByte, int signal = 80,
                                   QV::WiFiAuthType auth = QV::WiFiAuthOpen,
                                   QV::EncryptionType encryption = QV::EncryptionNone) {
    QV::WiFiNetwork n;
    size_t const len = ssid.size() < 32 ? ssid.size() : 32;
    std::memcpy(n.ssid, ssid.data(), len);
    n.ssidLength = static_cast<uint32_t>(len);
    unsigned char const bssid[6] = {0x02, 0x00, 0x00, 0x00, 0x00, lastBssidByte};
    std::memcpy(n.bssid, bssid, 6);
    n.signalStrength = signal;
    n.authType = auth;
    n.encryptionType = encryption;
    n.networkType = QV::WirelessNetworkInfrastructure;
    return n;
}

class FakeWifiAdapter : public QV::WiFiCardAdapter {
public:
    std::vector<QV::WiFiNetwork> scan;
    bool connected = false;
    QV::WiFiNetwork current;
    bool radioOn = true;
    int associateMs = 100, ipMs = 50, linkMs = 10;
    // Scripted association: 0 success (the network becomes the connected one), else failure.
    std::function<QVRESULT(QV::WiFiNetwork const&)> associate = [](QV::WiFiNetwork const&) { return QVRESULT(0); };
    // The BSSID the card reports after a successful association (default: the requested one).
    std::function<void(QV::WiFiNetwork&)> afterAssociate;
    std::vector<std::string> associations, disassociations;

    QVRESULT Init(QV::WiFiCardAdapterEvents*) override { return 0; }
    void Shutdown() override {}
    bool GetConnectedNetwork(QV::WiFiNetwork& network) override {
        if (!connected) return false;
        network = current;
        return true;
    }
    bool IsConnected() override { return connected; }
    QVRESULT Scan() override { return 0; }
    QVRESULT GetAvailableNetworks(QV::QvArray<QV::WiFiNetwork>& networks) override {
        for (auto const& n : scan) networks.Append(n);
        return 0;
    }
    QVRESULT Associate(QV::WiFiNetwork const& network, int& a, int& ip, int& link) override {
        associations.push_back(Ssid(network));
        a = associateMs;
        ip = ipMs;
        link = linkMs;
        QVRESULT const r = radioOn ? associate(network) : QVRESULT(0x80000000u);
        if (r == 0) {
            connected = true;
            current = network;
            if (afterAssociate) afterAssociate(current);
        } else {
            connected = false;
        }
        return r;
    }
    QVRESULT Disassociate(QV::WiFiNetwork const& network) override {
        disassociations.push_back(Ssid(network));
        connected = false;
        return 0;
    }
    QVRESULT SetWiFiMode(QV::WiFiMode& mode) override {
        if (mode == QV::WiFiModeOn || mode == QV::WiFiModeOff) radioOn = mode == QV::WiFiModeOn;
        if (!radioOn) connected = false;
        return 0;
    }
    QVRESULT GetWiFiMode(QV::WiFiMode& mode) override {
        mode = radioOn ? QV::WiFiModeOn : QV::WiFiModeOff;
        return 0;
    }

    QV::QvArray<QV::WiFiNetwork> ScanList() const {
        QV::QvArray<QV::WiFiNetwork> list;
        for (auto const& n : scan) list.Append(n);
        return list;
    }
    static std::string Ssid(QV::WiFiNetwork const& n) {
        return std::string(reinterpret_cast<char const*>(n.ssid), n.ssidLength < 32 ? n.ssidLength : 32);
    }
};

}  // namespace QVTest
