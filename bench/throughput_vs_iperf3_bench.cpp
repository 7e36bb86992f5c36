// The throughput tests beside iperf3 on one lab line: agent - router - target, the router's egress
// shaped by tbf at 10, 50 and 200 Mbit/s each way. Each pair runs the same duration, flows and
// socket buffers: a 4-session download against `iperf3 -R -P 4`, a 1-session upload against
// `iperf3`; the UDP capacity each way against the received rate of `iperf3 -u [-R] -w 2M -l <size>
// -b 1.5 x link`, with `iperf3 -u` at our capacity losing less than our significant-loss
// threshold; on the unshaped link dropping 2 % at random, our stream's loss against iperf3's at
// the same rate. The TCP capacity runs each way, with its default settings and the servers' default
// data limit, on a line of its own (20 Mbit/s over a 15 ms delay line losing 1 % and losing
// nothing, each also behind a router whose veth carries the download, the lossy one again over
// 60 ms; 1 Gbit/s over a bare veth pair; tbf on both ends), five runs each way, against
// `iperf3 [-R] -P s` with the session count s of our best round; no round of any phase may read
// more than 1 % above the link's payload rate, and no run's capacity above it.
// One line per pair ("download 50 Mbit/s: ours 47.6, iperf3 47.9, ratio 0.994"); a ratio outside
// 0.95..1.05 (or a loss more than 0.5 points from iperf3's) is a miss and ends the program with
// status 1. `--quick`: the 50 Mbit/s download pair only.
// Needs root (namespaces, tc) and iperf3: without them the run says why and passes.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "bench_options.h"
#include "support/net_lab.h"
#include "support/temp_dir.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/handle_registry.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/tcp_speed_test.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_server.h"
#include "testlib/udp_capacity_test.h"

