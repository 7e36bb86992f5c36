/*
 * Lets a test drive the connect pipeline and then read back what it did. The test sets the
 * scripted fields first; the overrides the pipeline calls answer from those fields and append to
 * the log, the vectors and the counters. Login and probe steps are callables, so a test can change
 * other fields, such as status or cancelRequested, in the middle of a run. Enumeration is the
 * exception to the scripting: it fills the NetworkSelection passed in, which must be the one the
 * pipeline reads its candidates from.
 */
#pragma once
// A stand-in for the connection manager around the connect pipeline: scripted credentials,
// status, cancel requests and login, probe and message steps, and a log of everything the
// pipeline asked for (callbacks, events, check-thread signals). Enumeration goes to a real
// NetworkSelection over the fake adapter's scan list. Used on one test thread.

#include <functional>
#include <string>
#include <vector>

#include "applayer/connect_pipeline_host.h"
#include "applayer/network_selection.h"
#include "engine/applayer/fake_wifi_adapter.h"

namespace QVTest {

// Holds references to the selection and the adapter without owning them, so both must outlive it.
// The state is plain, with no synchronisation.
class FakeConnectHost : public TamselAppLayer::ConnectPipelineHost {
public:
    FakeConnectHost(TamselAppLayer::NetworkSelection& selection, FakeWifiAdapter& adapter)
        : selection_(selection), adapter_(adapter) {}

    // Scripted behaviour.
    bool haveCredentials = true;
    // No method here changes this, not even a successful login; a test that needs another status
    // sets it directly or from its login or probe callable.
    TalNetworkStatus status = TalOffline;
    int cancelAfterChecks = -1;  // >= 0: the cancel request appears at that many checks
    // A Cancel the user made: set by a step the test scripts (as the engine's flag is set while
    // that step runs), taken by the next check, cleared by the connect's clear.
    bool cancelRequested = false;
    std::function<TalErrors(std::string const& ssid)> login = [](std::string const&) { return TalErrorSuccess; };
    // By default the probe itself succeeds and reports the operator's network with raw code 150.
    // The return value and the outcome are separate, so a script can return success and still
    // report a different network.
    std::function<TalErrors(std::string const& ssid, QvProbeResult&, int&)> probe =
        [](std::string const&, QvProbeResult& r, int& code) {
            r = QvProbeOperatorNetwork;
            code = 150;
            return TalErrorSuccess;
        };
    // Returned by the pre-login and login-error message steps. The post-login step has no such
    // field and always succeeds.
    TalErrors preLogin = TalErrorSuccess;
    TalErrors loginError = TalErrorSuccess;
    bool bmsEnabled = true;

    // What happened.
    std::vector<std::string> log;     // one line per notable call, in order
    std::vector<std::string> logins;  // SSIDs whose login script ran
    // Result and context of each manual completion, in order. Automatic ones go to
    // autoCompletions, so a test can tell which path finished.
    std::vector<std::pair<TalErrors, void*>> completions;
    std::vector<int> autoCompletions;
    // The lock is only counted: lockDepth back at 0 means acquires and releases balanced, and
    // maxLockDepth above 1 means it was taken while already held.
    int checkSignals = 0, cancelChecks = 0, lockDepth = 0, maxLockDepth = 0;
    int associationEvents = 0;
    // The connect's clears of the cancel, and the completions and check requests made before the
    // last one.
    int clears = 0;
    // Counts manual and automatic completions together. Comparing it with the final totals shows
    // whether a completion came before or after the clear.
    size_t completionsAtClear = 0;
    int checkSignalsAtClear = 0;
    std::vector<std::vector<int>> associationTimes;  // the three times and 1 for success, 0 for failure
    std::vector<std::string> loginEvents;             // the status text of each login event
    // Both cookies stay at -1 until the pipeline hands one over.
    int captchaCookie = -1;
    int messageCookie = -1;

