/*
 * Charges the time between two controller requests to up or down time and reports the totals.
 * UpdateNetworkStatistics() drives it: it checks the shared record, takes the step since the last
 * call, may ask the DNS probe, books the step and then decides whether a post is due. Readers copy
 * the counters under the lock and turn them into figures and text outside it. The record, the
 * latched copy and the probe settings share one non-recursive mutex, so functions that lock it
 * themselves must not be called while it is held.
 */
#include "testlib/network_statistics.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

#include "testlib/agent_config.h"
#include "testlib/agent_interfaces.h"
#include "testlib/audit_log.h"
#include "testlib/authorisation.h"
#include "testlib/controller_record.h"
#include "testlib/dns_query.h"
#include "testlib/ip_text.h"
#include "testlib/management_packets.h"
#include "testlib/report_fields.h"
#include "testlib/report_stream.h"
#include "testlib/run_clock.h"
#include "testlib/test_report.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr uint32_t kNetStatsValidCode = 0x4E535643;  // marks a record that was reset once

// A validCode of 0 marks a record that was not reset yet; the next UpdateNetworkStatistics() then
// logs, resets it and counts a step of 0. lastCall moves on with each update, lastPost only with a
// reset or a post.
struct NetStatsRecord {
    uint32_t validCode = 0;
    NetStatsCounters counters;
    uint32_t lastCall = 0;  // ticks
    uint32_t lastPost = 0;  // ticks
};

struct NetStatsProbe {
    uint32_t resolver = 0;  // network byte order; 0: no probe
    uint16_t port = 53;
    std::string name;
};

std::mutex netStatsMutex;
NetStatsRecord netStats;         // guarded by netStatsMutex
NetStatsCounters netStatsLatched;  // guarded by netStatsMutex
NetStatsProbe netStatsProbe;     // guarded by netStatsMutex

// Clears the counters and restarts both timers; the caller holds the mutex.
// `now`: the clock reading the record starts from.
void ResetNetStatsLocked(NetStatsRecord& r, uint32_t now = GetMsTicks()) {
    // This wipes the code and both timers as well, so they have to be set after it. Starting
    // lastPost here puts the next hourly post a full hour away.
    r = NetStatsRecord();
    r.validCode = kNetStatsValidCode;
    r.counters.valid = true;
    r.lastCall = now;
    r.lastPost = r.lastCall;
}

// Rounds up, so a short outage still shows: 1 ms gives 1, 1000 ms gives 1, 1001 ms gives 2. The
// 64-bit sum keeps the added 999 from wrapping.
int NetStatsSeconds(uint32_t ms) { return static_cast<int>((static_cast<uint64_t>(ms) + 999) / 1000); }

NetStatsFigures NetStatsFiguresOf(const NetStatsCounters& c) {
    NetStatsFigures f;
    if (!c.valid) return f;
    f.downSec = NetStatsSeconds(c.downMs);
    f.upSec = NetStatsSeconds(c.upMs);
    // Cut, not rounded: 5000 ms down of 60000 ms gives 5000000 / 60000 = 83, printed as 8.3. The
    // product needs 64 bits, as it passes 32 bits after about 72 minutes of down time.
    f.downPcX10 = c.totalMs == 0 ? 0 : static_cast<int>(static_cast<uint64_t>(c.downMs) * 1000 / c.totalMs);
    f.http3xxSec = NetStatsSeconds(c.http3xxMs);
    f.http4xxSec = NetStatsSeconds(c.http4xxMs);
    f.http5xxSec = NetStatsSeconds(c.http5xxMs);
    f.httpOtherSec = NetStatsSeconds(c.httpOtherMs);
    return f;
}

std::string FormatNetStatsFigures(const NetStatsFigures& f, const char* prefix) {
    const char* p = prefix ? prefix : "";
    // While invalid every figure is -1, the percentage too (not "0.-1").
    std::string percent = f.downPcX10 < 0 ? std::string("-1") : FormatC("%d.%d", f.downPcX10 / 10, f.downPcX10 % 10);
    return FormatC("&%snetdownsec=%d&%snetupsec=%d&%snetdownpc=", p, f.downSec, p, f.upSec, p) + percent +
           FormatC("&%shttp3xxsec=%d&%shttp4xxsec=%d&%shttp5xxsec=%d&%shttpqxxsec=%d", p, f.http3xxSec, p,
                   f.http4xxSec, p, f.http5xxSec, p, f.httpOtherSec);
}

