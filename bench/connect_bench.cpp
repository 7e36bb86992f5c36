// Time to online through the exported Tal functions, against the fake captive portal and
// operator services on loopback with a fixed delay on every portal request, beside the same
// HTTP exchanges made directly with libcurl. The difference is the engine's own overhead:
// threads, queues, polling waits, the script interpreter and its file writes.
//
//   BM_TimeToOnline             TalConnect to its completion callback (manual time); counters:
//                               engine_ms, libcurl_ms (the same requests, replayed one after the
//                               other without the engine), ratio = engine_ms / libcurl_ms,
//                               requests per connect.
// SKYLET_BENCH_TRACE=<file> writes the engine's trace log there at the end.
//
//   BM_ConnectDisconnectCycles  N connect/disconnect cycles; counters: peak resident memory
//                               after the first cycle and after the last and their difference
//                               (growth_kib), and the heap in use after the first and the last
//                               cycle less what the fake servers in this process kept meanwhile
//                               (the usage-event batches they record): engine_heap_growth_kib,
//                               about 0 when the engine accumulates nothing.
//
// The engine runs in this process with the demo's directory and a simulated Wi-Fi world in a
// fresh data folder. A connect to an operator network the machine is still associated with
// (every connect after a logout) waits for DNS by resolving names of the operator's domain: the
// run answers those lookups itself, so nothing leaves the machine and the wait costs what a
// working resolver would. SKYLET_BENCH_CYCLES overrides the 1000 cycles (50 with --quick).

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "applayer/tal_api.h"
#include "bench_options.h"
#include "foundation/ip_config.h"
#include "foundation/platform_identity.h"
#include "platform/linux_ip_config.h"
#include "platform/wifi_utils.h"
#include "operator/fake_operator.h"
#include "portal/fake_portal.h"
#include "support/temp_dir.h"
#include "support/text_files.h"

namespace {

constexpr int kPortalDelayMs = 20;

using QVTest::ReadFile;
using QVTest::ReplaceAll;

// The machine's IP configuration, with every name lookup answered at once by a documentation
// address instead of the system resolver.
class LocalAnswers final : public QV::IPConfig::Provider {
public:
    LocalAnswers() : real_(QV::WifiUtils::Shared(), QV::LinuxIPConfig::Settings::FromEnvironment()) {}
    QVRESULT GetConfigParameters(QV::IPConfig::IPConfigParams& params) override {
        return real_.GetConfigParameters(params);
    }
    QVRESULT SetIP(QV::IPConfig::IPConfigParams& params, int value) override { return real_.SetIP(params, value); }
    QVRESULT DnsResolve(QV::QvString const&, int, QV::QvString& out) override {
        out = "192.0.2.1";
        return 0;
    }

private:
    QV::LinuxIPConfig real_;
};

struct Completion {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    TalErrors result = TalErrorGeneral;

    static void Callback(TalErrors result, void* context) {
        auto* c = static_cast<Completion*>(context);
        std::lock_guard<std::mutex> lock(c->mu);
        c->result = result;
        c->done = true;
        c->cv.notify_all();
    }
    bool Wait(int seconds) {
        std::unique_lock<std::mutex> lock(mu);
        return cv.wait_for(lock, std::chrono::seconds(seconds), [this] { return done; });
    }
};

// The servers, the data folder and the running engine, made once for the whole program.
class Rig {
public:
    static Rig& Get() {
        static Rig rig;
        return rig;
    }

    bool Ok() const { return ok_; }
    std::string const& Error() const { return error_; }
    QVTest::FakeOperator& Operator() { return operator_; }
    QVTest::FakePortal& Portal() { return *operator_.Portal(); }

    // Connect and wait; the completion's result (TalErrorTimedOut when it did not come).
    static TalErrors Run(bool connect) {
        Completion c;
        TalErrors const queued = connect ? TalConnect(static_cast<TalNetworkType>(TalNetworkTamsel), &Completion::Callback, &c)
                                         : TalDisconnect(&Completion::Callback, &c);
        if (queued != TalErrorSuccess) return queued;
        if (!c.Wait(60)) return TalErrorTimedOut;
        return c.result;
    }

    ~Rig() {
        TalUninitialize();
        QV::IPConfig::SetProvider(nullptr);
        operator_.Stop();
        if (char const* keep = std::getenv("SKYLET_BENCH_TRACE")) {
            std::ofstream(keep, std::ios::binary) << ReadFile(path_ + "tamsellog.txt");
        }
    }

