// TalEngine: the check thread, the network status the application sees and the post-login address.

#include <mutex>
#include <string>

#include "applayer/check_lock.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_errors.h"
#include "foundation/clock.h"
#include "foundation/ip_config.h"
#include "foundation/tracer.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace TamselAppLayer {

namespace {

constexpr char const* kTalEngineCheckModule = "TAL";

bool IsOnline(TalNetworkStatus s) { return s == TalOnline || s == TalTamselOnline; }

bool IsUsableAddress(QV::QvString const& text) {
    if (text.GetLength() == 0) return false;
    if (text == "0.0.0.0" || text == "127.0.0.1" || text == "255.255.255.255") return false;
    return text.Left(8) != "169.254.";
}

}  // namespace

void TalEngine::SignalCheckThreadSemaphore() { checkSem_.Post(1); }

bool TalEngine::IsNetworkStatusOnline() const { return IsOnline(networkStatus_.load()); }

bool TalEngine::IsNetworkStatusOffline() const {
    TalNetworkStatus const s = networkStatus_.load();
    return s == TalOffline || s == TalTamselOffline;
}

bool TalEngine::IsNetworkStatusTamselOffline() const { return networkStatus_.load() == TalTamselOffline; }

// Waits for the period or a signal; signals within the first 300 ms of the cycle are merged by
// polling every 10 ms until the semaphore is quiet. False when the wait itself failed.
bool TalEngine::WaitForCheckSignalOrPeriod() {
    int64_t const cycleStart = QV::CurrentClock().NowSteadyMs();
    QVRESULT r = checkSem_.Wait(kCheckPeriodMs);
    while (r == QV::QV_OK && !QuitAllThreads()) {
        if (QV::CurrentClock().NowSteadyMs() - cycleStart > kCheckMergeMs) {
            QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::CheckThreadProc Resource Count on Semaphore != 0 but exceeded 300ms");
            return true;
        }
        QV_TRACE_INFO(kTalEngineCheckModule,
                      "TalEngine::CheckThreadProc Check thread Semaphore got signalled, keep waiting for 300 ms until "
                      "resource count on semaphore is zero");
        r = checkSem_.Wait(kCheckPollMs);
    }
    return r == QV::QV_OK || r == QV::QV_E_TIMEOUT;
}

void TalEngine::NoteScanEvaluated() {
    if (!scanEvaluated_.exchange(true)) scanEvaluatedSem_.Post(1);
}

// Before the first status of a start: without the list of a scan enumerated, the status would
// name no network, and the application would show "nothing in range" while a hotspot is there.
// The scan is made here and its list enumerated on the engine thread; the wait is bounded, and
// none is made when the scan reported no list (radio off).
void TalEngine::AwaitFirstScanEvaluated() {
    if (scanEvaluated_.load() || !adapter_) return;
    int const before = listsReported_.load();
    adapter_->Scan();
    if (listsReported_.load() == before) return;
    QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::CheckThreadProc waiting for the first scan to be evaluated");
    int64_t const deadline = QV::CurrentClock().NowSteadyMs() + kFirstScanWaitMs;
    while (!scanEvaluated_.load() && !QuitAllThreads()) {
        int64_t const left = deadline - QV::CurrentClock().NowSteadyMs();
        if (left <= 0 || scanEvaluatedSem_.Wait(static_cast<int>(left)) != QV::QV_OK) break;
    }
}

// Signals posted before a check begins are answered by that check.
void TalEngine::DropCheckSignals() {
    while (checkSem_.Wait(0) == QV::QV_OK) {
    }
}

void TalEngine::CheckThreadProc() {
    int const threadId = static_cast<int>(syscall(SYS_gettid));
    // The first check of a start waits for no signal: with nothing in range none comes, and the
    // application would know no status for a whole period. It waits only for the start-up scan,
    // within that wait's bound, whatever is in range.
    bool first = true;
    for (;;) {
        if (first) {
            first = false;
            AwaitFirstScanEvaluated();
            DropCheckSignals();
        } else if (!WaitForCheckSignalOrPeriod()) {
            return;
        }
        if (QuitAllThreads()) {
            QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::CheckThreadProc Received Quit, exiting thread");
            return;
        }
        QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::CheckThreadProc Before Run_CheckScript...");
        bool const traceCheck = Configuration().TraceCheckScript();
        if (!traceCheck) Core().SetTraceFilterByThreadModule(threadId, "HTTP");

        // The lock stays held while the outcome is reported, so a status change or an offer
        // never lands in the middle of a connect.
        CheckLock lock(*this);
        lock.WaitAndAcquireLock();
        QV::QvString report;
        TalNetworkStatus status = TalNetworkStatusUnknown;
        bool const verdict = Run_CheckScript(report, status);

        if (verdict && status == TalOffline && DefGatewayHasValidIp()) {
            QV_TRACE_INFO(kTalEngineCheckModule,
                          "TalEngine::CheckThreadProc Default Gateway has the following IP Config but check script "
                          "returned offline");
            QV::QvString ssid, bssid;
            QV::WiFiNetwork connected;
            GetConnectedSsidBssid(ssid, bssid, connected);
            TraceIpConfig(ssid);
        }
        if (!traceCheck) Core().SetTraceFilterByThreadModule(-1, nullptr);
        if (!verdict) {
            QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::CheckThreadProc check gave no verdict, status unchanged");
            continue;
        }
        QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::CheckThreadProc After Run_CheckScript returned %s ",
                      GetTalNetworkStatusString(status));
        QueueCheckEventAndNotify(status, report, true);
    }
}