// Whether the controller is reachable at the network level: one address query through the
// configured resolver. False without a probe configured.
bool NetStatsProbeAnswered() {
    NetStatsProbe probe;
    {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        probe = netStatsProbe;
    }
    if (probe.resolver == 0 || probe.name.empty()) return false;
    DnsQueryOutcome outcome = DnsQuery(probe.name, probe.resolver, probe.port, kNetStatsProbeTimeoutMs, nullptr);
    return outcome.result >= 0;
}

bool NetStatsMonitorOff() {
    AuthorisationView auth = GetAuthorisation();
    return auth.granted ? auth.netMonitorOff : HBRAGetNetMonDisabled() != 0;
}

}  // namespace

void SetNetworkProbe(const char* resolver, const char* name) {
    NetStatsProbe probe;
    std::string text = resolver ? resolver : "";
    size_t colon = text.find(':');
    std::string host = text.substr(0, colon);
    if (colon != std::string::npos) {
        char* end = nullptr;
        long port = strtol(text.c_str() + colon + 1, &end, 10);
        // Trailing characters or a port out of range clear the host, which turns the probe off
        // below. A text that ends in the colon parses as port 0 and is refused the same way.
        if (*end != '\0' || port < 1 || port > 65535) host.clear();
        probe.port = static_cast<uint16_t>(port);
    }
    uint32_t address = host.empty() ? 0 : IpAddr(host.c_str());  // dotted only: never a lookup
    probe.resolver = htonl(address);
    probe.name = name ? name : "";
    if (probe.resolver == 0) probe.name.clear();
    std::lock_guard<std::mutex> lock(netStatsMutex);
    netStatsProbe = probe;
}

void UpdateNetworkStatistics(int status) {
    uint32_t step = 0;
    {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        NetStatsRecord& r = netStats;
        // One reading of the clock: the step ends where the next begins, and a repaired record
        // starts with a step of 0 however long the audit line took to write.
        const uint32_t now = GetMsTicks();
        if (r.validCode != kNetStatsValidCode) {
            AuditLog("Bad NetStatValidCode\n");
            ResetNetStatsLocked(r, now);
        } else if (static_cast<uint64_t>(r.counters.upMs) + r.counters.downMs != r.counters.totalMs) {
            // Each step is added to the total and to exactly one of up and down, so a difference
            // means damaged counters.
            AuditLog("Bad NetStatTotalMs\n");
            ResetNetStatsLocked(r, now);
        }
        step = TicksBetween(r.lastCall, now);
        r.lastCall = now;
    }
    // Asked without the mutex held. While the monitor is off each update empties the record, so
    // counting starts from zero when it comes back on.
    if (NetStatsMonitorOff()) {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        ResetNetStatsLocked(netStats);
        return;
    }
    // No HTTP answer: is it the network or only the controller? The probe runs unlocked and
    // its own time counts into the next step.
    bool probed = status >= -99 && status <= 99;
    // A status of 100 or more proves that an answer came, and one below -99 is already a known
    // network failure, so neither costs a DNS query.
    bool reachable = probed && NetStatsProbeAnswered();
    NetStatsCounters c;
    {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        // Another thread may have reset the record while the probe ran; the step taken above is
        // still booked whole.
        NetStatsCounters& n = netStats.counters;
        if (n.totalMs >= kNetStatsHalveMs) {
            // Halved so that up + down still make the total (halving each alone may lose a
            // millisecond and the next call would then clear everything as inconsistent).
            n.upMs /= 2;
            n.downMs /= 2;
            n.totalMs = n.upMs + n.downMs;
            n.http3xxMs /= 2;
            n.http4xxMs /= 2;
            n.http5xxMs /= 2;
            n.httpOtherMs /= 2;
        }
        // Total and up or down change in the same locked block, which keeps the sum that the next
        // call checks. Status 0 with a silent probe is down time only; 0 with an answering probe
        // is up time and httpOtherMs; 404 is up time and http4xxMs; 200 is up time with no class;
        // -100 is down time and httpOtherMs.
        n.totalMs += step;
        if (probed && !reachable) {
            n.downMs += step;
        } else {
            if (status < -99) {
                n.downMs += step;
            } else {
                n.upMs += step;
            }
            if (status >= 300 && status < 400) {
                n.http3xxMs += step;
            } else if (status >= 400 && status < 500) {
                n.http4xxMs += step;
            } else if (status >= 500 && status < 600) {
                n.http5xxMs += step;
            } else if (status < 200 || status >= 300) {
                n.httpOtherMs += step;
            }
        }
        c = n;
    }
    int qos = c.totalMs < 101 ? 0 : static_cast<int>(std::min<uint64_t>(100, static_cast<uint64_t>(c.upMs) * 100 / c.totalMs));
    AuditLog("Net stats: Up time=%ds, Down time=%ds (Qos=%d%%)\n", static_cast<int>(c.upMs / 1000),
             static_cast<int>(c.downMs / 1000), qos);
    if (status < 200 || status >= 300) return;
    if (c.totalMs >= kNetStatsPeriodMs) {
        // Posted before the reset, because the body is built from the live counters.
        POSTNetworkStats();
        {
            std::lock_guard<std::mutex> lock(netStatsMutex);
            ResetNetStatsLocked(netStats);
        }
        AuditLog("NetStatAccPeriod expired (%d,%d)\n", static_cast<int>(c.totalMs), static_cast<int>(kNetStatsPeriodMs));
        return;
    }
    uint32_t sincePost = 0;
    {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        sincePost = TicksSince(netStats.lastPost);
    }
    if (sincePost >= kNetStatsPostEveryMs) POSTNetworkStats();
}

