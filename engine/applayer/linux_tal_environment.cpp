/*
 * Supplies the engine with its Linux collaborators: the core and the settings as references to
 * process-wide objects, the adapter and the monitor as new objects that the caller owns.
 */
#include "applayer/linux_tal_environment.h"

#include "applayer/qv_exports_core.h"
#include "applayer/tal_configuration.h"
#include "foundation/ip_config.h"
#include "platform/linux_gateway_monitor.h"
#include "platform/linux_ip_config.h"
#include "platform/linux_wifi_card_adapter.h"

namespace TamselAppLayer {

LinuxTalEnvironment& LinuxTalEnvironment::Instance() {
    static LinuxTalEnvironment instance;
    return instance;
}

LinuxTalEnvironment::LinuxTalEnvironment() {
    QvExportsCore::Instance();
    TalConfiguration::GetInstance();
}

QvCore& LinuxTalEnvironment::Core() { return QvExportsCore::Instance(); }

TalConfiguration& LinuxTalEnvironment::Configuration() { return TalConfiguration::GetInstance(); }

std::unique_ptr<QV::WiFiCardAdapter> LinuxTalEnvironment::MakeWiFiCardAdapter() {
    // A provider that is already installed is kept; otherwise one is in place before the adapter
    // exists.
    if (!QV::IPConfig::GetProvider()) QV::LinuxIPConfig::Install();
    return std::make_unique<QV::LinuxWiFiCardAdapter>();
}

std::unique_ptr<QV::DefaultGatewayMonitor> LinuxTalEnvironment::MakeGatewayMonitor() {
    return std::make_unique<QV::LinuxGatewayMonitor>();
}

}  // namespace TamselAppLayer
