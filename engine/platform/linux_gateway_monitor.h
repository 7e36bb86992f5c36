#pragma once
// The gateway monitor: tells its sink about every change of the network configuration or the
// Wi-Fi state, through the listener, before the card adapter handles the same change.
//
// Threads: Initialize and Uninitialize from the owner's thread; SendEvent from the listener's
// dispatch thread.

#include <atomic>

#include "foundation/default_gateway_monitor.h"
#include "foundation/initialize_check.h"

namespace QV {

class LinuxWifiListener;

class LinuxGatewayMonitor final : public DefaultGatewayMonitor, public InitializeCheck {
public:
    // Over the process-wide listener.
    LinuxGatewayMonitor();
    explicit LinuxGatewayMonitor(LinuxWifiListener& listener);
    ~LinuxGatewayMonitor() override;  // Uninitialize

    QVRESULT Initialize(DefaultGatewayEvents* events) override;
    QVRESULT Uninitialize() override;

    // Calls the sink's OnStatusChanged when one is set.
    void SendEvent();

private:
    LinuxWifiListener& listener_;
    std::atomic<DefaultGatewayEvents*> events_{nullptr};
};

}  // namespace QV
