/*
 * Turns two environment variables into one backend object that the caller then owns. The result is
 * never null: when NetworkManager or a world file cannot be had, control falls through to the
 * built-in world, and from there to an empty one, so callers need no null check.
 */
#include "platform/wifi_backend_factory.h"

#include <cstdlib>
#include <cstring>
#include <string>

#include "foundation/qvresult.h"
#include "foundation/tracer.h"
#include "platform/default_wifi_world.h"
#include "platform/nm_wifi_backend.h"
#include "platform/simulated_wifi_backend.h"

namespace QV {

namespace {

// A variable set to empty text counts as unset, so an empty TAMSEL_WIFI_WORLD still lets
// NetworkManager be chosen.
bool EnvSet(char const* name) {
    char const* value = std::getenv(name);
    return value != nullptr && value[0] != '\0';
}

std::unique_ptr<WifiBackend> MakeNetworkManagerBackend() {
    auto backend = NmWifiBackend::Connect();
    if (backend) {
        QV_TRACE_INFO("WIFI", "Wi-Fi backend: NetworkManager");
        return backend;
    }
    QV_TRACE_ERROR(QV_E_FAIL, "WIFI", "NetworkManager not reachable on the system bus, playing a simulated world");
    return MakeSimulatedWifiBackend();
}

}  // namespace

std::unique_ptr<WifiBackend> MakeSimulatedWifiBackend() {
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

std::unique_ptr<WifiBackend> MakeConfiguredWifiBackend() {
    char const* choice = std::getenv("TAMSEL_WIFI_BACKEND");
    if (choice != nullptr && std::strcmp(choice, "simulated") == 0) return MakeSimulatedWifiBackend();
    if (choice != nullptr && std::strcmp(choice, "networkmanager") == 0) return MakeNetworkManagerBackend();
    if (choice != nullptr && choice[0] != '\0' && std::strcmp(choice, "auto") != 0) {
        // Empty text and "auto" pass silently; another unknown word is traced, cut to 64 bytes,
        // and then treated like "auto".
        QV_TRACE_ERROR(QV_E_FAIL, "WIFI", "Unknown Wi-Fi backend \"%.64s\", choosing automatically", choice);
    }
    // The service is asked about only when no world is named; a named world that does not parse
    // still leads to simulation, not to NetworkManager.
    if (!EnvSet("TAMSEL_WIFI_WORLD") && NmWifiBackend::ServiceRunning()) return MakeNetworkManagerBackend();
    return MakeSimulatedWifiBackend();
}

}  // namespace QV
