#include "applayer/tal_updater.h"

#include <system_error>

#include "applayer/networks_usage_reporter_ex.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_connect_host.h"
#include "applayer/tal_engine_parts.h"
#include "applayer/worker_join.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {
constexpr char const* kTalUpdaterModule = "TAL";

char const* NullIfEmpty(QV::QvString const& s) { return s.GetLength() != 0 ? static_cast<char const*>(s) : nullptr; }
}  // namespace

TalErrors TalUpdater::PerformUpdate(TalCompletedCallback callback, void* context, bool automatic) {
    if (automatic && !engine_.Configuration().IsCSUpdateEnabled()) return TalErrorSuccess;
    std::lock_guard<std::mutex> lock(mu_);
    char const* const kind = automatic ? "Auto" : "Manual";
    if (running_ && !finishing_) {
        QV_TRACE_INFO(kTalUpdaterModule, "TalEngine::PerformUpdate Updater Thread( %s ) is currently running an update", kind);
        // The joining caller hears how the run ended, as every caller before it does.
        if (callback) callers_.emplace_back(callback, context);
        // A manual caller joining an automatic run makes it manual: its upload is forced.
        if (!automatic) automatic_ = false;
        // Events queued since the upload moved the queue aside are not in it: whatever asked for
        // this run (the network came online, an update report) may be about them.
        if (uploading_) uploadAgain_ = true;
        return TalErrorSuccess;
    }
    if (running_) {
        // The run is already reporting: one more run follows it for this caller.
        QV_TRACE_INFO(kTalUpdaterModule, "TalEngine::PerformUpdate Updater Thread( %s ) is finishing, queuing another run",
                      kind);
        // Of several callers queued behind the run, one manual makes the next run manual.
        nextAutomatic_ = again_ ? nextAutomatic_ && automatic : automatic;
        if (callback) nextCallers_.emplace_back(callback, context);
        again_ = true;
        return TalErrorSuccess;
    }
    QV_TRACE_INFO(kTalUpdaterModule, "TalEngine::PerformUpdate Updater Thread( %s ) is not running, starting one...", kind);
    if (thread_.joinable()) thread_.join();  // the last run has ended: it no longer takes mu_
    automatic_ = automatic;
    cancel_.store(false);  // the run clears the usage reporter's as it starts
    callers_.clear();
    if (callback) callers_.emplace_back(callback, context);
    finishing_ = false;
    again_ = false;
    running_ = true;
    try {
        thread_ = std::thread([this] { Run(); });
    } catch (std::system_error const& e) {
        running_ = false;
        QV_TRACE_ERROR(QV::QV_E_FAIL, kTalUpdaterModule, "TalEngine::PerformUpdate starting the updater thread failed: %s",
                       e.what());
        return TalErrorGeneral;
    }
    return TalErrorSuccess;
}

void TalUpdater::ClearUploadCancel() {
    // A cancel holds until the next run starts, for the usage reporter too (a cancel between two
    // of a run's uploads must stop the second); left set, it would stop every later upload.
    if (NetworksUsageReporterEx* usage = engine_.Parts().services.usage.get()) usage->ClearCancel();
    engine_.Parts().exclusions.AllowDownloads();
}

bool TalUpdater::IsRunning() {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
}

TalErrors TalUpdater::CancelUpdate() {
    if (!IsRunning()) return TalErrorSuccess;
    QV_TRACE_INFO(kTalUpdaterModule, "TalEngine::CancelUpdate Calling QvCancelUpdate");
    cancel_.store(true);
    engine_.Core().CancelUpdate();
    QV_TRACE_INFO(kTalUpdaterModule, "TalEngine::CancelUpdate Calling _nurEx.CancelCurrentRequest()");
    if (NetworksUsageReporterEx* usage = engine_.Parts().services.usage.get()) usage->CancelCurrentRequest();
    engine_.Parts().exclusions.StopDownloads();
    return TalErrorSuccess;
}

void TalUpdater::Stop() {
    std::thread finished;
    {
        // From here every run still to come ends cancelled at once: its callers hear so.
        std::lock_guard<std::mutex> lock(mu_);
        stopping_ = true;
    }
    CancelUpdate();
    {
        std::lock_guard<std::mutex> lock(mu_);
        finished = std::move(thread_);
    }
    JoinWorker(finished);
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = false;
}

TalErrors TalUpdater::StartReportingLocked(TalErrors result, Callers& callers) {
    if (cancel_.load() || stopping_) {
        QV_TRACE_INFO(kTalUpdaterModule, "TalEngine::UpdateThreadProc update cancelled");
        // The cancel has ended this run; one that comes from now on is for the run queued next.
        cancel_.store(false);
        result = TalErrorCancelled;
    }
    finishing_ = true;
    callers.swap(callers_);
    return result;
}

TalErrors TalUpdater::RunSteps(Callers& callers) {
    TalErrors result = TalErrorCancelled;
    bool automatic = false;
    {
        // A cancel that came while the run before this one reported is this run's.
        std::lock_guard<std::mutex> lock(mu_);
        if (cancel_.load() || stopping_) return StartReportingLocked(result, callers);
        ClearUploadCancel();
    }
    result = DoCSUpdate();
    if (!cancel_.load()) {
        DoNetworksExclusionListUpdate();
    } else {
        result = TalErrorCancelled;
    }
    for (;;) {
        {
            std::lock_guard<std::mutex> lock(mu_);
            if (cancel_.load()) return StartReportingLocked(result, callers);
            automatic = automatic_;
            uploading_ = true;
            uploadAgain_ = false;
        }
        FlushUERQueue(!automatic);
        // A cancel during the upload ends the run as one before it does: no further upload. A
        // caller that joined during it has the run upload again, forced when it made the run
        // manual (the unforced upload kept a short queue).
        std::lock_guard<std::mutex> lock(mu_);
        uploading_ = false;
        if (cancel_.load() || !uploadAgain_) return StartReportingLocked(result, callers);
    }
}

