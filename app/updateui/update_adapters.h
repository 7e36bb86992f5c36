#pragma once
// The application's engine bridge, settings and credential store seen through the update
// machinery's plain interfaces (app/update/update_services.h).
//
// Threads: safe from any thread, as the bridge and the settings are.

#include "controller/engine_bridge.h"
#include "controller/settings.h"
#include "software_updater.h"
#include "update_services.h"

namespace SkyletApp {

class BridgeUpdateServices : public UpdateBridge {
public:
    explicit BridgeUpdateServices(EngineBridge& bridge) : bridge_(bridge) {}
    std::string AppSetting(const std::string& key) override;
    std::string UserAgent() override;
    void ReportUpdate(const UpdateReport& report) override;
    void Log(const std::string& line) override;
    // Brand, registration number and SCC code of the check query.
    UpdateIdentity Identity();

private:
    EngineBridge& bridge_;
};

// Dates as decimal seconds, flags as booleans in the settings; credentials in its store.
class SettingsUpdateStore : public UpdateSettings, public UpdateCredentials {
public:
    explicit SettingsUpdateStore(Settings& settings) : settings_(settings) {}
    std::optional<int64_t> Time(const std::string& key) override;
    void SetTime(const std::string& key, int64_t seconds) override;
    bool Flag(const std::string& key, bool fallback) override;
    std::optional<std::string> Copy(const std::string& account) override;
    bool Store(const std::string& account, const std::string& value) override;

private:
    Settings& settings_;
};

}  // namespace SkyletApp