NetStatsCounters GetNetStatsCounters() {
    std::lock_guard<std::mutex> lock(netStatsMutex);
    NetStatsCounters c = netStats.counters;
    c.valid = netStats.validCode == kNetStatsValidCode;
    return c;
}

NetStatsFigures GetNetStats() { return NetStatsFiguresOf(GetNetStatsCounters()); }

void LatchNetStats() {
    // Taken before the lock below, as GetNetStatsCounters() locks the same mutex and would
    // deadlock under it.
    NetStatsCounters c = GetNetStatsCounters();
    std::lock_guard<std::mutex> lock(netStatsMutex);
    netStatsLatched = c;
}

void ResetNetworkStatistics() {
    std::lock_guard<std::mutex> lock(netStatsMutex);
    ResetNetStatsLocked(netStats);
    // The latched copy is replaced too, so a report made right after shows zeros, not old figures.
    netStatsLatched = netStats.counters;
}

std::string FormatActNetStats(const char* prefix) {
    NetStatsCounters latched;
    {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        latched = netStatsLatched;
    }
    return FormatNetStatsFigures(NetStatsFiguresOf(latched), prefix);
}

// Only builds the body, from the live counters and not the latched ones; POSTNetworkStats() sends
// it.
ReportBody SendActNetworkStats() {
    char firmware[128];
    FormatSWVersion(firmware, sizeof firmware);
    ReportBody body;
    body.sections.push_back(FormatReportHeader("act", "", 0, GetTestId(), nullptr) +
                            FormatNetStatsFigures(GetNetStats(), "act.") +
                            FormatC("&act.runtime=%u&act.freeq=%u&act.version=", GetRunTime(), 0u) +
                            URLEncodeString(firmware));
    return body;
}

int POSTNetworkStats() {
    if (!GetAuthorisation().granted || NetStatsMonitorOff() || GetGroupName().empty()) return 0;
    {
        std::lock_guard<std::mutex> lock(netStatsMutex);
        // Stamped before sending, so a failed post also waits the full hour. The early return
        // above leaves the stamp alone, so a due post is tried again at the next 2xx update.
        netStats.lastPost = GetMsTicks();
    }
    ReportBody body = SendActNetworkStats();
    ReportIds ids;
    return POSTTestResults(GetTargetServer(), "Net Stats", &body, DecodeSpeedTestId, &ids);
}

}  // namespace Trevanta
