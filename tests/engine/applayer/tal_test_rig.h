#pragma once
// Test rig of the connection manager: a fake engine core driven by the test, an environment over
// the simulated Wi-Fi world (platform layer) with a settings object of its own, a recorder of the
// application's callbacks, and a TalEngine whose connect steps the test can hold at a gate.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "applayer/check_lock.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_environment.h"
#include "engine/applayer/linux_wifi_environment.h"
#include "support/temp_dir.h"
#include "support/test_clocks.h"

namespace TalTest {

// Polls `pred` every millisecond of real time for up to `timeoutMs`; true once it holds.
inline bool WaitUntil(std::function<bool()> const& pred, int timeoutMs = 5000) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (!pred()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// How long a test holds an engine thread at most: a hold the test never ends (its rule broken,
// or an assertion that left before the opening) fails the test and lets the thread go, so the
// engine's stop at the test's end cannot wait for it for good.
constexpr std::chrono::seconds kHoldLimit{30};

// A gate a thread waits at until the test opens it. Safe from any thread.
class Gate {
public:
    void Wait() {
        std::unique_lock<std::mutex> lock(mu_);
        ++waiting_;
        cv_.notify_all();
        if (!cv_.wait_for(lock, kHoldLimit, [this] { return open_; })) ADD_FAILURE() << "a gate held a thread 30 s";
        --waiting_;
    }
    bool WaitForWaiter(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return waiting_ > 0; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(mu_);
        open_ = true;
        cv_.notify_all();
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    int waiting_ = 0;
    bool open_ = false;
};

// The engine core as the test wants it. Every field the connection manager reads is guarded by
// mu_ or atomic.
class FakeQvCore final : public TamselAppLayer::QvCore {
public:
    std::atomic<QvErrors> initResult{QvSuccess};
    std::atomic<QvErrors> internetResult{QvErrGeneral};
    std::atomic<int> initCount{0}, uninitCount{0}, cancelCount{0}, checkCount{0}, incrementCount{0};
    std::atomic<bool> engineUp{false};
    // When set, each check waits here until Cancel is called (or the gate opens).
    std::atomic<bool> blockChecks{false};
    // With blockChecks: a check first waits (at most 5 s) for a cancel and forgets it, as a
    // script does that begins just after a cancel; only a later cancel ends it, or a suspension,
    // which refuses the check as it begins (as the core does).
    std::atomic<bool> cancelBeforeCheckBegins{false};
    std::atomic<int> suspendCount{0};
    // A suspension that ends a check in flight returns only once that check has left the core and
    // its thread has had a moment to act on the result: the stop's later steps come after it.
    std::atomic<bool> suspendWaitsForTheCheck{false};
    // Calls that keep a thread's "HTTP" lines out of the trace: the check thread makes one as its
    // check cycle begins, before it waits for the check lock.
    std::atomic<int> threadFilterCount{0};
    // The thread that ran the last check.
    std::atomic<std::thread::id> checkThread{};

    void SetNetwork(std::string const& ssid, std::string const& serviceType) {
        std::lock_guard<std::mutex> lock(mu_);
        directory_[ssid] = serviceType;
    }
    void SetServerSetting(std::string const& key, std::string const& value) {
        std::lock_guard<std::mutex> lock(mu_);
        serverSettings_[key] = value;
    }
    // Suspensions not yet resumed.
    int Holds() {
        std::lock_guard<std::mutex> lock(mu_);
        return holds_;
    }
    std::vector<std::string> TraceFilters() {
        std::lock_guard<std::mutex> lock(mu_);
        return traceFilters_;
    }
    bool WaitForBlockedCheck(int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return inCheck_; });
    }

    QvErrors Initialize(QvInit const* init) override {
        ++initCount;
        EXPECT_NE(init, nullptr);
        QvErrors const r = initResult.load();
        engineUp = (r == QvSuccess);
        return r;
    }
    QvErrors Uninitialize() override {
        ++uninitCount;
        engineUp = false;
        return QvSuccess;
    }
    QvErrors Cancel() override {
        ++cancelCount;
        std::lock_guard<std::mutex> lock(mu_);
        cancelled_ = true;
        cv_.notify_all();
        return QvSuccess;
    }
    QvErrors SuspendOperations() override {
        ++suspendCount;
        std::unique_lock<std::mutex> lock(mu_);
        ++holds_;
        cancelled_ = true;
        cv_.notify_all();
        if (suspendWaitsForTheCheck.load() && inCheck_) {
            cv_.wait_for(lock, std::chrono::seconds(5), [this] { return !inCheck_; });
            lock.unlock();
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        return QvSuccess;
    }
    QvErrors ResumeOperations() override {
        std::lock_guard<std::mutex> lock(mu_);
        --holds_;
        return QvSuccess;
    }
    // Engine-clock time of each check, in order.
    std::vector<int64_t> CheckTimes() {
        std::lock_guard<std::mutex> lock(mu_);
        return checkTimes_;
    }
    QvErrors IsConnectedToInternet() override {
        {
            std::lock_guard<std::mutex> lock(mu_);
            checkTimes_.push_back(QV::CurrentClock().NowSteadyMs());
        }
        checkThread = std::this_thread::get_id();
        ++checkCount;
        std::unique_lock<std::mutex> lock(mu_);
        if (blockChecks.load()) {
            if (cancelBeforeCheckBegins.load()) {
                cv_.wait_for(lock, std::chrono::seconds(5), [this] { return cancelled_; });
            }
            if (holds_ > 0) return QvErrCancelled;  // refused as it begins
            cancelled_ = false;
            inCheck_ = true;
            cv_.notify_all();
            if (!cv_.wait_for(lock, kHoldLimit, [this] { return cancelled_; })) {
                ADD_FAILURE() << "a check was held 30 s and never cancelled";
            }
            inCheck_ = false;
            cv_.notify_all();
            return QvErrGeneral;  // a cancelled script reads as "not reachable"
        }
        if (holds_ > 0) return QvErrCancelled;
        return internetResult.load();
    }
    void SetVUdodaReporting(QvLoginReportCallback, bool, void*) override {}
    QvErrors LoginEx(char const*, char const*, char const*, char const*, int, int, QvLoginExDiagnostics*) override {
        return QvErrGeneral;
    }
    QvErrors CaptchaContinueEx(QvCaptchaType, char const*, char const*, char const*, char const*, char const*, int,
                               int, void*, QvLoginExDiagnostics*) override {
        return QvErrGeneral;
    }
    QvErrors Logout(char const*) override { return QvErrGeneral; }
    QvErrors ProbeNetworkEx(char const*, QvProbeResult*, int*) override { return QvErrGeneral; }
    QvErrors GetVersion(QvVersion* v) override {
        std::strcpy(v->engineVersion, "5.6.409.0");
        std::strcpy(v->configVersion, "42");
        return QvSuccess;
    }
    QvErrors GetNetwork(char const* ssid, QvNetwork* network) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = directory_.find(ssid ? ssid : "");
        if (it == directory_.end()) return QvErrGeneral;
        std::memset(network, 0, sizeof(*network));
        std::snprintf(network->ssid, sizeof(network->ssid), "%s", it->first.c_str());
        std::snprintf(network->serviceType, sizeof(network->serviceType), "%s", it->second.c_str());
        return QvSuccess;
    }
    QvErrors GetPostAuthUrl(char* b, int* s) override { return Copy("", b, s); }
    QvErrors GetServerSetting(char const* key, char* buffer, int* size) override {
        std::string value;
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto it = serverSettings_.find(key ? key : "");
            if (it != serverSettings_.end()) value = it->second;
        }
        return Copy(value, buffer, size);
    }
    bool HasLogoutUrlInPersistedEnv() override { return true; }
    QvErrors EnableTracing(bool on) override {
        tracing_ = on;
        return QvSuccess;
    }
    bool GetEnableTracing() override { return tracing_; }
    QvErrors Trace(char const*) override { return engineUp ? QvSuccess : QvErrNotInitialized; }
    QvErrors ToggleTrace() override { return QvSuccess; }
    void SetTraceFilter(char const* text, char const* replacement) override {
        std::lock_guard<std::mutex> lock(mu_);
        traceFilters_.push_back(std::string(text ? text : "") + "->" + (replacement ? replacement : ""));
    }
    void SetTraceFilterByThreadModule(int thread, char const* module) override {
        if (thread >= 0 && module) ++threadFilterCount;
    }
    QvErrors GetGroupId(char* b, int* s) override { return Copy("group-7", b, s); }
    QvErrors GetRegistrationNumber(char* b, int* s) override { return Copy("REG-123", b, s); }
    QvErrors GetSCCCode(char* b, int* s) override { return Copy("SCC1", b, s); }
    QvErrors GetBrand(char* b, int* s) override { return Copy("Tamsel", b, s); }
    QvErrors GetReplyMessage(char* b, int* s) override { return Copy("reply text", b, s); }
    QvErrors GetCaptchaChallenge(QvCaptchaType, char* b, int* s) override { return Copy("", b, s); }
    QvErrors GetCaptchaChallengeRefresh(QvCaptchaType, char* b, int* s) override { return Copy("", b, s); }
    QvErrors GetMacAddress(char* buffer, unsigned size) override {
        std::snprintf(buffer, size, "%s", "02-00-00-00-00-00");
        return QvSuccess;
    }
    void IncrementUerConnectSequence() override { ++incrementCount; }

private:
    // The core's buffer rule: the size needed including the NUL; 17 when it does not fit.
    QvErrors Copy(std::string const& value, char* buffer, int* size) {
        if (!engineUp) return QvErrNotInitialized;
        if (!size) return QvErrBadArgument;
        if (value.empty()) {
            if (buffer && *size > 0) std::memset(buffer, 0, static_cast<size_t>(*size));
            *size = 0;
            return QvSuccess;
        }
        int const needed = static_cast<int>(value.size()) + 1;
        if (!buffer || needed > *size) {
            *size = needed;
            return QvErrBufferTooSmall;
        }
        std::memcpy(buffer, value.c_str(), static_cast<size_t>(needed));
        *size = needed;
        return QvSuccess;
    }

