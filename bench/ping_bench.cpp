// The ping test beside iputils-ping on one lab link: 20 ms each way through the delay line and
// every 10th echo request dropped (the rule re-armed before each tool), the schedule clock
// scaled so a minute lasts 10 s. Counters: each tool's figures and the differences (ours minus
// ping's), which should stay within 1 ms for average, minimum and maximum, and 0 for loss.
// Needs root (namespaces, a TUN device, iptables): without it the run says why and passes.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <regex>
#include <string>

#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/ping_test.h"

namespace {

struct Figures {
    double min = -1, avg = -1, max = -1, loss = -1;
};

Figures IputilsFigures(const std::string& out) {
    Figures f;
    std::smatch m;
    if (std::regex_search(out, m, std::regex("([0-9.]+)% packet loss"))) f.loss = std::stod(m[1]);
    if (std::regex_search(out, m, std::regex("= ([0-9.]+)/([0-9.]+)/([0-9.]+)/"))) {
        f.min = std::stod(m[1]);
        f.avg = std::stod(m[2]);
        f.max = std::stod(m[3]);
    }
    return f;
}

void BM_PingTestBesideIputils(benchmark::State& state) {
    std::string why;
    if (!QVTest::NetLab::Usable(why)) {
        fprintf(stderr, "ping_bench: not run: %s\n", why.c_str());
        state.SkipWithError(("needs root: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    Trevanta::OpenAuditLog(1 << 20);
    QVTest::NetLab lab;
    int a = lab.AddNamespace(), b = lab.AddNamespace();
    pid_t line = a >= 0 && b >= 0 ? lab.StartDelayLine(DELAY_LINE_PROGRAM, a, "198.18.100.1", b, "198.18.100.2",
                                                       {"--delay-ms", "20"})
                                  : -1;
    if (line < 0) {
        state.SkipWithError(("lab: " + lab.Error()).c_str());
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<std::string> requests{"-p", "icmp", "--icmp-type", "echo-request"};
    Figures ours, theirs;
    for (auto _ : state) {
        // Ours: 1 minute of 1200 ms intervals on a clock 6 times fast: 50 probes, 200 ms apart.
        lab.DropEveryNth(a, "OUTPUT", 10, requests);
        Trevanta::PingTestRecord record;
        record.spec.host = "198.18.100.2";
        record.spec.interval = 1200;
        record.spec.duration = 1;
        record.spec.size = 105;
        record.spec.timeout = 6000;
        {
            QVTest::ScaledClock clock(6);
            QVTest::ScopedClock scoped(clock);
            lab.InNamespace(a, [&] { Trevanta::DoPingTest(record.spec.host, &record, nullptr); });
        }
        ours = {double(record.minMs), double(record.averageMs), double(record.maxMs), record.lossX10 / 10.0};
        lab.DropEveryNth(a, "OUTPUT", 10, requests);
        std::string out;
        lab.Run(a, {"timeout", "30", "ping", "-n", "-i", "0.2", "-s", "105", "-c", std::to_string(record.sent),
                    "-W", "1", "198.18.100.2"},
                &out);
        theirs = IputilsFigures(out);
    }
    state.counters["ours_avg_ms"] = ours.avg;
    state.counters["ping_avg_ms"] = theirs.avg;
    state.counters["diff_avg_ms"] = ours.avg - theirs.avg;
    state.counters["diff_min_ms"] = ours.min - theirs.min;
    state.counters["diff_max_ms"] = ours.max - theirs.max;
    state.counters["ours_loss_pct"] = ours.loss;
    state.counters["diff_loss_pct"] = ours.loss - theirs.loss;
    lab.Stop(line);
}
BENCHMARK(BM_PingTestBesideIputils)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
