#pragma once
// ConnectPipeline: one connect, manual or automatic. It walks the ranked candidates within one
// time budget (TalConnectTimeout seconds, default 60; below 1 no budget): for each it
// associates through the Wi-Fi card, then runs what the candidate's type asks for: the free
// login (after a DNS wait), the probe, or the operator login with its operator messages before
// and after. It updates the ratings, the probe verdicts and the exclusion list, reports progress
// and completion through the host, and holds the connect lock for the whole walk. The disconnect
// is here too.
//
// Only candidates of the requested types are tried: an operator-only connect never walks on to
// a free network. The DNS wait and the budget run on the engine clock (QV::CurrentClock()).
//
// A Cancel is no failure of the hotspot: a step it ends (association, names wait, probe or login
// script, pre-login message) and an attempt it comes during end the connect with 6 before the
// attempt's end, so no rating, last failed access point or probe verdict is written for it. Nor
// does a step it ended leave a usage event: an association it withdrew, a probe or a login it
// stopped queue none (the association event knows only "SUCCESS" and "FAILURE"). The operator
// hears of the Cancel through the connect's "TOTALCONNECT" record, whose result is "CANCELLED".
// A step the hotspot finished before the Cancel keeps its event.
//
// Results are TalErrors: 0 success, 1 association failure, 4 free network excluded, 6 cancelled,
// 7 budget exceeded, 13 radio off, 21 no candidate of the requested types, 22 no credentials;
// the login, probe and message steps pass on their own.
//
// Threads: everything runs on the engine thread; the cancel request reaches the pipeline through
// the host. The collaborators are not owned and must outlive the pipeline.

#include <cstdint>
#include <mutex>

#include "applayer/connect_pipeline_host.h"
#include "applayer/free_networks_exclusion_list.h"
#include "applayer/network_caches.h"
#include "applayer/network_selection.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "foundation/qv_string.h"
#include "foundation/wifi_card_adapter.h"

namespace TamselAppLayer {

class ConnectPipeline {
public:
    // The resolver's answer for a name that does not exist (IP configuration area).
    static constexpr QVRESULT kIpConfigNonExistentDomain = 0xD0060007u;
    static constexpr int kDnsWaitSeconds = 60;
    static constexpr int kDnsRetryMs = 500;
    static constexpr int kDnsResolveTimeoutSeconds = 5;
    static constexpr int kOnlinePollMs = 200;

    ConnectPipeline(ConnectPipelineHost& host, QvCore& core, TalConfiguration& configuration, NetworkCaches& caches,
                    FreeNetworksExclusionList& exclusions, NetworkSelection& selection);

    // The Wi-Fi card (not owned; null until the connection manager has one).
    void SetAdapter(QV::WiFiCardAdapter* adapter) { adapter_ = adapter; }

    // A whole connect: enumerates (manual only), walks the candidates, and reports the result
    // to `callback` (manual) or the auto-connect completion (automatic). Returns the result.
    TalErrors ConnectNetwork(int types, TalCompletedCallback callback, void* context, bool manual);
    // The walk over `candidates` (normally the selection's list). `report` receives the operator
    // login's script report; `loginFailed` is set by an operator login refused with 9;
    // `connectedType` is the type of the last candidate tried.
    TalErrors ConnectNetworkMain(QV::QvArray<TalConnectableNetwork> candidates, bool checkTypes, int types,
                                 QV::QvString& report, bool& loginFailed, TalNetworkType& connectedType);
    // Logs out of a directory network, or leaves any other; fires the completion.
    TalErrors DisconnectNetwork(TalCompletedCallback callback, void* context);
    // Resolves numbered check names until one answers: 0 answered, 1 the name does not exist,
    // 6 cancelled, 7 `seconds` passed.
    TalErrors WaitForDNS(int seconds);
    // True when the status became online within `seconds`.
    bool WaitUntilOnline(int seconds);

    // Held for a whole walk; the login and captcha continuations take it too.
    std::recursive_mutex& ConnectLock() { return connectMu_; }

    // Counters and memory of the last connect (engine thread).
    int ConnectDurationMs() const { return connectDurationMs_; }
    void AddConnectDuration(int ms) { connectDurationMs_ += ms; }
    int AttemptCounter() const { return attemptCounter_; }
    int AssociationCounter() const { return associationCounter_; }
    int LastAssociationSeconds() const { return lastAssociationSeconds_; }
    QV::QvString const& AssociatedSsid() const { return associatedSsid_; }
    bool LoginFailed() const { return loginFailed_; }
    // The login and captcha continuations log in again on the associated network.
    void SetLoginFailed(bool failed) { loginFailed_ = failed; }
    // After a connect or login that did not succeed while the card is associated: asks the check
    // thread for a check, since the portal may have let the user in after all.
    void CheckAfterFailureWhileAssociated(TalErrors result);

private:
    enum class Step { Continue, Stop, Return };

    // Milliseconds since `startMs` on the engine clock.
    static int64_t ElapsedMs(int64_t startMs);
    bool BudgetExceeded(int64_t startMs, int budgetSeconds) const;
    TalErrors DoProbeAndQueueEvent(QV::QvString const& user, QV::QvString const& ssid, unsigned char const bssid[6],
                                   bool& doLogin, int& durationMs);
    void Disassociate(TalConnectableNetwork const& candidate);
    // Runs the login script with its report gathered into `report` (passed on to the report
    // server only for an operator network, not a free one), adds its run time and queues the
    // login event.
    TalErrors DoLoginAndQueueEvent(QV::QvString const& user, QV::QvString const& password, QV::QvString const& ssid,
                                   int signalStrength, bool freeNetwork, QV::QvString& report);

    ConnectPipelineHost& host_;
    QvCore& core_;
    TalConfiguration& configuration_;
    NetworkCaches& caches_;
    FreeNetworksExclusionList& exclusions_;
    NetworkSelection& selection_;
    QV::WiFiCardAdapter* adapter_ = nullptr;

    std::recursive_mutex connectMu_;  // the connect lock
    int connectDurationMs_ = 0;       // engine thread
    int attemptCounter_ = 0;          // engine thread
    int associationCounter_ = 0;      // engine thread
    int lastAssociationSeconds_ = 0;  // engine thread
    QV::QvString associatedSsid_;     // engine thread
    bool loginFailed_ = false;        // engine thread
};

}  // namespace TamselAppLayer