    std::mutex mu_;
    std::condition_variable cv_;
    std::map<std::string, std::string> directory_;       // guarded by mu_
    std::map<std::string, std::string> serverSettings_;  // guarded by mu_
    std::vector<std::string> traceFilters_;              // guarded by mu_
    std::vector<int64_t> checkTimes_;                    // guarded by mu_
    bool cancelled_ = false;                             // guarded by mu_
    bool inCheck_ = false;                               // guarded by mu_
    int holds_ = 0;                                      // guarded by mu_
    std::atomic<bool> tracing_{false};
};

// The simulated Wi-Fi world, a fake core and a settings object of the test's own.
class SimEnvironment final : public SimulatedWifiEnvironment {
public:
    explicit SimEnvironment(std::string const& world) : SimulatedWifiEnvironment(world, LocalLiveness()) {}

    TamselAppLayer::QvCore& Core() override { return core; }

    FakeQvCore core;

private:
    static QV::LinuxWiFiCardAdapter::Settings LocalLiveness() {
        QV::LinuxWiFiCardAdapter::Settings settings;
        settings.livenessHost = "localhost";
        return settings;
    }
};

// What the application saw, in order, with the thread each callback ran on.
class Recorder {
public:
    void Add(std::string entry) {
        std::lock_guard<std::mutex> lock(mu_);
        entries_.push_back(std::move(entry));
        threads_.push_back(std::this_thread::get_id());
        cv_.notify_all();
    }
    std::vector<std::string> Entries() {
        std::lock_guard<std::mutex> lock(mu_);
        return entries_;
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mu_);
        entries_.clear();
        threads_.clear();
    }
    std::vector<std::thread::id> Threads() {
        std::lock_guard<std::mutex> lock(mu_);
        return threads_;
    }
    // An entry is `words`, or `words` followed by more words; `words` ending in a blank matches
    // any entry it begins.
    static bool Matches(std::string const& entry, std::string const& words) {
        return entry == words || entry.rfind(!words.empty() && words.back() == ' ' ? words : words + " ", 0) == 0;
    }
    bool Has(std::string const& words) {
        for (std::string const& e : Entries()) {
            if (Matches(e, words)) return true;
        }
        return false;
    }
    // Every entry followed by "; ", for failure messages.
    std::string Dump() {
        std::string out;
        for (std::string const& e : Entries()) out += e + "; ";
        return out;
    }
    bool WaitForCount(size_t n, int timeoutMs = 5000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] { return entries_.size() >= n; });
    }

    static void OnNetworkChange(TalNetworkStatus s, TalNetworkType t, bool pop, void* ctx) {
        static_cast<Recorder*>(ctx)->Add("net " + std::to_string(s) + " " + std::to_string(t) + (pop ? " pop" : ""));
    }
    static void OnCompleted(TalErrors code, void* ctx) {
        static_cast<Recorder*>(ctx)->Add("done " + std::to_string(code));
    }
    static bool OnCredentials(bool, char* user, char* password, void*) {
        std::strcpy(user, "alice");
        std::strcpy(password, "s3cret");
        return true;
    }

