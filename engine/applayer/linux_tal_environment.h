#pragma once
// The production environment: the exported `Qv` functions, the process-wide settings, and the
// Linux Wi-Fi card adapter and gateway monitor over the process-wide listener. Making the
// adapter also installs the Linux IP configuration provider when none is installed yet.

#include "applayer/tal_environment.h"

namespace TamselAppLayer {

class LinuxTalEnvironment final : public TalEnvironment {
public:
    // The one instance (lives for the process; building it starts nothing, but builds the
    // process-wide settings and core binding first, so that they outlive it).
    static LinuxTalEnvironment& Instance();
    LinuxTalEnvironment();

    QvCore& Core() override;
    TalConfiguration& Configuration() override;
    std::unique_ptr<QV::WiFiCardAdapter> MakeWiFiCardAdapter() override;
    std::unique_ptr<QV::DefaultGatewayMonitor> MakeGatewayMonitor() override;
};

}  // namespace TamselAppLayer