    // After a logout the engine still calls itself online until its check has run again; a
    // connect before that would answer at once without logging in. True once it is offline.
    bool WaitOffline() {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::seconds(20), [this] {
            return status_ != TalOnline && status_ != TalTamselOnline;
        });
    }

private:
    Rig() {
        if (!operator_.Start() || !operator_.StartPortal()) {
            error_ = "the fake servers did not start";
            return;
        }
        std::string const demo = SKYLET_DEMO_DIR;
        auto fill = [&](std::string const& file) {
            std::string text = ReadFile(demo + "/" + file);
            text = ReplaceAll(text, "@OPERATOR@", operator_.BaseUrl());
            text = ReplaceAll(text, "@PORTAL@", operator_.PortalUrl());
            text = ReplaceAll(text, "@VERSION@", "3");
            // No directory update falls due during the run: the connects are measured alone.
            return ReplaceAll(text, "<AutoUpdate interval=\"5\"", "<AutoUpdate interval=\"86400\"");
        };
        operator_.SetDirectoryReply(QVTest::FakeOperator::DirectoryReply::NoUpdate);
        dir_.Write("def.xml", fill("directory.xml.in"));
        dir_.Write("talconfig.xml", fill("talconfig.xml.in"));
        dir_.Write("world.txt",
                   "radio on\nliveness-host localhost\n"
                   "ap ssid=\"Tamsel\" bssid=02:54:4d:00:00:01 rssi=-48 security=open delay=10ms\n"
                   // The first change makes the adapter report the networks in range.
                   "at 100ms ap ssid=\"Tamsel\" bssid=02:54:4d:00:00:01 rssi=-47 security=open delay=10ms\n");
        setenv("TAMSEL_WIFI_WORLD", dir_.File("world.txt").c_str(), 1);
        answers_ = std::make_unique<LocalAnswers>();  // after the world is named: it makes the Wi-Fi backend
        QV::IPConfig::SetProvider(answers_.get());
        for (char const* path : {"/generate_204", "/portal", "/login", "/welcome", "/logout"}) {
            Portal().SetDelay(path, kPortalDelayMs);
        }
        path_ = dir_.Path() + "/";
        TalInit const init{path_.c_str(), "1.0.0000", QV::kPlatformInitName, "Tamsel Skylet", "en", "en-US"};
        if (TalInitialize(&init, &OnNetworkChange, nullptr, nullptr, &OnCredentials, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, this) != TalErrorSuccess) {
            error_ = "TalInitialize failed";
            return;
        }
        if (std::getenv("SKYLET_BENCH_TRACE") != nullptr) {
            TalEnableFeature(TalFeatureTracing, true);
        }
        // The adapter reports the networks in range a few seconds after the radio comes on.
        std::unique_lock<std::mutex> lock(mu_);
        if (!cv_.wait_for(lock, std::chrono::seconds(20), [this] { return (type_ & TalNetworkTamsel) != 0; })) {
            error_ = "the operator hotspot was never reported";
            return;
        }
        ok_ = true;
    }

    static void OnNetworkChange(TalNetworkStatus status, TalNetworkType type, bool, void* context) {
        auto* self = static_cast<Rig*>(context);
        std::lock_guard<std::mutex> lock(self->mu_);
        self->status_ = status;
        self->type_ = static_cast<int>(type);
        self->cv_.notify_all();
    }
    static bool OnCredentials(bool, char* user, char* password, void*) {
        std::snprintf(user, 256, "%s", QVTest::FakePortal::kDefaultUser);
        std::snprintf(password, 256, "%s", QVTest::FakePortal::kDefaultPassword);
        return true;
    }

    QVTest::FakeOperator operator_;
    QVTest::TempDir dir_;
    std::unique_ptr<LocalAnswers> answers_;
    std::string path_;
    bool ok_ = false;
    std::string error_;
    std::mutex mu_;
    std::condition_variable cv_;
    TalNetworkStatus status_ = TalNetworkStatusUnknown;  // guarded by mu_
    int type_ = 0;                                      // guarded by mu_
};

size_t Discard(char*, size_t size, size_t count, void*) { return size * count; }

// One request made directly with libcurl, the way the engine's client makes it (HTTP/1.1, no
// redirects followed: each hop was a request of its own).
void Replay(CURL* curl, std::string const& base, QVTest::RecordedRequest const& r) {
    curl_easy_reset(curl);
    std::string const url = base + r.target;
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Discard);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_slist* headers = nullptr;
    if (r.method == "POST") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(r.body.size()));
        curl_easy_setopt(curl, CURLOPT_COPYPOSTFIELDS, r.body.c_str());
        std::string const type = "Content-Type: " + r.Header("Content-Type");
        headers = curl_slist_append(headers, type.c_str());
        curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    }
    curl_easy_perform(curl);
    curl_slist_free_all(headers);
}

double Ms(std::chrono::steady_clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
}