private:
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<std::string> entries_;
    std::vector<std::thread::id> threads_;
};

// A completion tagged with its own label, so the order of several actions shows.
struct Tagged {
    Recorder* recorder;
    std::string tag;
    static void OnCompleted(TalErrors code, void* ctx) {
        auto* t = static_cast<Tagged*>(ctx);
        t->recorder->Add(t->tag + " " + std::to_string(code));
    }
};

// An application callback that waits at a gate, holding the callbacks thread (and so a stop,
// which waits for the callback in progress).
struct HeldCallback {
    Gate* gate;
    static void OnCompleted(TalErrors, void* ctx) { static_cast<HeldCallback*>(ctx)->gate->Wait(); }
};

// A connection manager whose connect and disconnect steps record their order and can be held at
// a gate, and whose cache step can be made to fail.
class TestEngine : public TamselAppLayer::TalEngine {
public:
    using TalEngine::TalEngine;
    ~TestEngine() override { Uninitialize(); }  // before this class's members go

    std::atomic<Gate*> holdSteps{nullptr};
    std::atomic<bool> failCaches{false};
    std::atomic<bool> takeCheckLock{false};
    // The connect step ends without clearing a cancel (as one that returns early does).
    std::atomic<bool> leaveCancel{false};
    // The connect, login and message-continue actions run the engine's own steps (after the
    // login and message continue wait at holdSteps); the step is still recorded.
    std::atomic<bool> realSteps{false};
    // The engine thread waits here once, when it has done an action's work and before it marks
    // the action over.
    std::atomic<Gate*> holdActionEnd{nullptr};
    // The engine thread waits here once, when it has taken an action off the queue and before it
    // runs it.
    std::atomic<Gate*> holdActionTaken{nullptr};
    // The next enumeration arms an offer (the enumerate action then asks for a check).
    std::atomic<bool> offerOnNextEnumeration{false};
    // Called before a check is asked for, on the asking thread; set before Start.
    std::function<void()> beforeCheckRequest;
    std::mutex mu;
    std::vector<std::string> steps;  // guarded by mu

