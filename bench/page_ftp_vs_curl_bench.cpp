// The page and FTP tests beside curl on one lab link (20 ms each way, tbf 20 Mbit/s on the
// server's side), one tool after the other, each run bounded to 30 s.
// - Page: a 5 MB page from the test-server kit, 9 fetches each, the tools taking turns; counters:
//   the medians of connect, find (first byte after the connect), total (ms) and read rate
//   (kbit/s) of each, and the differences,
//   which should stay within 2 ms or 5 % (the larger) for the times, 10 % for the rate, 0 for
//   the size.
// - FTP: pyftpdlib, a 2 MB file down and 2 MB up, passive and active; counters: each tool's
//   rates over the transfer, latency (the two transfers' time) and the differences in percent
//   (within 10 %).
// Curl's rates are taken over its transfer phase (total - start of transfer), as ours are.
// Needs root: without it the run says why and passes.

#include <benchmark/benchmark.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "lab_pair.h"
#include "testlib/audit_log.h"
#include "testlib/ftp_test.h"
#include "testlib/http_page_test.h"
#include "testlib/sockets.h"
#include "testserver/test_server.h"

namespace {

constexpr int kFetches = 9;
constexpr int kPageBytes = 5000000;
constexpr int kFtpBytes = 2000000;

double Median(std::vector<double> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double PercentOff(double ours, double theirs) { return theirs > 0 ? (ours - theirs) * 100.0 / theirs : -1; }

// curl's -w figures (seconds and bytes), one line per run.
std::vector<double> CurlNumbers(BenchLab::LabPair& pair, std::vector<std::string> argv) {
    std::string out;
    argv.insert(argv.begin(), {"timeout", "30", "curl", "-s", "-o", "/dev/null"});
    pair.lab.Run(pair.agent, argv, &out);
    std::istringstream in(out);
    std::vector<double> values;
    double v;
    while (in >> v) values.push_back(v);
    return values;
}

bool SkipUnlessReady(benchmark::State& state, const BenchLab::LabPair& pair) {
    if (pair.Ready()) return false;
    fprintf(stderr, "page_ftp_vs_curl_bench: not run: %s\n", pair.Why().c_str());
    state.SkipWithError(("needs root: " + pair.Why()).c_str());
    for (auto _ : state) {
    }
    return true;
}

void BM_PageTestBesideCurl(benchmark::State& state) {
    BenchLab::LabPair pair(DELAY_LINE_PROGRAM);
    if (SkipUnlessReady(state, pair)) return;
    Trevanta::OpenAuditLog(1 << 20);
    pair.lab.SetRate(pair.peer, "dl0", 20000);
    QVTest::TestServer server;
    bool started = false;
    pair.lab.InNamespace(pair.peer, [&] { started = server.Start(BenchLab::kServerAddress); });
    QVTest::ScriptedResponse page;
    page.body.assign(kPageBytes, 'p');
    server.SetRoute("/page", page);
    double ours[4] = {}, curl[4] = {}, ourBytes = 0, curlBytes = 0;  // connect, find, total, kbit/s
    const std::string url =
        "http://" + std::string(BenchLab::kServerAddress) + ":" + std::to_string(server.Port()) + "/page";
    for (auto _ : state) {
        if (!started) break;
        // One fetch first, unmeasured: the server's first reply of a page is slower than the rest.
        CurlNumbers(pair, {url});
        // The tools take turns fetch by fetch, so a slow stretch of the link or the machine falls
        // on both; each tool's figure is the median of its fetches (ours are whole milliseconds,
        // so one fetch alone is off by up to 1 ms).
        std::vector<double> ourRuns[4], curlRuns[4];
        for (int i = 0; i < kFetches; ++i) {
            Trevanta::HttpPageRecord record;
            record.spec.host = BenchLab::kServerAddress;
            record.spec.port = server.Port();
            record.spec.url = "/page";
            record.spec.count = 1;
            record.spec.interval = 0;
            record.spec.timeout = 30000;
            pair.lab.InNamespace(pair.agent, [&] { Trevanta::DoHTTPTest(&record, nullptr); });
            const Trevanta::HttpFetchResult& s = record.summary;
            if (s.failure == 0) {
                ourRuns[0].push_back(s.connectMs);
                ourRuns[1].push_back(s.findMs);
                ourRuns[2].push_back(s.totalMs);
                ourRuns[3].push_back(s.rateX10 / 10.0);
                ourBytes = s.bytes;
            }
            auto v = CurlNumbers(pair, {"-w", "%{time_connect} %{time_starttransfer} %{time_total} %{size_download}\n",
                                        url});
            if (v.size() < 4) continue;
            curlRuns[0].push_back(v[0] * 1000);
            curlRuns[1].push_back((v[1] - v[0]) * 1000);
            curlRuns[2].push_back(v[2] * 1000);
            curlRuns[3].push_back(v[2] > v[1] ? v[3] * 8 / ((v[2] - v[1]) * 1000) : 0);
            curlBytes = v[3];
        }
        for (int k = 0; k < 4; ++k) {
            ours[k] = Median(ourRuns[k]);
            curl[k] = Median(curlRuns[k]);
        }
    }
    const char* names[4] = {"connect_ms", "find_ms", "total_ms", "kbps"};
    for (int i = 0; i < 4; ++i) {
        state.counters[std::string("ours_") + names[i]] = ours[i];
        state.counters[std::string("curl_") + names[i]] = curl[i];
        state.counters[std::string("diff_") + names[i]] = ours[i] - curl[i];
    }
    state.counters["diff_kbps_pct"] = PercentOff(ours[3], curl[3]);
    state.counters["diff_size_bytes"] = ourBytes - curlBytes;
}
BENCHMARK(BM_PageTestBesideCurl)->Iterations(1)->Unit(benchmark::kSecond);

void BM_FtpTestBesideCurl(benchmark::State& state) {
    BenchLab::LabPair pair(DELAY_LINE_PROGRAM);
    if (SkipUnlessReady(state, pair)) return;
    Trevanta::OpenAuditLog(1 << 20);
    pair.lab.SetRate(pair.peer, "dl0", 20000);
    pair.lab.SetRate(pair.agent, "dl0", 20000);
    char dir[] = "/tmp/tamsel-ftp-bench-XXXXXX";
    if (!mkdtemp(dir)) return;
    chmod(dir, 0755);
    const std::string root = dir;
    std::ofstream(root + "/known.bin") << std::string(kFtpBytes, 'k');
    std::ofstream(root + "/upload.src") << std::string(kFtpBytes, 'u');
    // The login goes to curl in a netrc file, never on its command line.
    std::ofstream(root + "/netrc") << "machine " << BenchLab::kServerAddress << " login bench password bench-secret\n";
    chmod((root + "/netrc").c_str(), 0600);
    std::filesystem::create_directory(root + "/srv");
    std::filesystem::copy_file(root + "/known.bin", root + "/srv/known.bin");
    pid_t server = pair.lab.Spawn(pair.peer, {"/usr/bin/python3", "-c",
                                              "import logging, sys\nfrom pyftpdlib.__main__ import main\n"
                                              "logging.disable(logging.INFO)\nsys.argv[0] = 'pyftpdlib'\nmain()\n",
                                              "-i", BenchLab::kServerAddress, "-p", "21", "-w", "-d", root + "/srv",
                                              "-u", "bench", "-P", "bench-secret"});
    bool ready = false;
    for (int i = 0; i < 200 && !ready; ++i) {
        pair.lab.InNamespace(pair.agent, [&] {
            Trevanta::SOCK* sock = Trevanta::TcpConnect(BenchLab::kServerAddress, 21);
            ready = sock != nullptr;
            Trevanta::CloseSocket(sock);
        });
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (auto _ : state) {
        for (int passive : {1, 0}) {
            Trevanta::FtpTestRecord record;
            record.spec.host = BenchLab::kServerAddress;
            record.spec.user = "bench";
            record.spec.password = "bench-secret";
            record.spec.getFile = "known.bin";
            record.spec.putFile = "ours.bin";
            record.spec.putSize = kFtpBytes / 1000;
            record.spec.mode = passive;
            record.spec.count = 1;
            record.spec.timeout = 30000;
            pair.lab.InNamespace(pair.agent, [&] { Trevanta::DoFTPTest(&record, nullptr); });
            std::vector<std::string> mode = passive ? std::vector<std::string>{} :
                                                      std::vector<std::string>{"-P", BenchLab::kAgentAddress};
            const std::string base = "ftp://" + std::string(BenchLab::kServerAddress) + "/";
            auto down = mode;
            down.insert(down.end(), {"--netrc-file", root + "/netrc", "-w", "%{time_starttransfer} %{time_total} %{size_download}\n",
                                     base + "known.bin"});
            auto up = mode;
            up.insert(up.end(), {"--netrc-file", root + "/netrc", "-T", root + "/upload.src", "-w",
                                 "%{time_starttransfer} %{time_total} %{size_upload}\n", base + "curl.bin"});
            auto d = CurlNumbers(pair, down);
            auto u = CurlNumbers(pair, up);
            double curlRead = d.size() >= 3 && d[1] > d[0] ? d[2] * 8 / ((d[1] - d[0]) * 1000) : 0;
            double curlWrite = u.size() >= 3 && u[1] > u[0] ? u[2] * 8 / ((u[1] - u[0]) * 1000) : 0;
            const std::string tag = passive ? "passive_" : "active_";
            double ourRead = record.summary.readRateX10 / 10.0, ourWrite = record.summary.writeRateX10 / 10.0;
            state.counters[tag + "ours_read_kbps"] = ourRead;
            state.counters[tag + "curl_read_kbps"] = curlRead;
            state.counters[tag + "diff_read_pct"] = PercentOff(ourRead, curlRead);
            state.counters[tag + "ours_write_kbps"] = ourWrite;
            state.counters[tag + "curl_write_kbps"] = curlWrite;
            state.counters[tag + "diff_write_pct"] = PercentOff(ourWrite, curlWrite);
            // Latency is the two transfers' time (the test's own figure), curl's the same phases.
            double curlLatency = d.size() >= 3 && u.size() >= 3 ? ((d[1] - d[0]) + (u[1] - u[0])) * 1000 : 0;
            state.counters[tag + "ours_latency_ms"] = record.summary.latencyMs;
            state.counters[tag + "curl_latency_ms"] = curlLatency;
            state.counters[tag + "diff_latency_pct"] = PercentOff(record.summary.latencyMs, curlLatency);
            state.counters[tag + "ours_failure"] = record.summary.failure;
        }
    }
    if (server > 0) pair.lab.Stop(server);
    std::filesystem::remove_all(root);
}
BENCHMARK(BM_FtpTestBesideCurl)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
