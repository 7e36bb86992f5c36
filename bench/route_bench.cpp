// The route test beside `traceroute -I -n -q 3` and `mtr -n -r -c 10` on a lab path of two
// routers and a target, the first link through the delay line (20 ms each way), every 10th
// echo request forwarded by the first router dropped (the rule re-armed before each tool; a
// drop on the agent's own output would fail the tools' sends instead of losing the packet), routers' ICMP rate limits off and
// the schedule clock scaled so a minute lasts 10 s. Counters: whether each tool found the same
// hops in the same order, and the largest per-hop difference of our mean from mtr's Avg (it
// should stay within 1 ms). Needs root (namespaces, a TUN device, iptables): without it the run
// says why and passes.

#include <benchmark/benchmark.h>

#include <arpa/inet.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/ip_text.h"
#include "testlib/route_test.h"

namespace {

constexpr const char* kTarget = "198.18.2.2";

struct Hop {
    std::string address;
    double avgMs = -1;
};

// traceroute: " 1  198.18.100.2  40.512 ms  40.4 ms  40.6 ms"; a hop without answers ("* * *")
// keeps its place with an empty address.
std::vector<Hop> TracerouteHops(const std::string& out) {
    std::vector<Hop> hops;
    std::istringstream lines(out);
    std::string line;
    std::regex row(R"(^\s*\d+\s)");
    std::regex address(R"((\d+\.\d+\.\d+\.\d+))");
    while (std::getline(lines, line)) {
        if (!std::regex_search(line, row)) continue;
        std::smatch m;
        hops.push_back({std::regex_search(line, m, address) ? std::string(m[1]) : std::string(), -1});
    }
    return hops;
}

// mtr's report: "  1.|-- 198.18.100.2  10.0%  10  40.6  40.6  40.5  40.7  0.1" (Loss% Snt Last
// Avg Best Wrst StDev).
std::vector<Hop> MtrHops(const std::string& out) {
    std::vector<Hop> hops;
    std::istringstream lines(out);
    std::string line;
    std::regex row(R"(^\s*\d+\.\|--\s+(\S+)\s+[0-9.]+%\s+\d+\s+[0-9.]+\s+([0-9.]+))");
    while (std::getline(lines, line)) {
        std::smatch m;
        if (std::regex_search(line, m, row)) hops.push_back({m[1], std::stod(m[2])});
    }
    return hops;
}

bool BuildPath(QVTest::NetLab& lab, int* agent, int* router, pid_t* line) {
    int a = lab.AddNamespace(), r1 = lab.AddNamespace(), r2 = lab.AddNamespace(), t = lab.AddNamespace();
    if (a < 0 || r1 < 0 || r2 < 0 || t < 0) return false;
    *line = lab.StartDelayLine(DELAY_LINE_PROGRAM, a, "198.18.100.1", r1, "198.18.100.2", {"--delay-ms", "20"});
    *agent = a;
    *router = r1;
    return *line > 0 && lab.Link(r1, "r1b", "198.18.1.1/30", r2, "r2a", "198.18.1.2/30") &&
           lab.Link(r2, "r2b", "198.18.2.1/30", t, "ta", "198.18.2.2/30") && lab.EnableForwarding(r1) &&
           lab.EnableForwarding(r2) && lab.SetIcmpRateLimit(r1, 0) && lab.SetIcmpRateLimit(r2, 0) &&
           lab.AddRoute(a, {"198.18.0.0/15", "via", "198.18.100.2"}) &&
           lab.AddRoute(r1, {"198.18.2.0/24", "via", "198.18.1.2"}) &&
           lab.AddRoute(r2, {"198.18.100.0/24", "via", "198.18.1.1"}) &&
           lab.AddRoute(t, {"198.18.0.0/15", "via", "198.18.2.1"});
}

void BM_RouteTestBesideTracerouteAndMtr(benchmark::State& state) {
    std::string why;
    if (!QVTest::NetLab::Usable(why)) {
        fprintf(stderr, "route_bench: not run: %s\n", why.c_str());
        state.SkipWithError(("needs root: " + why).c_str());
        for (auto _ : state) {
        }
        return;
    }
    Trevanta::OpenAuditLog(1 << 20);
    QVTest::NetLab lab;
    int a = -1, r1 = -1;
    pid_t line = -1;
    if (!BuildPath(lab, &a, &r1, &line)) {
        state.SkipWithError(("lab: " + lab.Error()).c_str());
        for (auto _ : state) {
        }
        return;
    }
    const std::vector<std::string> requests{"-p", "icmp", "--icmp-type", "echo-request"};
    std::vector<Hop> ours, traced, mtr;
    for (auto _ : state) {
        lab.DropEveryNth(r1, "FORWARD", 10, requests);
        Trevanta::RouteTestRecord record;
        record.enteredName = kTarget;
        record.pingsPerHop = 10;
        record.pingTimeout = 4000;
        record.nodeTimeout = 8000;
        record.nullHopLimit = 4;
        {
            QVTest::ScaledClock clock(6);
            QVTest::ScopedClock scoped(clock);
            lab.InNamespace(a, [&] { Trevanta::TraceRoute(&record, nullptr, Trevanta::RouteReportMode::kPostOnce); });
        }
        ours.clear();
        for (int i = 0; i < record.hops; ++i) {
            const Trevanta::RouteHop& hop = record.hopList[static_cast<size_t>(i)];
            double sumUs = 0;
            int answered = 0;
            for (const Trevanta::RouteProbe& p : hop.slots)
                if (p.type != -1) {
                    sumUs += double(p.receivedUs - p.sentUs);
                    ++answered;
                }
            ours.push_back({hop.address ? Trevanta::IpAddrToString(ntohl(hop.address)) : std::string(),
                            answered ? sumUs / answered / 1000.0 : -1});
        }
        lab.DropEveryNth(r1, "FORWARD", 10, requests);
        std::string out;
        lab.Run(a, {"timeout", "30", "traceroute", "-I", "-n", "-q", "3", kTarget}, &out);
        traced = TracerouteHops(out);
        if (getenv("ROUTE_BENCH_SHOW")) fprintf(stderr, "%s\n", out.c_str());
        lab.DropEveryNth(r1, "FORWARD", 10, requests);
        out.clear();
        lab.Run(a, {"timeout", "30", "mtr", "-n", "-r", "-c", "10", kTarget}, &out);
        mtr = MtrHops(out);
        if (getenv("ROUTE_BENCH_SHOW")) {
            fprintf(stderr, "%s\n", out.c_str());
            for (auto& h : ours) fprintf(stderr, "ours %s %.1f\n", h.address.c_str(), h.avgMs);
        }
    }
    auto sameAddresses = [&](const std::vector<Hop>& other) {
        if (other.size() != ours.size()) return 0.0;
        for (size_t i = 0; i < ours.size(); ++i)
            if (other[i].address != ours[i].address) return 0.0;
        return 1.0;
    };
    double worst = ours.empty() || mtr.size() != ours.size() ? -1 : 0;
    for (size_t i = 0; worst >= 0 && i < ours.size(); ++i) worst = std::max(worst, std::fabs(ours[i].avgMs - mtr[i].avgMs));
    state.counters["hops"] = double(ours.size());
    state.counters["same_hops_traceroute"] = sameAddresses(traced);
    state.counters["same_hops_mtr"] = sameAddresses(mtr);
    state.counters["max_hop_diff_ms"] = worst;
    state.counters["end_mean_ms"] = ours.empty() ? -1 : ours.back().avgMs;
    lab.Stop(line);
}
BENCHMARK(BM_RouteTestBesideTracerouteAndMtr)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