    std::atomic<int> checkEvents{0};
    // The thread of the first list of networks reported (at start-up, the check thread's scan).
    std::atomic<std::thread::id> firstListThread{};
    // Set when a shutdown has stopped the check thread and goes on to the workers.
    std::atomic<bool> workersStopping{false};

    void SignalCheckThreadSemaphore() override {
        if (beforeCheckRequest) beforeCheckRequest();
        TalEngine::SignalCheckThreadSemaphore();
    }

    void OnAvailableNetworks(QV::QvArray<QV::WiFiNetwork>& networks) override {
        std::thread::id none{};
        firstListThread.compare_exchange_strong(none, std::this_thread::get_id());
        TalEngine::OnAvailableNetworks(networks);
    }

    std::vector<std::string> Steps() {
        std::lock_guard<std::mutex> lock(mu);
        return steps;
    }
    void ClearSteps() {
        std::lock_guard<std::mutex> lock(mu);
        steps.clear();
    }

protected:
    void Step(std::string what) {
        std::lock_guard<std::mutex> lock(mu);
        steps.push_back(std::move(what));
    }
    void AtActionEnd() override {
        if (Gate* g = holdActionEnd.exchange(nullptr)) g->Wait();
    }
    void AtActionTaken() override {
        if (Gate* g = holdActionTaken.exchange(nullptr)) g->Wait();
    }
    TalErrors ConnectNetwork(int types, TalCompletedCallback cb, void* ctx, bool manual) override {
        Step("connect " + std::to_string(types));
        if (realSteps) return TalEngine::ConnectNetwork(types, cb, ctx, manual);
        TamselAppLayer::CheckLock lock(*this);
        if (takeCheckLock) lock.AcquireLock();
        if (Gate* g = holdSteps.load()) g->Wait();
        TalErrors const result = IsCancelRequested() ? TalErrorCancelled : TalErrorSuccess;
        if (!leaveCancel) ClearCancelRequested();  // before the callback, which the test may be waiting for
        Invoker().FireCompletedCallback(cb, result, ctx);
        return TalErrorSuccess;
    }
    TalErrors DisconnectNetwork(TalCompletedCallback cb, void* ctx) override {
        Step("disconnect");
        if (Gate* g = holdSteps.load()) g->Wait();
        Invoker().FireCompletedCallback(cb, TalErrorSuccess, ctx);
        return TalErrorSuccess;
    }
    TalErrors LoginNoPreBmsNetwork(TalCompletedCallback cb, void* ctx) override {
        Step("login");
        if (realSteps) {
            if (Gate* g = holdSteps.load()) g->Wait();
            return TalEngine::LoginNoPreBmsNetwork(cb, ctx);
        }
        Invoker().FireCompletedCallback(cb, TalErrorSuccess, ctx);
        return TalErrorSuccess;
    }
    TalErrors BmsContinueMain(QV::QvString const& url, QV::QvString const& post, TalCompletedCallback cb,
                              void* ctx) override {
        Step("bms " + std::string(url.View()) + " " + std::string(post.View()));
        if (realSteps) {
            if (Gate* g = holdSteps.load()) g->Wait();
            return TalEngine::BmsContinueMain(url, post, cb, ctx);
        }
        Invoker().FireCompletedCallback(cb, TalErrorSuccess, ctx);
        return TalErrorSuccess;
    }
    TalErrors CaptchaContinueNetwork(TalCaptchaTypes type, QV::QvString const& answer, TalCompletedCallback cb,
                                     void* ctx) override {
        Step("captcha " + std::to_string(type) + " " + std::string(answer.View()));
        Invoker().FireCompletedCallback(cb, TalErrorSuccess, ctx);
        return TalErrorSuccess;
    }
    bool EnumerateNetworks(TalNetworkType& best, bool, bool) override {
        Step("enumerate");
        if (Gate* g = holdSteps.load()) g->Wait();
        best = TalNetworkNone;
        return offerOnNextEnumeration.exchange(false);
    }
    TalErrors AutoConnectOrOfferNetwork() override {
        Step("offer");
        return TalErrorSuccess;
    }
    QVRESULT UsageQueueCheckEvent(QV::QvString const&, char const*, QV::QvString const&,
                                  QV::QvArray<QV::WiFiNetwork> const&) override {
        ++checkEvents;
        return 0;
    }
    void StopWorkers() override {
        workersStopping = true;
        TalEngine::StopWorkers();
    }
    TalErrors OpenCaches() override { return failCaches ? TalErrorGeneral : TalErrorSuccess; }
    // No automatic update: it would ask the built-in operator servers.
    TalErrors PerformUpdate(TalCompletedCallback cb, void* ctx, bool automatic) override {
        return automatic ? TalErrorSuccess : TalEngine::PerformUpdate(cb, ctx, automatic);
    }
};

