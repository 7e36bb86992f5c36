#include "platform/wifi_backend_factory.h"

#include <cstdlib>
#include <string>

#include "foundation/qvresult.h"
#include "foundation/tracer.h"
#include "platform/default_wifi_world.h"
#include "platform/simulated_wifi_backend.h"

namespace QV {

std::unique_ptr<WifiBackend> MakeConfiguredWifiBackend() {
    char const* path = std::getenv("TAMSEL_WIFI_WORLD");
    if (path != nullptr && path[0] != '\0') {
        std::string error;
        auto backend = SimulatedWifiBackend::FromFile(path, error);
        if (backend) return backend;
        TracerHelper(__FILE__, __LINE__)(static_cast<int>(QV_E_FAIL), "WIFI", kTraceError,
                                         "Wi-Fi world not usable, playing the built-in one: %s", error.c_str());
    }
    std::string error;
    auto backend = SimulatedWifiBackend::FromText(DefaultWifiWorldText(), error);
    if (!backend) backend = std::make_unique<SimulatedWifiBackend>(WifiWorld{});  // the built-in text always parses
    return backend;
}

}  // namespace QV
