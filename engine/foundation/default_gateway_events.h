#pragma once
// The gateway monitor's sink: one call for every change of the system's network configuration or
// Wi-Fi state, before the card adapter's own handling of the same change. Implemented by the
// connection manager.
//
// Threads: called on a background thread of the platform layer; never after
// DefaultGatewayMonitor::Uninitialize has returned.

namespace QV {

class DefaultGatewayEvents {
public:
    virtual ~DefaultGatewayEvents() = default;
    virtual void OnStatusChanged() = 0;
};

}  // namespace QV
