// The DNS test beside dig on one lab link (20 ms each way) against dnsmasq in the peer
// namespace: 50 queries each, then 50 each with every 10th query dropped (the rule re-armed
// before each tool; dig's unmeasured first query is the first packet the rule counts, so each
// tool still loses 5 of its 50). Counters: each tool's mean answer time and failures, and the differences
// (ours minus dig's), which should stay within 1 ms for the mean and 0 for the failures.
// Needs root: without it the run says why and passes.

#include <arpa/inet.h>
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <string>
#include <thread>

#include "lab_pair.h"
#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/dns_query.h"
#include "testlib/dns_test.h"

namespace {

constexpr int kQueries = 50;

struct DnsFigures {
    double meanMs = 0;
    int failures = 0;
};

// dig's "Query time" of each answered query, the rest failed. All the queries go to one dig
// run (+tries=1 +time=2 apply to each). dig's query time starts before it sets up its socket
// and hands the query to its network threads; a dig started afresh per query does that while
// its threads are still starting, and on a busy machine its mean came out 47-64 ms on this
// 40 ms link (ours 41-43). In one run the threads are warm and its figures follow the link.
// The first query still carries the start-up, so it is left out and the rest are counted.
DnsFigures DigFigures(BenchLab::LabPair& pair) {
    DnsFigures f;
    std::vector<std::string> argv{"timeout", "150", "dig", std::string("@") + BenchLab::kServerAddress, "+tries=1",
                                  "+time=2"};
    for (int i = 0; i <= kQueries; ++i) argv.push_back("host.lab.test");
    std::string out;
    pair.lab.Run(pair.agent, argv, &out);
    // One block per query: an answer ends with "Query time", a lost query with "timed out".
    static const std::regex kOutcome("Query time: ([0-9]+) msec|timed out");
    double sum = 0;
    int answered = 0, seen = 0;
    for (std::sregex_iterator it(out.begin(), out.end(), kOutcome), end; it != end; ++it) {
        if (seen++ == 0) continue;  // the warm-up query
        if ((*it)[1].matched) {
            sum += std::stod((*it)[1]);
            ++answered;
        } else {
            ++f.failures;
        }
    }
    f.failures += kQueries - std::min(kQueries, seen > 0 ? seen - 1 : 0);
    f.meanMs = answered ? sum / answered : -1;
    return f;
}

DnsFigures OurFigures(BenchLab::LabPair& pair) {
    Trevanta::DnsTestRecord record;
    record.spec.host = ntohl(inet_addr(BenchLab::kServerAddress));
    record.spec.name = "host.lab.test";
    record.spec.duration = 1;
    record.spec.interval = 60000 / kQueries;
    record.spec.timeout = 2000;
    {
        // A minute of schedule in 6 s; answer times stay real.
        QVTest::ScaledClock clock(10);
        QVTest::ScopedClock scoped(clock);
        pair.lab.InNamespace(pair.agent, [&] { Trevanta::DoDNSTest(&record, nullptr); });
    }
    return {record.answers ? double(record.sumMs) / record.answers : -1, static_cast<int>(record.failures)};
}

void BM_DnsTestBesideDig(benchmark::State& state) {
    BenchLab::LabPair pair(DELAY_LINE_PROGRAM);
    if (!pair.Ready()) {
        fprintf(stderr, "dns_vs_dig_bench: not run: %s\n", pair.Why().c_str());
        state.SkipWithError(("needs root: " + pair.Why()).c_str());
        for (auto _ : state) {
        }
        return;
    }
    Trevanta::OpenAuditLog(1 << 20);
    pid_t dnsmasq = pair.lab.Spawn(pair.peer, {"dnsmasq", "--keep-in-foreground", "--conf-file=/dev/null",
                                               "--no-resolv", "--no-hosts", "--pid-file=", "--user=root",
                                               "--bind-interfaces",
                                               std::string("--listen-address=") + BenchLab::kServerAddress,
                                               "--local=/lab.test/", "--host-record=host.lab.test,198.18.50.7",
                                               "--log-facility=/dev/null"});
    bool ready = false;
    for (int i = 0; i < 100 && !ready; ++i) {
        pair.lab.InNamespace(pair.agent, [&] {
            ready = Trevanta::DnsQuery("host.lab.test", inet_addr(BenchLab::kServerAddress), 53, 2000, {}).result >= 0;
        });
        if (!ready) std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    DnsFigures ours, dig, oursLossy, digLossy;
    const std::vector<std::string> queries{"-p", "udp", "--dport", "53"};
    for (auto _ : state) {
        ours = OurFigures(pair);
        dig = DigFigures(pair);
        pair.lab.DropEveryNth(pair.agent, "OUTPUT", 10, queries);
        oursLossy = OurFigures(pair);
        pair.lab.DropEveryNth(pair.agent, "OUTPUT", 10, queries);
        digLossy = DigFigures(pair);
        pair.lab.FlushRules(pair.agent);
    }
    state.counters["ours_mean_ms"] = ours.meanMs;
    state.counters["dig_mean_ms"] = dig.meanMs;
    state.counters["diff_mean_ms"] = ours.meanMs - dig.meanMs;
    state.counters["ours_failures_lossy"] = oursLossy.failures;
    state.counters["diff_failures_lossy"] = oursLossy.failures - digLossy.failures;
    if (dnsmasq > 0) pair.lab.Stop(dnsmasq);
}
BENCHMARK(BM_DnsTestBesideDig)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
