// The agent web server over loopback keep-alive, fetched with libcurl (one connection reused):
//
//   BM_CachedFile   a 499999-byte cached file from the agent web server, and in the same run the
//                   same bytes from a cpp-httplib server (the test kit's server library); counters
//                   agent_us and httplib_us per request and ratio = agent_us / httplib_us (goal:
//                   at most 2).
//   BM_StatusPage   the management status page (no password set), per request.

#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <httplib.h>

#include <chrono>
#include <string>
#include <thread>

#include "bench_options.h"
#include "support/temp_dir.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/file_node.h"
#include "testlib/web_pages.h"
#include "testlib/web_server.h"

namespace {

using Clock = std::chrono::steady_clock;

// Times whole GET requests as a client sees them. Each benchmark sets up its handlers, starts a
// server on loopback, builds the URL from the port it was given and calls Client::Get in the timed
// loop; Get counts body bytes through Discard and gives 0 for a failed request. The cached-file
// run keeps both servers up and alternates between them, so a busy machine weighs on both sums
// alike. Handlers are set apart from the server object and cleared once it has stopped.
size_t Discard(char*, size_t size, size_t count, void* context) {
    *static_cast<size_t*>(context) += size * count;
    // libcurl takes any other count as a write error and aborts the transfer.
    return size * count;
}

// One libcurl handle: the connection is kept between requests.
class Client {
public:
    Client() {
        curl_ = curl_easy_init();
        // libcurl keeps only the pointer to this list, so it must live as long as requests are
        // made; the destructor frees it.
        headers_ = curl_slist_append(nullptr, "Connection: keep-alive");
        curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, headers_);
        curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, Discard);
        // The handle stores this member's address, so a Client must stay where it was built.
        curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &received_);
        // Bypasses any proxy named in the environment, which would otherwise sit between the
        // client and loopback.
        curl_easy_setopt(curl_, CURLOPT_NOPROXY, "*");
        curl_easy_setopt(curl_, CURLOPT_COOKIEFILE, "");
    }
    ~Client() {
        curl_slist_free_all(headers_);
        curl_easy_cleanup(curl_);
    }
    // The bytes of the body; 0 on failure.
    size_t Get(const std::string& url) {
        // Discard only adds, so without this the previous body would be counted again.
        received_ = 0;
        curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
        long status = 0;
        if (curl_easy_perform(curl_) != CURLE_OK) return 0;
        curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &status);
        // A 200 with an empty body also gives 0, so callers cannot tell it from a failure.
        return status == 200 ? received_ : 0;
    }

private:
    CURL* curl_;
    curl_slist* headers_;
    size_t received_ = 0;
};

constexpr uint32_t kFileSize = 499999;

std::string FileBytes() {
    std::string data(kFileSize, '\0');
    // The alphabet repeats: index 26 is 'a' again, and the last index, 499998, gives 's' (499998 %
    // 26 = 18).
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>('a' + i % 26);
    return data;
}

void BM_CachedFile(benchmark::State& state) {
    Trevanta::OpenAuditLog(0);
    Trevanta::FileNodeList list;
    Trevanta::FileNodeRef node = Trevanta::FileNodeCreate(&list, "speed.jar", kFileSize);
    std::string const data = FileBytes();
    Trevanta::FileNodeWrite(node.get(), data.data(), kFileSize);
    Trevanta::WebHandlers handlers;
    // The path is ignored: every GET gets the node, which the lambda keeps referenced by its own
    // copy.
    handlers.get = [node](const std::string&, Trevanta::WebSession& s) {
        Trevanta::HttpSendFileNode(s, node);
        return true;
    };
    Trevanta::SetWebHandlers(handlers);
    Trevanta::WebServer* server = Trevanta::StartWebServer(0, nullptr);
    if (!server || !Trevanta::WaitForWebServerActive(server, 10000)) {
        state.SkipWithError("the agent web server did not start");
        return;
    }
    std::string const agentUrl = "http://127.0.0.1:" + std::to_string(Trevanta::WebServerPort(server)) + "/velora/speed.jar";

    httplib::Server other;
    other.Get("/velora/speed.jar", [&data](const httplib::Request&, httplib::Response& r) {
        r.set_content(data, "application/java-archive");
    });
    int const otherPort = other.bind_to_any_port("127.0.0.1");
    // listen_after_bind blocks until stop(), hence the thread; the port is already known from the
    // bind.
    std::thread otherThread([&other] { other.listen_after_bind(); });
    while (!other.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::string const otherUrl = "http://127.0.0.1:" + std::to_string(otherPort) + "/velora/speed.jar";

    Client agentClient, otherClient;
    double agentSeconds = 0, otherSeconds = 0;
    // The library's own time per iteration covers both fetches; only the counters separate them.
    for (auto _ : state) {
        auto const t0 = Clock::now();
        if (agentClient.Get(agentUrl) != kFileSize) state.SkipWithError("agent reply");
        auto const t1 = Clock::now();
        if (otherClient.Get(otherUrl) != kFileSize) state.SkipWithError("httplib reply");
        auto const t2 = Clock::now();
        agentSeconds += std::chrono::duration<double>(t1 - t0).count();
        otherSeconds += std::chrono::duration<double>(t2 - t1).count();
    }
    double const n = static_cast<double>(state.iterations());
    // Seconds summed over n requests become microseconds each: 0.05 s over 1000 gives 50.
    state.counters["agent_us"] = agentSeconds / n * 1e6;
    state.counters["httplib_us"] = otherSeconds / n * 1e6;
    state.counters["ratio"] = otherSeconds > 0 ? agentSeconds / otherSeconds : 0;
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kFileSize);
    other.stop();
    // Returns only because stop() ended the listener; destroying a thread still joinable would
    // terminate the program.
    otherThread.join();
    Trevanta::StopWebServer(server);
    Trevanta::SetWebHandlers({});
}
BENCHMARK(BM_CachedFile)->Unit(benchmark::kMicrosecond);

void BM_StatusPage(benchmark::State& state) {
    QVTest::TempDir dir;
    Trevanta::OpenAuditLog(0);
    Trevanta::SetDataDirectory(dir.Path().c_str());
    Trevanta::InstallWebPages();
    Trevanta::WebServer* server = Trevanta::StartWebServer(0, nullptr);
    if (!server || !Trevanta::WaitForWebServerActive(server, 10000)) {
        state.SkipWithError("the agent web server did not start");
        return;
    }
    std::string const url = "http://127.0.0.1:" + std::to_string(Trevanta::WebServerPort(server)) + "/velora/admin";
    Client client;
    for (auto _ : state) {
        // The page's length is not fixed here, so any non-empty 200 reply passes.
        if (client.Get(url) == 0) state.SkipWithError("status page");
    }
    Trevanta::StopWebServer(server);
    Trevanta::SetWebHandlers({});
}
BENCHMARK(BM_StatusPage)->Unit(benchmark::kMicrosecond);

}  // namespace