bool TalEngine::RunCheckUnlessStopping(QvErrors& result) {
    // Once a stop began the core refuses the check anyway (the stop suspends its operations);
    // the test spares the call.
    if (QuitAllThreads()) return false;
    result = Core().IsConnectedToInternet();
    return true;
}

// The quit flag is set, the check semaphores posted and the core's operations suspended (the
// check in flight is cancelled, and one about to begin is refused). A cancelled check reports
// nothing.
void TalEngine::StopCheckThread() {
    MarkCheckCancelled();
    if (checkThread_.joinable()) checkThread_.join();
}

void TalEngine::VUdodaReportingCallback(char const* text, void* context) {
    if (!context) return;
    *static_cast<QV::QvString*>(context) = text ? text : "";
}

bool TalEngine::Run_CheckScript(QV::QvString& report, TalNetworkStatus& status) {
    checkCancelled_.store(false);
    Core().SetVUdodaReporting(&TalEngine::VUdodaReportingCallback, true, &report);
    QvErrors result = QvErrCancelled;
    bool const ran = RunCheckUnlessStopping(result);
    if (ran) {
        QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::Run_CheckScript QvIsConnectedToInternet returned %i",
                      static_cast<int>(result));
    }
    Core().SetVUdodaReporting(nullptr, false, nullptr);
    if (!ran) return false;

    // A check that a connect cancelled, that a stop ended (the stop sets the quit flag before it
    // suspends the core, and the script it cuts short may read as "not reachable"), or that the
    // core refused because another operation ran, says nothing about the network.
    if (checkCancelled_.exchange(false) || quit_.load() || result == QvErrCancelled || result == QvErrBusy) {
        return false;
    }

    QV::WiFiNetwork connected;
    bool const tamsel = adapter_ && adapter_->GetConnectedNetwork(connected) && IsTamselNetwork(connected);
    // The radio counts as on unless the adapter says it is off.
    QV::WiFiMode mode = QV::WiFiModeOn;
    bool const radioOn = !adapter_ || QV::Failed(adapter_->GetWiFiMode(mode)) || mode == QV::WiFiModeOn;

    if (result == QvSuccess) {
        status = tamsel ? TalTamselOnline : TalOnline;
    } else if (!radioOn) {
        status = TalWifiOff;
    } else {
        status = tamsel ? TalTamselOffline : TalOffline;
    }
    return true;
}

bool TalEngine::DefGatewayHasValidIp() {
    QV::IPConfig::IPConfigParams params;
    if (QV::Failed(QV::IPConfig::GetConfigParameters(params))) return false;
    return IsUsableAddress(params.GatewayIPAddress) && IsUsableAddress(params.IPAddress);
}

bool TalEngine::GetConnectedSsidBssid(QV::QvString& ssid, QV::QvString& bssid, QV::WiFiNetwork& network) {
    if (!adapter_ || !adapter_->GetConnectedNetwork(network)) return false;
    ssid = SsidToString(network);
    bssid = BssidToString(network.bssid);
    return true;
}

void TalEngine::TraceIpConfig(QV::QvString const& ssid) {
    QV::IPConfig::IPConfigParams p;
    QV::IPConfig::GetConfigParameters(p);
    QV_TRACE_INFO(kTalEngineCheckModule, "--------------------------------------------");
    QV_TRACE_INFO(kTalEngineCheckModule, "Ssid: %s", static_cast<char const*>(ssid));
    QV_TRACE_INFO(kTalEngineCheckModule, "IPAddress: %s", static_cast<char const*>(p.IPAddress));
    QV_TRACE_INFO(kTalEngineCheckModule, "NetMask: %s", static_cast<char const*>(p.NetMask));
    QV_TRACE_INFO(kTalEngineCheckModule, "DHCPIPAddress: %s", static_cast<char const*>(p.DHCPIPAddress));
    QV_TRACE_INFO(kTalEngineCheckModule, "DNSIPAddress: %s", static_cast<char const*>(p.DNSIPAddress));
    QV_TRACE_INFO(kTalEngineCheckModule, "GatewayIPAddress: %s", static_cast<char const*>(p.GatewayIPAddress));
    QV_TRACE_INFO(kTalEngineCheckModule, "APMac: %s", static_cast<char const*>(p.APMac));
    QV_TRACE_INFO(kTalEngineCheckModule, "ClientNICMac: %s", static_cast<char const*>(p.Extra));
}

