#pragma once
// What the connection manager is built over: the engine core, its settings, the Wi-Fi card
// adapter and the gateway monitor. The production environment (LinuxTalEnvironment) gives the
// exported `Qv` functions, the process-wide settings and the Linux platform classes; tests give
// fakes and the simulated Wi-Fi world.
//
// Threads: the connection manager asks for each object on its owner's thread, during
// Initialize; the objects must outlive the connection manager's use of them.

#include <memory>

#include "foundation/default_gateway_monitor.h"
#include "foundation/wifi_card_adapter.h"

namespace TamselAppLayer {

class QvCore;
class TalConfiguration;

class TalEnvironment {
public:
    virtual ~TalEnvironment() = default;
    virtual QvCore& Core() = 0;
    virtual TalConfiguration& Configuration() = 0;
    // A new adapter, owned by the caller; asked for once per connection manager.
    virtual std::unique_ptr<QV::WiFiCardAdapter> MakeWiFiCardAdapter() = 0;
    // A new gateway monitor, owned by the caller; asked for once per connection manager.
    virtual std::unique_ptr<QV::DefaultGatewayMonitor> MakeGatewayMonitor() = 0;
};

}  // namespace TamselAppLayer
