// VoIP calls over the lab's delay line, 40 ms each way, beside what the line recorded: 20 s
// calls at 50 packets a second with jitter 0, ±4 and ±8 ms and loss 0, 1 and 3 %. Each figure
// is printed beside the one expected from the record ("down jitter 2.1 ms, expected 2.0 ms"):
// loss within 0.1 point of the drops; jitter within the larger of 0.3 ms and 10 % of the
// recorded delays' mean deviation (about J/2 for uniform ±J), plus 0.5 ms for whole-ms stamps;
// the score within a tenth of the formula over those; SIP times within 5 ms of two measured
// connect round trips on a clean line (INVITE, BYE). Before each jittered call, `iperf3 -u -b 64k -l 160`
// on a line of its own with the same settings reports its jitter near 2J/3 (RFC 3550's
// estimator), a reference showing the line does what it says.
// `--quick`: one 5 s call (±4 ms, 1 %). A miss ends the program with status 1.
// Needs root (namespaces, TUN devices) and iperf3: without them the run says why and passes.

#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include "bench_options.h"
#include "engine/testlib/voip_link.h"
#include "testlib/audit_log.h"
#include "testlib/test_errors.h"
#include "testlib/agent_config.h"
#include "testlib/voip_results.h"

namespace {

using VoipLinkTest::Expected;
using VoipLinkTest::LineSettings;
using VoipLinkTest::VoipLink;

constexpr int kDelayMs = 40;
constexpr int kRate = 50;
constexpr int kWindow = 100;

struct Tally {
    int misses = 0;
    void Figure(const std::string& what, double got, double expected, double tolerance, const char* unit) {
        bool ok = std::fabs(got - expected) <= tolerance + 1e-9;
        misses += !ok;
        printf("%s %.2f%s, expected %.2f%s%s\n", what.c_str(), got, unit, expected, unit,
               ok ? "" : "  <-- MISS");
    }
};

// iperf3's receiver jitter over a line of its own with the same settings (its packets would
// mix into the call's record), or -1.
double IperfJitter(const LineSettings& settings, int seconds) {
    QVTest::NetLab lab;
    int agent = lab.AddNamespace(), server = lab.AddNamespace();
    if (server < 0 ||
        lab.StartDelayLine(DELAY_LINE_PROGRAM, agent, VoipLinkTest::kAgentAddress, server, VoipLinkTest::kServerAddress,
                           {"--delay-ms", std::to_string(settings.delayMs), "--jitter-ms",
                            std::to_string(settings.jitterMs), "--loss", std::to_string(settings.loss), "--seed",
                            std::to_string(settings.seed)}) < 0)
        return -1;
    pid_t listener =
        lab.Spawn(server, {"iperf3", "-s", "-1", "-B", VoipLinkTest::kServerAddress, "--logfile", "/dev/null"});
    if (listener < 0) return -1;
    std::string out;
    for (int attempt = 0; attempt < 20; ++attempt) {
        usleep(100 * 1000);  // the server binds its port
        if (lab.Run(agent, {"iperf3", "-c", VoipLinkTest::kServerAddress, "-u", "-b", "64k", "-l", "160", "-t",
                            std::to_string(seconds), "--json"},
                    &out) == 0)
            break;
    }
    lab.Wait(listener, 5000);
    std::smatch m;
    // The client's summary carries the receiver's figure.
    if (!std::regex_search(out, m, std::regex("\"jitter_ms\":\\s*([0-9.]+)"))) return -1;
    return std::stod(m[1]);
}

void OneCall(const LineSettings& line, int seconds, Tally* tally) {
    printf("-- %d s call, %d ms each way, jitter ±%d ms, loss %.0f %%\n", seconds, line.delayMs, line.jitterMs,
           line.loss * 100);
    if (line.jitterMs > 0) {
        double iperf = IperfJitter(line, seconds);
        // A reference, not a figure of ours: iperf3's smoothed estimate swings with the
        // machine's load and with losses (a gap doubles a difference).
        printf("iperf3 jitter %.2f ms, expected about %.2f ms (reference)\n", iperf, 2.0 * line.jitterMs / 3);
    }
    VoipLink link;
    std::string why;
    if (!link.Start(DELAY_LINE_PROGRAM, line, &why)) {
        printf("lab: %s  <-- MISS\n", why.c_str());
        ++tally->misses;
        return;
    }
    auto t = link.Call(seconds, kRate, kWindow, 3);
    if (!t || t->status.load() != Trevanta::kStatusComplete) {
        printf("call failed (error %d)  <-- MISS\n", t ? t->lastError.load() : 0);
        ++tally->misses;
        return;
    }
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    double expectedMos = 5;
    struct Side {
        const char* name;
        const Trevanta::VoipDirectionResult& result;
        std::vector<VoipLinkTest::Passage> packets;
    } sides[] = {{"up", t->up, link.Up(t->packets)}, {"down", t->down, link.Down(t->packets)}};
    for (const Side& s : sides) {
        Expected e = VoipLinkTest::FromRecord(s.packets, kWindow);
        if (e.packets != t->packets) {
            printf("%s: %d voice packets in the record, %d sent  <-- MISS\n", s.name, e.packets, t->packets);
            ++tally->misses;
            continue;
        }
        tally->Figure(std::string(s.name) + " loss", s.result.loss / 100.0, e.LossPercent(), 0.1, " %");
        // Times travel in whole ms: a steady 40.3 ms reads as 40 or 41, up to 0.5 ms of deviation
        // the record does not have.
        tally->Figure(std::string(s.name) + " jitter", s.result.meanJitter / 10.0, e.jitterMs,
                      std::max(0.3, 0.1 * e.jitterMs) + 0.5, " ms");
        expectedMos = std::min(expectedMos, Trevanta::getMOSScore(e.jitterMs, e.LossPercent()));
    }
    // Kept in tenths, cut down.
    tally->Figure("MOS", t->mosX10 / 10.0, std::floor(expectedMos * 10 + 1e-9) / 10, 0.1, "");
    // Two of the fastest round trip the call's own connects measured (the line's delay and what a
    // busy machine adds to each packet).
    const double twoRoundTrips = t->rtt.samples ? 2.0 * t->rtt.min : 4.0 * line.delayMs;
    const char* names[] = {"REGISTER", "INVITE", "BYE"};
    int times[] = {t->registerMs, t->inviteMs, t->byeMs};
    for (int i = 0; i < 3; ++i) {
        // A lost segment costs a retransmission: the bound holds on a clean line. REGISTER also
        // waits for the responder's session thread to start: printed, not held to it.
        if (line.jitterMs == 0 && line.loss == 0 && i > 0)
            tally->Figure(names[i], times[i], twoRoundTrips, 5, " ms");
        else
            printf("%s %d ms (two round trips %.0f ms)\n", names[i], times[i], twoRoundTrips);
    }
}

void BM_VoipCallsOverTheLine(benchmark::State& state) {
    std::string why;
    if (!QVTest::NetLab::Usable(why) || access("/usr/bin/iperf3", X_OK) != 0) {
        if (why.empty()) why = "iperf3 is not installed";
        fprintf(stderr, "voip_vs_link_bench: not run: %s\n", why.c_str());
        state.SkipWithError(("needs root and iperf3: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    QVTest::TempDir data;
    Trevanta::OpenAuditLog(1 << 20);
    Trevanta::SetDataDirectory(data.Path().c_str());
    Tally tally;
    for (auto _ : state) {
        if (tamsel_bench::Quick()) {
            OneCall({kDelayMs, 4, 0.01, 1}, 5, &tally);
            continue;
        }
        int seed = 1;
        for (int jitter : {0, 4, 8})
            for (double loss : {0.0, 0.01, 0.03}) OneCall({kDelayMs, jitter, loss, seed++}, 20, &tally);
    }
    state.counters["misses"] = tally.misses;
    if (tally.misses > 0) {
        printf("voip_vs_link_bench: %d figures missed\n", tally.misses);
        fflush(stdout);
        std::exit(1);
    }
}
BENCHMARK(BM_VoipCallsOverTheLine)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
