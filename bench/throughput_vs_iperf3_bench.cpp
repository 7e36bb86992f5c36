// The TCP speed test beside iperf3 on one lab line: agent - router - target, the router's egress
// shaped by tbf at 10, 50 and 200 Mbit/s each way. Each pair runs the same duration, flows and
// socket buffers: a 4-session download against `iperf3 -R -P 4`, a 1-session upload against
// `iperf3`. One line per pair ("download 50 Mbit/s: ours 47.6, iperf3 47.9, ratio 0.994"); a
// ratio outside 0.95..1.05 is a miss and ends the program with status 1.
// `--quick`: the 50 Mbit/s download pair only.
// Needs root (namespaces, tc) and iperf3: without them the run says why and passes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>

#include "bench_options.h"
#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"

namespace {

constexpr int kSeconds = 4;
constexpr int kSocketBuffer = 65535;  // the speed test's default; iperf3 gets the same
constexpr int kIperfPort = 5201;

struct Pair {
    bool download;
    int mbit;
};

// The received rate of an iperf3 JSON report, Mbit/s; -1 when absent.
double IperfReceivedMbit(const std::string& json) {
    const size_t sum = json.find("\"sum_received\"");
    if (sum == std::string::npos) return -1;
    std::smatch m;
    const std::string rest = json.substr(sum);
    if (!std::regex_search(rest, m, std::regex("\"bits_per_second\":\\s*([0-9.eE+]+)"))) return -1;
    return std::stod(m[1]) / 1e6;
}

class Line {
public:
    bool Build(std::string* why) {
        if (!QVTest::BuildLine(lab_, 1, &line_)) {
            *why = lab_.Error();
            return false;
        }
        bool started = false;
        lab_.InNamespace(line_.target, [&] {
            started = fake_.Start(line_.targetAddress) &&
                      Trevanta::TcpSpeedServerStart(Trevanta::kSpeedServerDownload, &down_, 0, 0) == Trevanta::kTestOk &&
                      Trevanta::TcpSpeedServerStart(Trevanta::kSpeedServerUpload, &up_, 0, 0) == Trevanta::kTestOk;
        });
        if (!started) {
            *why = "servers did not start";
            return false;
        }
        int down = 0, up = 0;
        Trevanta::TcpSpeedServerGetPort(down_, &down);
        Trevanta::TcpSpeedServerGetPort(up_, &up);
        Trevanta::SetTcpSpeedServerDownloadBytes(4000000000ULL);
        fake_.SetVls("vls.version=8.0\nvls.clientip=" + line_.agentAddress + "\nvls.plugins=speed\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\nvls.xfer=4000000000\n");
        fake_.SetAcmCaps("");
        iperf_ = lab_.Spawn(line_.target, {"iperf3", "-s", "-p", std::to_string(kIperfPort), "--logfile", "/dev/null"});
        usleep(300000);
        if (iperf_ < 0) {
            *why = "iperf3 did not start";
            return false;
        }
        return true;
    }
    ~Line() {
        if (iperf_ > 0) lab_.Stop(iperf_);
        if (down_) Trevanta::TcpSpeedServerStop(down_);
        if (up_) Trevanta::TcpSpeedServerStop(up_);
        Trevanta::WaitForLibraryThreads(10000);
    }
    // The router's egress towards the receiving side.
    bool Shape(const Pair& p) {
        return lab_.SetRate(line_.routers[0], p.download ? "left" : "right", p.mbit * 1000) &&
               lab_.SetRate(line_.routers[0], p.download ? "right" : "left", 1000000);
    }
    double Ours(const Pair& p) {
        double mbit = -1;
        lab_.InNamespace(line_.agent, [&] {
            using namespace Trevanta;
            ClearServerCache();
            SetLocalEndpoint(line_.agentAddress.c_str());
            TestHandle h = nullptr;
            const std::string server = fake_.HostAndPort();
            if (TcpSpeedTestInit(p.download ? kSpeedDownload : kSpeedUpload, &h, server.c_str(), kSeconds * 1000, 0) !=
                kTestOk)
                return;
            TcpSpeedTestSetNumRttTests(h, 0, 0);
            TcpSpeedTestSetBufferSizes(h, kSocketBuffer, kSocketBuffer);
            TcpSpeedTestSetTestType(h, 1, p.download ? 4 : 1);
            TcpSpeedTestStart(h, true);
            int kbps = -1;
            if (TcpSpeedTestGetLastResult(h, &kbps, nullptr) == kTestOk) mbit = kbps / 1000.0;
            TcpSpeedTestDelete(h);
            SetLocalEndpoint(nullptr);
        });
        return mbit;
    }
    double Iperf(const Pair& p) {
        std::vector<std::string> argv{"iperf3", "-c", line_.targetAddress, "-p", std::to_string(kIperfPort), "-t",
                                      std::to_string(kSeconds), "-w", std::to_string(kSocketBuffer), "-J"};
        if (p.download) argv.insert(argv.end(), {"-R", "-P", "4"});
        std::string out;
        lab_.Run(line_.agent, argv, &out);
        return IperfReceivedMbit(out);
    }

private:
    QVTest::NetLab lab_;
    QVTest::LabLine line_;
    QVTest::FakeTestController fake_;
    Trevanta::TestHandle down_ = nullptr, up_ = nullptr;
    pid_t iperf_ = -1;
};

void BM_ThroughputBesideIperf3(benchmark::State& state) {
    std::string why;
    if (!QVTest::NetLab::Usable(why) || geteuid() != 0 || access("/usr/bin/iperf3", X_OK) != 0) {
        if (why.empty()) why = geteuid() != 0 ? "needs root" : "needs iperf3 (scripts/install-deps.sh installs it)";
        fprintf(stderr, "throughput_vs_iperf3_bench: not run: %s\n", why.c_str());
        state.SkipWithError(why.c_str());
        for (auto _ : state) {
        }
        return;
    }
    Trevanta::OpenAuditLog(1 << 22);
    // The library's data files go to a folder of the run's own, not the working directory.
    QVTest::TempDir data;
    Trevanta::SetDataDirectory(data.Path().c_str());
    int misses = 0;
    for (auto _ : state) {
        Line line;
        if (!line.Build(&why)) {
            printf("lab: %s  <-- MISS\n", why.c_str());
            ++misses;
            continue;
        }
        std::vector<Pair> pairs;
        if (tamsel_bench::Quick()) {
            pairs = {{true, 50}};
        } else {
            for (int mbit : {10, 50, 200}) pairs.insert(pairs.end(), {{true, mbit}, {false, mbit}});
        }
        for (const Pair& p : pairs) {
            if (!line.Shape(p)) {
                printf("tc failed  <-- MISS\n");
                ++misses;
                continue;
            }
            const double ours = line.Ours(p);
            const double theirs = line.Iperf(p);
            const double ratio = theirs > 0 ? ours / theirs : 0;
            const bool ok = ours > 0 && theirs > 0 && std::fabs(ratio - 1) <= 0.05;
            misses += !ok;
            printf("%s %d Mbit/s: ours %.1f, iperf3 %.1f, ratio %.3f%s\n", p.download ? "download" : "upload", p.mbit,
                   ours, theirs, ratio, ok ? "" : "  <-- MISS");
            fflush(stdout);
        }
    }
    state.counters["misses"] = misses;
    if (misses > 0) {
        printf("throughput_vs_iperf3_bench: %d pairs missed\n", misses);
        fflush(stdout);
        std::exit(1);
    }
}
BENCHMARK(BM_ThroughputBesideIperf3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
