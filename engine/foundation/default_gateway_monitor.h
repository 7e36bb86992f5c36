#pragma once
// Watches the network configuration and reports each change to a DefaultGatewayEvents sink.
// The platform layer implements it (LinuxGatewayMonitor).
//
// Threads: Initialize and Uninitialize are called by the connection manager's owner thread.

#include "foundation/default_gateway_events.h"
#include "foundation/qvresult.h"

namespace QV {

class DefaultGatewayMonitor {
public:
    virtual ~DefaultGatewayMonitor() = default;
    // Stores the sink (not owned) and starts watching. Returns 0.
    virtual QVRESULT Initialize(DefaultGatewayEvents* events) = 0;
    // Stops watching and forgets the sink; when it returns no sink call is running and none will
    // start (unless called from inside the sink, which does not wait for itself). Returns 0.
    virtual QVRESULT Uninitialize() = 0;
};

}  // namespace QV