void BM_TimeToOnline(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ok()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    curl_global_init(CURL_GLOBAL_DEFAULT);
    CURL* curl = curl_easy_init();
    double engineMs = 0, directMs = 0, requests = 0;
    for (auto _ : state) {
        rig.Operator().ClearRequests();
        rig.Portal().Server().ClearRequests();
        auto const start = std::chrono::steady_clock::now();
        TalErrors const result = Rig::Run(true);
        auto const engine = std::chrono::steady_clock::now() - start;
        if (result != TalErrorSuccess) {
            state.SkipWithError(("connect failed with TalErrors " + std::to_string(result)).c_str());
            break;
        }
        state.SetIterationTime(std::chrono::duration<double>(engine).count());
        auto const operatorRequests = rig.Operator().Requests();
        auto const portalRequests = rig.Portal().Server().Requests();

        state.PauseTiming();
        Rig::Run(false);
        rig.WaitOffline();
        // The same exchanges without the engine: every request the servers saw during the
        // connect, one after the other.
        auto const directStart = std::chrono::steady_clock::now();
        for (auto const& r : operatorRequests) {
            if (r.path.rfind("/bms/", 0) == 0) Replay(curl, rig.Operator().BaseUrl(), r);  // the connect's own
        }
        for (auto const& r : portalRequests) Replay(curl, rig.Portal().BaseUrl(), r);
        directMs += Ms(std::chrono::steady_clock::now() - directStart);
        rig.Portal().SetLoggedIn(false);
        engineMs += Ms(engine);
        for (auto const& r : operatorRequests) requests += r.path.rfind("/bms/", 0) == 0 ? 1 : 0;
        requests += static_cast<double>(portalRequests.size());
        state.ResumeTiming();
    }
    curl_easy_cleanup(curl);
    double const n = static_cast<double>(state.iterations());
    if (n > 0) {
        state.counters["engine_ms"] = engineMs / n;
        state.counters["libcurl_ms"] = directMs / n;
        state.counters["ratio"] = directMs > 0 ? engineMs / directMs : 0;
        state.counters["requests"] = requests / n;
        state.counters["delay_ms"] = kPortalDelayMs;
    }
}
BENCHMARK(BM_TimeToOnline)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);

size_t HeapInUse() { return mallinfo2().uordblks; }

// Bytes the fake operator keeps of what it was sent (every usage-event batch, twice when accepted).
size_t FakeRecords(QVTest::FakeOperator& server) {
    size_t bytes = 0;
    for (auto const& b : server.AppServices().EventBatches()) bytes += b.size();
    for (auto const& b : server.AppServices().AcceptedEventBatches()) bytes += b.size();
    return bytes;
}

long PeakKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

int Cycles() {
    char const* text = std::getenv("SKYLET_BENCH_CYCLES");
    int const n = text != nullptr ? std::atoi(text) : 0;
    return n > 0 ? n : (tamsel_bench::Quick() ? 50 : 1000);
}

void BM_ConnectDisconnectCycles(benchmark::State& state) {
    Rig& rig = Rig::Get();
    if (!rig.Ok()) {
        state.SkipWithError(rig.Error().c_str());
        return;
    }
    for (char const* path : {"/generate_204", "/portal", "/login", "/welcome", "/logout"}) rig.Portal().SetDelay(path, 0);
    int const cycles = Cycles();
    long first = 0;
    size_t heapFirst = 0, fakeFirst = 0;
    for (auto _ : state) {
        for (int i = 0; i < cycles; ++i) {
            TalErrors const up = Rig::Run(true);
            TalErrors const down = up == TalErrorSuccess ? Rig::Run(false) : TalErrorSuccess;
            if (up != TalErrorSuccess || down != TalErrorSuccess) {
                std::string const what = "cycle " + std::to_string(i + 1) + ": connect gave TalErrors " +
                                         std::to_string(up) + ", logout " + std::to_string(down);
                state.SkipWithError(what.c_str());
                return;
            }
            if (!rig.WaitOffline()) {
                state.SkipWithError("the engine never saw the logout");
                return;
            }
            rig.Operator().ClearRequests();
            rig.Portal().Server().ClearRequests();
            if (i == 0) {
                first = PeakKib();
                heapFirst = HeapInUse();
                fakeFirst = FakeRecords(rig.Operator());
            }
        }
    }
    long const last = PeakKib();
    double const heapGrowth = static_cast<double>(HeapInUse()) - static_cast<double>(heapFirst);
    double const fakeGrowth = static_cast<double>(FakeRecords(rig.Operator()) - fakeFirst);
    state.counters["cycles"] = cycles;
    state.counters["peak_first_kib"] = static_cast<double>(first);
    state.counters["peak_last_kib"] = static_cast<double>(last);
    state.counters["growth_kib"] = static_cast<double>(last - first);
    state.counters["fake_records_kib"] = fakeGrowth / 1024;
    state.counters["engine_heap_growth_kib"] = (heapGrowth - fakeGrowth) / 1024;
    for (char const* path : {"/generate_204", "/portal", "/login", "/welcome", "/logout"}) {
        rig.Portal().SetDelay(path, kPortalDelayMs);
    }
}
BENCHMARK(BM_ConnectDisconnectCycles)->Unit(benchmark::kSecond)->Iterations(1);

}  // namespace