void TalEngine::QueueCheckEventAndNotify(TalNetworkStatus status, QV::QvString const& report, bool /*fromCheckThread*/) {
    if (IsTimeToQueueCheckEvent(status)) QueueCheckEvent(status, report);
    OnNetworkStatusChanged(status, nullptr);
    SetCheckEventParameters(status);
}

bool TalEngine::IsTimeToQueueCheckEvent(TalNetworkStatus status) {
    QV::QvString ssid, bssid;
    QV::WiFiNetwork connected;
    GetConnectedSsidBssid(ssid, bssid, connected);
    std::lock_guard<std::mutex> lock(statusMu_);
    return status != checkEvent_.status || ssid != checkEvent_.ssid || bssid != checkEvent_.bssid;
}

void TalEngine::SetCheckEventParameters(TalNetworkStatus status) {
    QV::QvString ssid, bssid;
    QV::WiFiNetwork connected;
    GetConnectedSsidBssid(ssid, bssid, connected);
    std::lock_guard<std::mutex> lock(statusMu_);
    checkEvent_.status = status;
    checkEvent_.ssid = ssid;
    checkEvent_.bssid = bssid;
}

void TalEngine::QueueCheckEvent(TalNetworkStatus status, QV::QvString const& report) {
    QV::QvString user, password;
    FetchCredentials(false, user, password);
    QV::QvArray<QV::WiFiNetwork> list;
    GetNetworksScannedCopy(list);
    UsageQueueCheckEvent(user, IsOnline(status) ? "OPEN" : "CLOSED", report, list);
}

void TalEngine::OnNetworkStatusChanged(TalNetworkStatus status, TalNetworkType const* type) {
    if (status == TalNetworkStatusUnknown) return;
    QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::OnNetworkStatusChanged( %s )", GetTalNetworkStatusString(status));
    bool changedToOnline = false;
    {
        // One status transition at a time: the compare, the post and the store belong together.
        std::lock_guard<std::mutex> lock(statusMu_);
        if (IsOnline(status)) {
            DontOfferNetworkAvailable();
            DoNotAllowAutoConnect();
        } else if (status == TalTamselOffline && radioOff_.load()) {
            popNotification_.store(true);
        }
        if (status != networkStatus_.load()) {
            TalNetworkType const t = type ? *type : bestNetworkType_.load();
            // Stored first: an application that reads the status from the callback sees the new one.
            networkStatus_.store(status);
            FireNetworkChangeCallback(status, t, popNotification_.load());
            changedToOnline = IsOnline(status);
        }
    }
    if (changedToOnline) PerformUpdate(nullptr, nullptr, true);
    if (!IsOnline(status)) {
        OfferNetworkAvailable();
        QueueNextAction(new sActionOfferNetworks(radioOff_.load()));
    }
}

void TalEngine::NotifyOnlineNetworkChange(TalNetworkType const* type) {
    QV::WiFiNetwork connected;
    if (!adapter_ || !adapter_->GetConnectedNetwork(connected)) return;
    OnNetworkStatusChanged(IsTamselNetwork(connected) ? TalTamselOnline : TalOnline, type);
}

void TalEngine::FireNetworkChangeCallback(TalNetworkStatus status, TalNetworkType type, bool pop) {
    QV_TRACE_INFO(kTalEngineCheckModule, "TalEngine::FireNetworkChangeCallback( %i, %i, %s ) ", static_cast<int>(status),
                  static_cast<int>(type), pop ? "true" : "false");
    if ((status == TalOffline || status == TalTamselOffline) && type != TalNetworkNone && pop) {
        Core().IncrementUerConnectSequence();
    }
    invoker_.FireNetworkChangeCallback(callbacks_.networkChange, status, type, pop, callbacks_.context);
}

void TalEngine::FirePostAuthUrl() {
    if (!callbacks_.postAuthUrl) return;
    QvCore& core = Core();
    QV::QvString const url =
        ReadCoreText([&](char* b, int* s) { return core.GetPostAuthUrl(b, s); }, kMaxCoreTextBytes);
    if (url.GetLength() != 0) invoker_.FirePostAuthUrlCallback(callbacks_.postAuthUrl, url, callbacks_.context);
}

}  // namespace TamselAppLayer
