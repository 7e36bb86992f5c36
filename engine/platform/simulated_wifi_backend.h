#pragma once
// A Wi-Fi backend that plays a world (wifi_world.h) instead of talking to a radio: the default
// backend when no system one is configured, and the one tests and the demo use to play scenarios.
// Timed changes and association delays run on the engine's clock (foundation/clock.h): they are
// applied when the listener's loop calls RunDue, and also lazily by every query, so answers always
// match the clock even before the loop has run.
//
// Threads: safe from any thread. `mu_` guards the world state; the change handler is called
// outside `mu_`, under `handlerMu_`, so that SetChangeHandler can promise no later call.

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/wifi_backend.h"
#include "platform/wifi_world.h"

namespace QV {

class SimulatedWifiBackend final : public WifiBackend {
public:
    // Starts playing `world` at the clock's current time.
    explicit SimulatedWifiBackend(WifiWorld world);

    // nullptr with `error` set when the text or file does not parse.
    static std::unique_ptr<SimulatedWifiBackend> FromText(std::string_view text, std::string& error);
    static std::unique_ptr<SimulatedWifiBackend> FromFile(std::string const& path, std::string& error);

    bool AcquireInterface() override;
    bool HasInterface() override;
    std::optional<bool> IsPowerOn() override;
    int SetPower(bool on) override;
    bool CurrentLink(WifiLinkInfo& link) override;
    int Scan(std::vector<WifiScanEntry>& out) override;
    bool Associate(WifiScanEntry const& target, char const* key) override;
    // Drops the pending association, or the link it made.
    bool CancelAssociation() override;
    bool DhcpLease(WifiDhcpLease& lease) override;
    std::string LivenessHostHint() override;
    void SetChangeHandler(ChangeHandler handler) override;
    int64_t NextDueMs() override;
    void RunDue(int64_t nowMs) override;

    // Applies a change at once, as if the world had scheduled it now (tests and the demo).
    void Apply(WifiWorldEvent const& event);

    // What the backend was asked, for tests.
    int ScanCount();
    int AcquireCount();
    int AssociateCount();
    std::string LastAssociateKey();  // "<none>" when the last request carried no key
    int CancelledAssociationCount();  // associations CancelAssociation withdrew

private:
    struct PendingAssociation {
        std::string bssid;
        int64_t dueMs = 0;
        bool links = false;
    };
    using ChangeList = std::vector<WifiBackendChange>;

    void CatchUpLocked(int64_t nowMs, ChangeList& changes);
    void ApplyLocked(WifiWorldEvent const& ev, int64_t nowMs, ChangeList& changes);
    void SetRadioLocked(bool on, ChangeList& changes);
    void DropLinkLocked(ChangeList& changes);
    WifiWorldAp const* FindApLocked(std::string_view bssid) const;
    void Notify(ChangeList const& changes);
    int64_t Now() const;

    std::mutex mu_;
    WifiWorld world_;                            // guarded by mu_: the current state
    int64_t originMs_ = 0;                       // immutable after construction
    size_t nextEvent_ = 0;                       // guarded by mu_
    std::optional<PendingAssociation> pending_;  // guarded by mu_
    int scanError_ = 0;                          // guarded by mu_
    bool sleeping_ = false;                      // guarded by mu_
    int scanCount_ = 0;                          // guarded by mu_
    int acquireCount_ = 0;                       // guarded by mu_
    int associateCount_ = 0;                     // guarded by mu_
    std::string lastKey_;                        // guarded by mu_
    std::string askedBssid_;                     // guarded by mu_: the last association accepted
    int cancelledCount_ = 0;                     // guarded by mu_

    std::mutex handlerMu_;
    ChangeHandler handler_;  // guarded by handlerMu_
};

}  // namespace QV