void TalUpdater::Run() {
    for (;;) {
        Callers callers;
        // From the end of the steps on the run is reporting: a caller arriving now gets a run of
        // its own, which a cancel coming now ends (its callers hear so).
        TalErrors const result = RunSteps(callers);
        for (auto const& [callback, context] : callers) callback(result, context);
        std::lock_guard<std::mutex> lock(mu_);
        if (!again_) {
            running_ = false;
            return;
        }
        again_ = false;
        finishing_ = false;
        callers_.swap(nextCallers_);
        nextCallers_.clear();
        automatic_ = nextAutomatic_;
    }
}

TalUpdateOutcome TalUpdater::LastOutcome() {
    std::lock_guard<std::mutex> lock(mu_);
    return outcome_;
}

int TalUpdater::GetConfigVersion() {
    QvVersion v{};
    if (engine_.Core().GetVersion(&v) != QvSuccess) return 0;
    v.configVersion[sizeof(v.configVersion) - 1] = '\0';
    return QV::StringConversionUtil::str_to_int(QV::QvString(v.configVersion));
}

TalErrors TalUpdater::DoCSUpdate() {
    QV::QvString user, password;
    engine_.FetchCredentials(false, user, password);  // without credentials the update runs anonymously
    int const oldVersion = GetConfigVersion();
    QV::QvString second;
    if (user.GetLength() != 0 &&
        !TalEngineConnectHost::SecondUserName(user, engine_.Configuration().UseSHA256HashedUsername(), second)) {
        return TalErrorGeneral;
    }
    QvUpdateExDiagnostics diagnostics{};
    QvErrors const r = engine_.Core().UpdateEx(NullIfEmpty(user), NullIfEmpty(second), NullIfEmpty(password), nullptr,
                                               &diagnostics, nullptr);
    int const newVersion = GetConfigVersion();
    diagnostics.requestUrl[sizeof(diagnostics.requestUrl) - 1] = '\0';
    {
        // The request URL is filled only once the server was asked; a directory that was not
        // due keeps its next due time in dueTime, an applied reply its next one in requestTime.
        bool const asked = diagnostics.requestUrl[0] != '\0';
        std::lock_guard<std::mutex> lock(mu_);
        outcome_.asked = asked ? 1 : 0;
        outcome_.oldVersion = oldVersion;
        outcome_.newVersion = newVersion;
        outcome_.nextCheck = !asked && diagnostics.filled ? diagnostics.dueTime
                             : asked && r == QvSuccess && diagnostics.filled == 0 ? diagnostics.requestTime
                                                                                   : 0;
    }
    if (r != QvErrInternetUnreachable && diagnostics.requestUrl[0] != '\0') {
        char const* status = !diagnostics.expired ? "UPTODATE"
                             : r == QvSuccess     ? "SUCCESS"
                             : r == QvErrCancelled ? "CANCELLED"
                                                   : "FAILURE";
        QV::QvString const version = QV::StringConversionUtil::int_to_str(newVersion);
        engine_.ReportUpdate("CONFIG", diagnostics.requestUrl, status, version, static_cast<long>(diagnostics.dueTime),
                             static_cast<long>(diagnostics.requestTime));
    }
    if (r == QvSuccess) {
        if (newVersion > oldVersion) engine_.Parts().caches.ClearProbeCache();
        return TalErrorSuccess;
    }
    QV_TRACE_ERROR(QV::QV_E_FAIL, kTalUpdaterModule, "TalEngine::DoCSUpdate QvUpdate failed with QvError: %i",
                   static_cast<int>(r));
    return r == QvErrCancelled ? TalErrorCancelled : TalErrorGeneral;
}

int TalUpdater::DoNetworksExclusionListUpdate() {
    FreeNetworksExclusionList& list = engine_.Parts().exclusions;
    QV::QvString const reg = QV::StringConversionUtil::UrlEncode(engine_.GetRegistrationNo(), false);
    QV::QvString const scc = QV::StringConversionUtil::UrlEncode(engine_.GetSCCCode(), false);
    QV::QvString const group = QV::StringConversionUtil::UrlEncode(engine_.GetGroupId(), false);
    QV::QvString query;
    query.Format("?reg=%s&SCC=%s&groupid=%s", static_cast<char const*>(reg), static_cast<char const*>(scc),
                 static_cast<char const*>(group));
    QV::QvString const url = engine_.Configuration().GetNetworksExclusionListUrl() + query;
    bool updated = false;
    FreeNetworksExclusionList::UERDiagnostics diagnostics;
    QVRESULT r = list.Update(url, updated, diagnostics);
    if (QV::Succeeded(r) && updated) r = list.ReInitialize();
    // Every answered request is reported, a refused one ("FAILURE") as well as a new or an
    // unchanged list: the usage events are where the operator sees the service failing.
    if (diagnostics.sent) {
        engine_.ReportUpdate("STATIC_EXCLUSIONS", diagnostics.url, diagnostics.result, "",
                             static_cast<long>(diagnostics.checkTime), static_cast<long>(diagnostics.nextUpdate));
    }
    return QV::Failed(r) ? 1 : 0;
}

bool TalUpdater::FlushUERQueue(bool force) {
    NetworksUsageReporterEx* usage = engine_.Parts().services.usage.get();
    if (!usage) return true;
    return QV::Failed(usage->SendPendingRequests(force));
}

}  // namespace TamselAppLayer
