#pragma once
// A connection manager's environment over the Linux Wi-Fi stack: a Wi-Fi backend of the test's
// choosing under WifiUtils and the Wi-Fi listener, the Linux card adapter and gateway monitor on
// top, and a settings object of the test's own. The engine core is the subclass's to give.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "applayer/tal_configuration.h"
#include "applayer/tal_environment.h"
#include "platform/linux_gateway_monitor.h"
#include "platform/linux_wifi_card_adapter.h"
#include "platform/linux_wifi_listener.h"
#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_utils.h"

namespace TalTest {

// Adapter settings whose liveness host ("liveness.test") every lookup answers, without asking
// any resolver.
inline QV::LinuxWiFiCardAdapter::Settings AnsweredLiveness() {
    QV::LinuxWiFiCardAdapter::Settings settings;
    settings.livenessHost = "liveness.test";
    settings.lookup = [](std::string const&) { return true; };
    return settings;
}

template <typename Backend>
class LinuxWifiEnvironment : public TamselAppLayer::TalEnvironment {
public:
    LinuxWifiEnvironment(std::unique_ptr<Backend> b, QV::LinuxWiFiCardAdapter::Settings adapterSettings)
        : adapterSettings_(std::move(adapterSettings)) {
        backend = b.get();
        wifi = std::make_unique<QV::WifiUtils>(std::move(b));
        listener = std::make_unique<QV::LinuxWifiListener>(*wifi);
    }
    ~LinuxWifiEnvironment() override { listener.reset(); }

    TamselAppLayer::TalConfiguration& Configuration() override { return config; }
    std::unique_ptr<QV::WiFiCardAdapter> MakeWiFiCardAdapter() override {
        return std::make_unique<QV::LinuxWiFiCardAdapter>(*wifi, *listener, adapterSettings_);
    }
    std::unique_ptr<QV::DefaultGatewayMonitor> MakeGatewayMonitor() override {
        return std::make_unique<QV::LinuxGatewayMonitor>(*listener);
    }

    TamselAppLayer::TalConfiguration config;
    Backend* backend = nullptr;  // owned by `wifi`
    std::unique_ptr<QV::WifiUtils> wifi;
    std::unique_ptr<QV::LinuxWifiListener> listener;

private:
    QV::LinuxWiFiCardAdapter::Settings const adapterSettings_;
};

// The simulated world described by `world`; a world that does not load fails the test.
inline std::unique_ptr<QV::SimulatedWifiBackend> SimulatedWorld(std::string const& world) {
    std::string error;
    auto b = QV::SimulatedWifiBackend::FromText(world, error);
    EXPECT_TRUE(b) << error;
    return b;
}

// The environment over a simulated Wi-Fi world of the test's own, which the test changes.
class SimulatedWifiEnvironment : public LinuxWifiEnvironment<QV::SimulatedWifiBackend> {
public:
    SimulatedWifiEnvironment(std::string const& world, QV::LinuxWiFiCardAdapter::Settings adapterSettings)
        : LinuxWifiEnvironment(SimulatedWorld(world), std::move(adapterSettings)) {}

    void Apply(QV::WifiWorldEvent::Kind kind, std::string bssid = {}) {
        QV::WifiWorldEvent ev;
        ev.kind = kind;
        ev.bssid = std::move(bssid);
        backend->Apply(ev);
    }
    // The BSSID of the world's current link; empty without one.
    std::string ConnectedBssid() {
        QV::WifiLinkInfo link;
        if (!backend->CurrentLink(link)) return "";
        return link.bssid;
    }
};

}  // namespace TalTest