// A data folder, the world, the engine, and the init record that points at them. By default
// time stands still (manual clock) unless the test advances it, so no periodic check or timed
// platform report runs behind the test's back; `scaledTime` runs the engine clock 1000 times
// faster instead, for tests whose platform calls wait on the clock (radio switching).
struct EngineRig {
    explicit EngineRig(std::string const& world = "radio on\n", bool scaledTime = false)
        : scoped(scaledTime ? static_cast<QV::Clock&>(scaledClock) : static_cast<QV::Clock&>(clock)),
          env(world), engine(env) {
        dataPath = dir.Path() + "/";
        init = TalInit{dataPath.c_str(), "1.0.0001", "linux", "Tamsel Skylet", "en", "en-US"};
    }
    TalErrors Start() {
        return engine.Initialize(&init, &Recorder::OnNetworkChange, nullptr, nullptr, &Recorder::OnCredentials,
                                 nullptr, nullptr, nullptr, &Recorder::OnCompleted, nullptr, nullptr, &recorder);
    }
    // Starts, then waits until what a start does by itself is over (the start-up scan's list
    // enumerated, the first status reported and, when offline, the offer it queues run) and
    // forgets its steps and callbacks, so a test sees only what it caused. TalErrorTimedOut when
    // the start did not settle.
    TalErrors StartSettled() {
        TalErrors const started = Start();
        if (started != TalErrorSuccess) return started;
        bool const settled = WaitUntil([&] {
            if (recorder.Entries().empty() || engine.QueuedActionCount() != 0 ||
                engine.GetEngineState() != TamselAppLayer::TalEngine::EngineIdle) {
                return false;
            }
            TalNetworkStatus status = TalNetworkStatusUnknown;
            engine.GetNetworkStatus(&status);
            if (status == TalOnline || status == TalTamselOnline) return true;
            for (std::string const& step : engine.Steps()) {
                if (step == "offer") return true;
            }
            return false;
        });
        if (!settled) return TalErrorTimedOut;
        engine.ClearSteps();
        recorder.Clear();
        return TalErrorSuccess;
    }
    // Holds the callbacks thread in the application's callback (a disconnect's completion waiting
    // at `held`'s gate, which must outlive the engine's threads); true once it is held and the
    // engine idle again.
    bool HoldTheApplicationInACallback(HeldCallback& held) {
        return engine.Disconnect(&HeldCallback::OnCompleted, &held) == TalErrorSuccess && held.gate->WaitForWaiter() &&
               WaitUntil([&] { return engine.GetEngineState() == TamselAppLayer::TalEngine::EngineIdle; });
    }
    // Starts a stop on `stopper`; true once it has begun (the callbacks thread accepts no more).
    bool BeginStop(std::thread& stopper) {
        stopper = std::thread([this] { engine.Uninitialize(); });
        return WaitUntil([&] { return !engine.Invoker().IsAccepting(); });
    }

    QVTest::ManualClock clock{0};
    QVTest::ScaledClock scaledClock{1000};
    QVTest::ScopedClock scoped;
    QVTest::TempDir dir;
    std::string dataPath;
    TalInit init{};
    Recorder recorder;
    SimEnvironment env;
    TestEngine engine;
};

// Signals the check thread and moves the manual clock past the merge window until a check ran.
inline bool RunOneCheck(EngineRig& rig) {
    int const before = rig.env.core.checkCount.load();
    rig.engine.OnStatusChanged();
    return WaitUntil([&] {
        if (rig.env.core.checkCount.load() > before) return true;
        rig.clock.Advance(20);
        return false;
    });
}

}  // namespace TalTest