    // Nonzero means no credentials, and the output strings are then left untouched.
    int FetchCredentials(QV::QvString& user, QV::QvString& password) override {
        if (!haveCredentials) return 1;
        user = "alice";
        password = "secret";
        return 0;
    }
    TalNetworkStatus NetworkStatus() override { return status; }
    // Taking a request consumes it, so one cancel is reported to one check only. An explicit
    // cancelRequested is served first, and that check does not advance cancelChecks.
    bool TakeCancelRequest() override {
        if (cancelRequested) {
            cancelRequested = false;
            log.push_back("cancelled");
            return true;
        }
        // With cancelAfterChecks at 2, the checks see counts 0 and 1 and return false, and the
        // third sees 2 and cancels; 0 cancels at the first check. The counter moves only while
        // armed and is not reset, so arming again in the same test continues from the old count.
        if (cancelAfterChecks >= 0 && cancelChecks++ >= cancelAfterChecks) {
            // Disarms the script, otherwise every later check would cancel too.
            cancelAfterChecks = -1;
            log.push_back("cancelled");
            return true;
        }
        return false;
    }
    // Drops only cancelRequested; a cancelAfterChecks countdown stays armed. The snapshots are
    // overwritten each time, so they describe the last clear.
    void ClearCancelRequest() override {
        cancelRequested = false;
        ++clears;
        completionsAtClear = completions.size() + autoCompletions.size();
        checkSignalsAtClear = checkSignals;
    }
    void AcquireCheckLock() override { maxLockDepth = std::max(maxLockDepth, ++lockDepth); }
    void ReleaseCheckLock() override { --lockDepth; }
    void SignalCheckThread() override { ++checkSignals; }
    void NotifyOnlineNetworkChange(TalNetworkType type) override { log.push_back("online " + std::to_string(type)); }
    TalNetworkType Enumerate(bool connectedOnly) override {
        return selection_.EnumerateNetworks(&adapter_, adapter_.ScanList(), false, connectedOnly).bestType;
    }
    void ForbidAutoConnect() override { log.push_back("forbid auto-connect"); }
    void SetMessageCookie(int cookie) override { messageCookie = cookie; }
    void TraceIpConfig(QV::QvString const&) override {}
    // The type is not recorded; the line reads like "progress 1/2".
    void FireConnectProgress(TalNetworkType type, int number, int count) override {
        log.push_back("progress " + std::to_string(number) + "/" + std::to_string(count));
    }
    // The callback is not invoked, so a test sees the completion only through this vector.
    void FireCompleted(TalCompletedCallback, TalErrors result, void* context) override {
        completions.emplace_back(result, context);
    }
    void FireAutoConnectStart() override { log.push_back("auto start"); }
    void FireAutoConnectCompleted(TalErrors result) override { autoCompletions.push_back(result); }
    void FirePostAuthUrl() override { log.push_back("post-auth url"); }
    void ReportUiReason(char const* reason) override { log.push_back(std::string("ui ") + reason); }
    void IncrementUerConnectSequence() override {}
    // The two strings are dropped. The outcome becomes element 3, so a test checks one vector for
    // times and result.
    void QueueAssociationEvent(int a, int ip, int link, bool success, QV::QvString const&,
                               QV::QvString const&) override {
        ++associationEvents;
        associationTimes.push_back({a, ip, link, success ? 1 : 0});
    }
    void QueueLoginEvent(QV::QvString const&, char const* status, QV::QvString const&,
                         QvLoginExDiagnostics const*) override {
        loginEvents.emplace_back(status);
    }
    void QueueProbeEvent(QV::QvString const&, int code, int) override { log.push_back("probe event " + std::to_string(code)); }
    void QueueUiEvent(QV::QvString const&, char const* text) override { log.push_back(std::string("ui event ") + text); }
    // The line holds kind, result and attempts, such as "perf <kind> SUCCESS 1" when the result
    // text comes from GetPerfEventOpResult. The SSID and the unnamed integer are left out, so
    // expected lines need not include them.
    void QueuePerformanceRecord(QV::QvString const&, char const* kind, int, char const* result, int attempts) override {
        log.push_back(std::string("perf ") + kind + " " + result + " " + std::to_string(attempts));
    }
    void SetScriptReporting(bool, QV::QvString*) override {}
    TalErrors RunLoginScript(QV::QvString const& ssid, QV::QvString const&, QV::QvString const&, int, int,
                             QvLoginExDiagnostics& diagnostics) override {
        // Reset first, so nothing from an earlier attempt remains in the diagnostics when this one
        // is judged.
        diagnostics = QvLoginExDiagnostics{};
        // Recorded before the script runs, so failed logins are listed too and the script can
        // already see its own attempt.
        logins.push_back(std::string(ssid));
        return login(std::string(ssid));
    }
    TalErrors RunProbeScript(QV::QvString const& ssid, QvProbeResult& outcome, int& rawCode) override {
        log.push_back("probe " + std::string(ssid));
        return probe(std::string(ssid), outcome, rawCode);
    }
    // The suffix separates a network that was already associated from one the pipeline joined
    // itself: "pre-login OpNet (already)" against "pre-login OpNet". The duration is always 0.
    TalErrors DoPreLoginBms(QV::QvString const&, QV::QvString const&, QV::QvString const& ssid, QV::QvString const&,
                            unsigned char const*, int, bool alreadyAssociated, int& durationMs) override {
        durationMs = 0;
        log.push_back("pre-login " + std::string(ssid) + (alreadyAssociated ? " (already)" : ""));
        return preLogin;
    }
    TalErrors DoPostLoginBms(QV::QvString const&, QV::QvString const&, QV::QvString const& ssid, unsigned char const*,
                             int& durationMs) override {
        durationMs = 0;
        log.push_back("post-login " + std::string(ssid));
        return TalErrorSuccess;
    }
    TalErrors DoLoginErrorBms(QV::QvString const&, QV::QvString const&, QV::QvString const&, unsigned char const*, int,
                              int& durationMs) override {
        durationMs = 0;
        log.push_back("login-error message");
        return loginError;
    }
    void OnCaptchaRequired(int cookie) override { captchaCookie = cookie; }
    int StartQos(QV::QvString const&, QV::QvString const&, int) override { return 0; }
    // Only a result of 0 counts as success, and this text ends up in the perf lines a test
    // matches.
    char const* GetPerfEventOpResult(TalErrors result) override { return result == 0 ? "SUCCESS" : "FAILURE"; }
    // The fixed "FREE" and "PAID" texts show in loginEvents which of the two mappings the pipeline
    // chose, not which error it was.
    char const* GetLoginStatusForFreeErrors(TalErrors) override { return "FREE"; }
    char const* GetLoginStatusForPaidErrors(TalErrors) override { return "PAID"; }
    bool IsBmsEnabled() override { return bmsEnabled; }
    bool IsQosMeasureEnabled() override { return false; }

    // Matches a whole line, not a part of it: "probe OpNet" does not find "probe OpNet2".
    bool Logged(std::string const& line) const {
        for (auto const& l : log) {
            if (l == line) return true;
        }
        return false;
    }

private:
    TamselAppLayer::NetworkSelection& selection_;
    FakeWifiAdapter& adapter_;
};

}  // namespace QVTest
