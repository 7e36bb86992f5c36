/*
 * Passes change notices from the listener on to a sink held in an atomic pointer. Initialize
 * registers with the listener before it stores the sink, so SendEvent does nothing while none is
 * set. Uninitialize detaches first and only then clears the sink.
 */
#include "platform/linux_gateway_monitor.h"

#include "platform/linux_wifi_listener.h"

namespace QV {

LinuxGatewayMonitor::LinuxGatewayMonitor() : LinuxGatewayMonitor(LinuxWifiListener::Shared()) {}

LinuxGatewayMonitor::LinuxGatewayMonitor(LinuxWifiListener& listener) : listener_(listener) {}

LinuxGatewayMonitor::~LinuxGatewayMonitor() { Uninitialize(); }

QVRESULT LinuxGatewayMonitor::Initialize(DefaultGatewayEvents* events) {
    listener_.SetGatewayMonitor(this);
    events_.store(events);
    return QV_OK;
}

QVRESULT LinuxGatewayMonitor::Uninitialize() {
    listener_.SetGatewayMonitor(nullptr);  // waits for a dispatch in flight
    events_.store(nullptr);
    return QV_OK;
}

void LinuxGatewayMonitor::SendEvent() {
    if (DefaultGatewayEvents* sink = events_.load()) sink->OnStatusChanged();
}

}  // namespace QV