namespace {

constexpr int kSeconds = 4;
constexpr int kSocketBuffer = 65535;  // the speed test's default; iperf3 gets the same
constexpr int kIperfPort = 5201;

constexpr int kCapPacket = 1400;             // UDP payload bytes, ours and iperf3's
constexpr int kCapSignificantLossX100 = 500;  // the capacity test's default threshold
constexpr double kLinkLoss = 0.02;
// The loss pairs' streams: long enough that two samples of a 2 % random loss differ by less than
// half a point (their spread is about 0.15 points at 20 Mbit/s).
constexpr int kLossSeconds = 10;

enum class Kind { Download, Upload, UdpDown, UdpUp };

struct Pair {
    bool download;
    int mbit;
    Kind kind = download ? Kind::Download : Kind::Upload;
};

const char* KindName(Kind k) {
    switch (k) {
        case Kind::Download: return "download";
        case Kind::Upload: return "upload";
        case Kind::UdpDown: return "udp capacity down";
        case Kind::UdpUp: return "udp capacity up";
    }
    return "?";
}

// A number after `key` in the `"end"` part of an iperf3 JSON report; -1 when absent.
double IperfEndFigure(const std::string& json, const std::string& section, const std::string& key) {
    size_t end = json.find("\"end\"");
    if (end == std::string::npos) return -1;
    size_t at = json.find("\"" + section + "\"", end);
    if (at == std::string::npos) return -1;
    std::smatch m;
    const std::string rest = json.substr(at);
    if (!std::regex_search(rest, m, std::regex("\"" + key + "\":\\s*([0-9.eE+-]+)"))) return -1;
    return std::stod(m[1]);
}

// The received rate of an iperf3 JSON report, Mbit/s; -1 when absent.
double IperfReceivedMbit(const std::string& json) {
    const size_t sum = json.find("\"sum_received\"");
    if (sum == std::string::npos) return -1;
    std::smatch m;
    const std::string rest = json.substr(sum);
    if (!std::regex_search(rest, m, std::regex("\"bits_per_second\":\\s*([0-9.eE+]+)"))) return -1;
    return std::stod(m[1]) / 1e6;
}

// The target's side of a line: the fake controller, both TCP speed listeners, the UDP capacity
// listener (its limits above the fastest link: the link, not the server, bounds the capacity)
// and `iperf3 -s`, all inside the target's namespace.
class TargetServers {
public:
    // `dataLimit` 0: the TCP speed servers keep their default data limit.
    explicit TargetServers(QVTest::NetLab& lab, uint64_t dataLimit = 4000000000ULL) : lab_(lab), dataLimit_(dataLimit) {}
    bool Start(int ns, const std::string& address, const std::string& agentAddress, std::string* why) {
        using namespace Trevanta;
        bool started = false;
        lab_.InNamespace(ns, [&] {
            started = fake_.Start(address) && TcpSpeedServerStart(kSpeedServerDownload, &down_, 0, 0) == kTestOk &&
                      TcpSpeedServerStart(kSpeedServerUpload, &up_, 0, 0) == kTestOk &&
                      UdpCapServerStart(&cap_, 0, 0) == kTestOk;
        });
        if (!started) {
            *why = "servers did not start";
            return false;
        }
        int down = 0, up = 0, cap = 0;
        TcpSpeedServerGetPort(down_, &down);
        TcpSpeedServerGetPort(up_, &up);
        UdpCapServerGetPort(cap_, &cap);
        SetTcpSpeedServerDownloadBytes(dataLimit_);
        UdpCapSetLimits(100000, 2000000000u, 100000000u);
        fake_.SetVls("vls.version=8.0\nvls.clientip=" + agentAddress + "\nvls.plugins=speed,capacity\nvls.download.port=" +
                     std::to_string(down) + "\nvls.upload.port=" + std::to_string(up) + "\ncapacity.port=" +
                     std::to_string(cap) + "\n" +
                     (dataLimit_ ? "vls.xfer=" + std::to_string(dataLimit_) + "\n" : std::string()));
        fake_.SetAcmCaps("");
        iperf_ = lab_.Spawn(ns, {"iperf3", "-s", "-p", std::to_string(kIperfPort), "--logfile", "/dev/null"});
        usleep(300000);
        if (iperf_ < 0) {
            *why = "iperf3 did not start";
            return false;
        }
        return true;
    }
    ~TargetServers() { Stop(); }
    // Stops what runs (again: nothing).
    void Stop() {
        if (iperf_ > 0) lab_.Stop(iperf_);
        if (down_) Trevanta::TcpSpeedServerStop(down_);
        if (up_) Trevanta::TcpSpeedServerStop(up_);
        if (cap_) Trevanta::UdpCapServerStop(cap_);
        iperf_ = -1;
        down_ = up_ = cap_ = nullptr;
        Trevanta::UdpCapSetLimits(0, 0, 0);
        Trevanta::SetTcpSpeedServerDownloadBytes(0);
        Trevanta::WaitForLibraryThreads(10000);
    }
    std::string HostAndPort() const { return fake_.HostAndPort(); }

private:
    QVTest::NetLab& lab_;
    const uint64_t dataLimit_;
    QVTest::FakeTestController fake_;
    Trevanta::TestHandle down_ = nullptr, up_ = nullptr, cap_ = nullptr;
    pid_t iperf_ = -1;
};

class Line {
public:
    bool Build(std::string* why) {
        if (!QVTest::BuildLine(lab_, 1, &line_)) {
            *why = lab_.Error();
            return false;
        }
        return servers_.Start(line_.target, line_.targetAddress, line_.agentAddress, why);
    }
    // The router's egress towards the receiving side.
    bool Shape(const Pair& p) {
        const bool down = p.kind == Kind::Download || p.kind == Kind::UdpDown;
        return lab_.SetRate(line_.routers[0], down ? "left" : "right", p.mbit * 1000) &&
               lab_.SetRate(line_.routers[0], down ? "right" : "left", 1000000);
    }
    // Both ways at 1 Gbit/s (no shaping to speak of), dropping `p` of the UDP data at random.
    bool Lossy(double p) {
        return lab_.SetRate(line_.routers[0], "left", 1000000) && lab_.SetRate(line_.routers[0], "right", 1000000) &&
               lab_.DropRandom(line_.routers[0], "FORWARD", p,
                               {"-p", "udp", "-m", "length", "--length", std::to_string(kCapPacket + 28)});
    }
    bool Clean() { return lab_.FlushRules(line_.routers[0]); }
    // Runs `fn` in the agent's namespace, the library's endpoint there for its length.
    void InAgent(const std::function<void()>& fn) {
        lab_.InNamespace(line_.agent, [&] {
            Trevanta::ClearServerCache();
            Trevanta::SetLocalEndpoint(line_.agentAddress.c_str());
            fn();
            Trevanta::SetLocalEndpoint(nullptr);
        });
    }
    // A whole UDP capacity test started below the link rate: the capacity in Mbit/s.
    double OurCapacity(const Pair& p) {
        double mbit = -1;
        InAgent([&] {
            using namespace Trevanta;
            TestHandle h = nullptr;
            const int direction = p.kind == Kind::UdpDown ? kCapDirectionDownstream : kCapDirectionUpstream;
            if (UDPCapacityTestInit(direction, &h, servers_.HostAndPort().c_str(), kCapPacket, p.mbit * 800, 0, 0, 0) ==
                kTestOk) {
                UDPCapacityTestSetLossConfirmation(h, 2, 500, kCapSignificantLossX100, 0);
                UDPCapacityTestSetFinalTestMs(h, kSeconds * 1000);
                UDPCapacityTestStart(h, true);
                int kbps = -1;
                if (UDPCapacityTestGetLastResult(h, &kbps, nullptr, nullptr, nullptr) == kTestOk) mbit = kbps / 1000.0;
                UDPCapacityTestDelete(h);
            }
        });
        return mbit;
    }
    // One stream of ours at `mbit` for `seconds`: its loss in percent.
    double OurLoss(const Pair& p, double mbit, int seconds) {
        double loss = -1;
        InAgent([&] {
            using namespace Trevanta;
            TestHandle h = nullptr;
            const int direction = p.kind == Kind::UdpDown ? kCapDirectionDownstream : kCapDirectionUpstream;
            if (UDPCapacityTestInit(direction, &h, servers_.HostAndPort().c_str(), kCapPacket, 1000, 0, 0, 0) == kTestOk) {
                auto t = FindHandleOf<UdpCapacityTest>(h, kUdpCapacityMagic);
                if (t && UDPCapTestConnect(t.get()) == kTestOk) {
                    CapStreamOutcome o =
                        CapTestRequestStream(t.get(), static_cast<int64_t>(mbit * 125000), seconds * 1000, true);
                    if (o.valid) loss = o.lossX100 / 100.0;
                }
                UDPCapacityTestDelete(h);
            }
        });
        return loss;
    }
    // `iperf3 -u` at `mbit` for `seconds`: the received rate (Mbit/s) and the loss (percent).
    void IperfUdp(const Pair& p, double mbit, double* received, double* lossPercent, int seconds = kSeconds) {
        std::vector<std::string> argv{"iperf3", "-c", line_.targetAddress, "-p", std::to_string(kIperfPort), "-u",
                                      "-t", std::to_string(seconds), "-w", "2M", "-l", std::to_string(kCapPacket),
                                      "-b", std::to_string(static_cast<long long>(mbit * 1e6)), "-J"};
        if (p.kind == Kind::UdpDown) argv.push_back("-R");
        std::string out;
        lab_.Run(line_.agent, argv, &out);
        // The receiving side's figures, whichever end that is.
        const double bps = IperfEndFigure(out, "sum_received", "bits_per_second");
        *lossPercent = IperfEndFigure(out, "sum_received", "lost_percent");
        *received = bps < 0 ? -1 : bps / 1e6;
    }
    double Ours(const Pair& p) {
        double mbit = -1;
        InAgent([&] {
            using namespace Trevanta;
            TestHandle h = nullptr;
            const std::string server = servers_.HostAndPort();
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
    TargetServers servers_{lab_};
};

// A TCP capacity case: the link's rate each way, its round trip (0: a bare veth pair, well under
// 1 ms; else a delay line of half of it each way) and its random loss on the delay line. With
// `router`, a router stands between the agent and the delay line, joined to the agent by a veth
// pair: it shapes its two egresses, so what comes down crosses an Ethernet hop at the link's rate
// and what goes up is shaped on the delay line's bare IP.
struct CapCase {
    const char* name;  // for TAMSEL_CAPACITY_LINES
    int mbit;
    int rttMs;
    double loss;
    bool router = false;
};

// Whether TAMSEL_CAPACITY_LINES (names, comma-separated) and TAMSEL_CAPACITY_MBIT (a rate) let
// the case run; unset, every case runs.
bool CaseSelected(const CapCase& c) {
    const char* only = getenv("TAMSEL_CAPACITY_MBIT");
    if (only && atoi(only) > 0 && atoi(only) != c.mbit) return false;
    const char* lines = getenv("TAMSEL_CAPACITY_LINES");
    if (!lines || !*lines) return true;
    const std::string list = std::string(",") + lines + ",";
    return list.find(std::string(",") + c.name + ",") != std::string::npos;
}

// Whether TAMSEL_CAPACITY_DIRECTION ("down" or "up") lets `direction` run; unset, both run.
bool WaySelected(int direction) {
    const char* way = getenv("TAMSEL_CAPACITY_DIRECTION");
    return !way || !*way || std::string(way) == (direction == Trevanta::kTcpCapDownload ? "down" : "up");
}

// The delay each way of a case's delay line, ms: half its round trip, or TAMSEL_CAPACITY_DELAY_MS.
double DelayEachWayMs(const CapCase& c) {
    const char* delay = getenv("TAMSEL_CAPACITY_DELAY_MS");
    return delay && atof(delay) > 0 ? atof(delay) : c.rttMs / 2.0;
}

// The token bucket of a capacity line's shapers, bytes (TAMSEL_CAPACITY_BURST sets another). A
// bucket that filled while the link idled lets its whole content through at once, above the
// rate, so a round that opens on a full bucket really carries that much more than the rate: at
// 20 Mbit/s the lab's usual 16 KB is 0.16 % of a 4 s final, above the grain a final is held to.
// Four full frames keep it at 0.06 %; at 1 Gbit/s the usual bucket is 0.003 %.
int CapacityBurstBytes(const CapCase& c) {
    const char* burst = getenv("TAMSEL_CAPACITY_BURST");
    const int bytes = burst ? atoi(burst) : 0;
    return bytes > 0 ? bytes : c.mbit <= 100 ? 4 * 1514 : 16 * 1024;
}

// The TCP capacity's own line: agent - target, either a bare veth pair or a delay line, tbf at
// the rate on both ends (the data's way and its acknowledgements'), the servers at their
// default data limit.
class CapacityLine {
public:
    bool Build(const CapCase& c, std::string* why) {
        agent_ = lab_.AddNamespace();
        target_ = lab_.AddNamespace();
        if (target_ < 0) {
            *why = lab_.Error();
            return false;
        }
        agentAddress_ = c.router ? kRoutedAgentAddress : kAgentAddress;
        // The delay line's left end: the agent, or the router in front of it.
        const int left = c.router ? lab_.AddNamespace() : agent_;
        if (left < 0) {
            *why = lab_.Error();
            return false;
        }
        if (c.rttMs > 0) {
            char delay[16], loss[16];
            snprintf(delay, sizeof delay, "%g", DelayEachWayMs(c));
            snprintf(loss, sizeof loss, "%g", c.loss);
            delay_ = lab_.StartDelayLine(DELAY_LINE_PROGRAM, left, kAgentAddress, target_, kTargetAddress,
                                         {"--delay-ms", delay, "--loss", loss, "--seed", "7"});
            if (delay_ <= 0) {
                *why = lab_.Error();
                return false;
            }
        } else if (!lab_.Link(agent_, "dl0", std::string(kAgentAddress) + "/30", target_, "dl0",
                              std::string(kTargetAddress) + "/30")) {
            *why = lab_.Error();
            return false;
        }
        bool shaped = false;
        const int burst = CapacityBurstBytes(c);
        if (c.router) {
            // The router's egress towards the agent is the veth, towards the target the delay line.
            shaped = lab_.Link(agent_, "eth0", std::string(kRoutedAgentAddress) + "/30", left, "eth0",
                               std::string(kRouterAddress) + "/30") &&
                     lab_.EnableForwarding(left) &&
                     lab_.AddRoute(agent_, {std::string(kTargetAddress) + "/32", "via", kRouterAddress}) &&
                     lab_.AddRoute(target_, {std::string(kRoutedAgentAddress) + "/32", "dev", "dl0"}) &&
                     lab_.SetRate(left, "eth0", c.mbit * 1000, burst) && lab_.SetRate(left, "dl0", c.mbit * 1000, burst);
        } else {
            shaped = lab_.SetRate(target_, "dl0", c.mbit * 1000, burst) && lab_.SetRate(agent_, "dl0", c.mbit * 1000, burst);
        }
        if (!shaped) {
            *why = lab_.Error();
            return false;
        }
        // A full-sized segment's payload over what it costs in the bucket: the delay line's
        // devices carry bare IP, a veth adds its 14-byte Ethernet header.
        const bool veth = c.rttMs == 0;
        downPayloadMbit_ = c.mbit * 1448.0 / (veth || c.router ? 1514.0 : 1500.0);
        upPayloadMbit_ = c.mbit * 1448.0 / (veth ? 1514.0 : 1500.0);
        return servers_.Start(target_, kTargetAddress, agentAddress_, why);
    }
    ~CapacityLine() {
        servers_.Stop();
        if (delay_ > 0) lab_.Stop(delay_);
    }
    // The most TCP's payload can carry in `direction`, Mbit/s.
    double PayloadMbit(int direction) const {
        return direction == Trevanta::kTcpCapDownload ? downPayloadMbit_ : upPayloadMbit_;
    }
    // A whole capacity run in `direction` with the default settings (its pre-test estimate
    // included): Mbit/s, the session count of its best round and the highest round of any phase.
    double Ours(int direction, int* sessions, double* highestRound) {
        double result = -1;
        *sessions = 0;
        *highestRound = -1;
        lab_.InNamespace(agent_, [&] {
            using namespace Trevanta;
            ClearServerCache();
            SetLocalEndpoint(agentAddress_.c_str());
            OpenAuditLog(1 << 24);
            TestHandle h = nullptr;
            if (TcpCapacityTestInit(direction, &h, servers_.HostAndPort().c_str(), 0, 0, 0, 0, 0, 0, 0, 1, 0, 0) ==
                kTestOk) {
                TcpCapacityTestStart(h, true);
                int kbps = -1, count = 0, best = -1;
                if (TcpCapacityTestGetCapacityKbps(h, &kbps) == kTestOk) result = kbps / 1000.0;
                TcpCapacityTestGetNumResults(h, &count);
                for (int i = 0; i < count; ++i) {
                    int throughput = 0, n = 0;
                    TcpCapacityTestGetThroughputKbps(h, i, &throughput);
                    TcpCapacityTestGetNumSessions(h, i, &n);
                    if (throughput > best) best = throughput, *sessions = n;
                }
                TcpCapacityTestDelete(h);
            }
            const std::string log = AuditLogContent();
            *highestRound = HighestRoundMbit(log);
            // TAMSEL_CAPACITY_LOG: every run's whole log, appended to that file.
            if (const char* path = getenv("TAMSEL_CAPACITY_LOG"); path && *path) {
                if (FILE* f = fopen(path, "a")) {
                    fwrite(log.data(), 1, log.size(), f);
                    fclose(f);
                }
            }
            SetLocalEndpoint(nullptr);
        });
        return result;
    }
    // `iperf3 -P sessions`, reversed for a download: the receiver's Mbit/s.
    double Iperf(int direction, int sessions) {
        std::vector<std::string> argv{"iperf3", "-c", kTargetAddress, "-p", std::to_string(kIperfPort), "-t",
                                      std::to_string(kSeconds), "-P", std::to_string(sessions), "-J"};
        if (direction == Trevanta::kTcpCapDownload) argv.push_back("-R");
        std::string out;
        lab_.Run(agent_, argv, &out);
        return IperfReceivedMbit(out);
    }

private:
    // The highest figure of any round the log shows ("  %d sockets achieved %llukbps."), Mbit/s;
    // every round is printed by phase (the pre-test estimate, the single socket, the final
    // search) as sessions:Mbit/s.
    static double HighestRoundMbit(const std::string& log) {
        static const std::regex round("  (\\d+) sockets achieved (\\d+)kbps\\.");
        static const char* const kPhases[3] = {"pre-test", "single socket", "final"};
        const size_t single = log.find("Determining bandwidth of a single socket");
        const size_t final = log.find("Measuring TCP capacity");
        double highest = -1;
        std::string rounds[3];
        for (std::sregex_iterator it(log.begin(), log.end(), round), end; it != end; ++it) {
            const double mbit = std::stod((*it)[2]) / 1000.0;
            const size_t at = static_cast<size_t>(it->position());
            char figure[32];
            snprintf(figure, sizeof figure, " %s:%.3f", (*it)[1].str().c_str(), mbit);
            rounds[at > final ? 2 : at > single ? 1 : 0] += figure;
            highest = std::max(highest, mbit);
        }
        for (int phase = 0; phase < 3; ++phase) printf("  rounds %s:%s\n", kPhases[phase], rounds[phase].c_str());
        return highest;
    }
    static constexpr const char* kAgentAddress = "198.18.100.1";
    static constexpr const char* kTargetAddress = "198.18.100.2";
    // Behind a router: the agent and the router's veth pair.
    static constexpr const char* kRoutedAgentAddress = "198.18.101.1";
    static constexpr const char* kRouterAddress = "198.18.101.2";
    QVTest::NetLab lab_;
    int agent_ = -1, target_ = -1;
    pid_t delay_ = -1;
    std::string agentAddress_;
    double downPayloadMbit_ = 0, upPayloadMbit_ = 0;
    TargetServers servers_{lab_, 0};
};

// One result line; true when it is within the bounds.
bool Compare(const char* what, int mbit, double ours, double theirs, const char* extra = "") {
    const double ratio = theirs > 0 ? ours / theirs : 0;
    const bool ok = ours > 0 && theirs > 0 && std::fabs(ratio - 1) <= 0.05;
    printf("%s %d Mbit/s: ours %.1f, iperf3 %.1f, ratio %.3f%s%s\n", what, mbit, ours, theirs, ratio, extra,
           ok ? "" : "  <-- MISS");
    fflush(stdout);
    return ok;
}

// The UDP pairs on `line`: capacity each way at each rate, then the loss on the lossy link.
int UdpPairs(Line& line) {
    int misses = 0;
    for (Kind kind : {Kind::UdpDown, Kind::UdpUp}) {
        for (int mbit : {10, 50, 200}) {
            Pair p{kind == Kind::UdpDown, mbit, kind};
            if (!line.Shape(p)) {
                printf("tc failed  <-- MISS\n");
                ++misses;
                continue;
            }
            const double ours = line.OurCapacity(p);
            double theirs = -1, flood = -1, atOurs = -1, atOursLoss = -1;
            line.IperfUdp(p, mbit * 1.5, &theirs, &flood);
            if (ours > 0) line.IperfUdp(p, ours, &atOurs, &atOursLoss);
            // iperf3 sending at our capacity must see less than our significant loss.
            const bool quiet = atOursLoss >= 0 && atOursLoss < kCapSignificantLossX100 / 100.0;
            char extra[96];
            snprintf(extra, sizeof extra, " (iperf3 at ours loses %.2f %%%s)", atOursLoss, quiet ? "" : " <-- MISS");
            misses += !Compare(KindName(kind), mbit, ours, theirs, extra) + !quiet;
        }
    }
    for (Kind kind : {Kind::UdpDown, Kind::UdpUp}) {
        Pair p{kind == Kind::UdpDown, 20, kind};
        if (!line.Lossy(kLinkLoss)) {
            printf("loss rule failed  <-- MISS\n");
            ++misses;
            continue;
        }
        const double ours = line.OurLoss(p, p.mbit, kLossSeconds);
        double received = -1, theirs = -1;
        line.IperfUdp(p, p.mbit, &received, &theirs, kLossSeconds);
        line.Clean();
        const bool ok = ours >= 0 && theirs >= 0 && std::fabs(ours - theirs) <= 0.5;
        misses += !ok;
        printf("%s loss at %d %% link loss, %d Mbit/s: ours %.2f %%, iperf3 %.2f %%, difference %.2f points%s\n",
               KindName(kind), static_cast<int>(kLinkLoss * 100), p.mbit, ours, theirs, std::fabs(ours - theirs),
               ok ? "" : "  <-- MISS");
        fflush(stdout);
    }
    return misses;
}

// Runs of each TCP capacity case each way (the delay lines' round trip: TAMSEL_CAPACITY_DELAY_MS
// sets another delay each way): a round that reads above the link only now and then
// shows in a handful of runs, not in one. TAMSEL_CAPACITY_RUNS sets another count.
int CapacityRuns() {
    const char* runs = getenv("TAMSEL_CAPACITY_RUNS");
    return runs && atoi(runs) > 0 ? atoi(runs) : 5;
}

// The TCP capacity pairs, each way: 20 Mbit/s over 15 ms with 1 % loss and without loss, and
// 1 Gbit/s over a bare veth pair (where one session reaches the default data limit within a
// phase). Beside the pair's ratio, no round of any phase may read more than 1 % above what the
// link's payload carries, and no run's capacity above it (but for a segment at either end).
int TcpCapacityPairs() {
    int misses = 0;
    static const CapCase kCases[] = {
        {"lossy", 20, 15, 0.01},          {"clean", 20, 15, 0},
        {"routed-lossy", 20, 15, 0.01, true}, {"routed-clean", 20, 15, 0, true},
        // A longer round trip: the search reaches four to eight sessions, whose slow starts
        // overshoot together, and a lossy link still repairs their holes when a round opens.
        {"routed-lossy-60", 20, 60, 0.01, true},
        {"gigabit", 1000, 0, 0},
    };
    for (const CapCase& c : kCases) {
        if (!CaseSelected(c)) continue;
        CapacityLine line;
        std::string why;
        if (!line.Build(c, &why)) {
            printf("capacity line: %s  <-- MISS\n", why.c_str());
            ++misses;
            continue;
        }
        for (int direction : {Trevanta::kTcpCapDownload, Trevanta::kTcpCapUpload}) {
            if (!WaySelected(direction)) continue;
            for (int run = 1; run <= CapacityRuns(); ++run) {
                int sessions = 0;
                double highest = -1;
                const double ours = line.Ours(direction, &sessions, &highest);
                const double theirs = sessions > 0 ? line.Iperf(direction, sessions) : -1;
                const bool within = highest > 0 && highest <= line.PayloadMbit(direction) * 1.01;
                // A final is never above the payload's rate by more than the counters' grain: a
                // segment or two at either end of a four-second interval (0.1 %).
                const bool finalWithin = ours > 0 && ours <= line.PayloadMbit(direction) * 1.001;
                char extra[240];
                snprintf(extra, sizeof extra,
                         " (%s, run %d, %d sessions, %g ms, %g %% loss; highest round %.3f, final %.3f of the payload's %.3f%s%s)",
                         c.name, run, sessions, c.rttMs > 0 ? 2 * DelayEachWayMs(c) : 0.0, c.loss * 100, highest, ours, line.PayloadMbit(direction),
                         within ? "" : " <-- ROUND MISS", finalWithin ? "" : " <-- FINAL MISS");
                const char* what = direction == Trevanta::kTcpCapDownload ? "tcp capacity down" : "tcp capacity up";
                misses += !Compare(what, c.mbit, ours, theirs, extra) + !within + !finalWithin;
            }
        }
    }
    return misses;
}

// Says why the lab pairs cannot run, and skips; false when they can.
bool LabMissing(benchmark::State& state, const char* program) {
    std::string why;
    if (QVTest::NetLab::Usable(why) && geteuid() == 0 && access("/usr/bin/iperf3", X_OK) == 0) return false;
    if (why.empty()) why = geteuid() != 0 ? "needs root" : "needs iperf3 (scripts/install-deps.sh installs it)";
    fprintf(stderr, "%s: not run: %s\n", program, why.c_str());
    state.SkipWithError(why.c_str());
    for (auto _ : state) {
    }
    return true;
}

void BM_ThroughputBesideIperf3(benchmark::State& state) {
    if (LabMissing(state, "throughput_vs_iperf3_bench")) return;
    std::string why;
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
            misses += !Compare(KindName(p.kind), p.mbit, ours, theirs);
        }
        if (!tamsel_bench::Quick()) misses += UdpPairs(line);
    }
    state.counters["misses"] = misses;
    if (misses > 0) {
        printf("throughput_vs_iperf3_bench: %d pairs missed\n", misses);
        fflush(stdout);
        std::exit(1);
    }
}
BENCHMARK(BM_ThroughputBesideIperf3)->Iterations(1)->Unit(benchmark::kSecond);

// The TCP capacity pairs (a benchmark of their own: `--benchmark_filter=TcpCapacity` runs only
// them). Not in a quick run.
void BM_TcpCapacityBesideIperf3(benchmark::State& state) {
    if (LabMissing(state, "throughput_vs_iperf3_bench")) return;
    Trevanta::OpenAuditLog(1 << 22);
    QVTest::TempDir data;
    Trevanta::SetDataDirectory(data.Path().c_str());
    int misses = 0;
    for (auto _ : state) {
        if (!tamsel_bench::Quick()) misses += TcpCapacityPairs();
    }
    state.counters["misses"] = misses;
    if (misses > 0) {
        printf("throughput_vs_iperf3_bench: %d tcp capacity pairs missed\n", misses);
        fflush(stdout);
        std::exit(1);
    }
}
BENCHMARK(BM_TcpCapacityBesideIperf3)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
