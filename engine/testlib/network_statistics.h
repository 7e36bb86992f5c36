#pragma once
// The agent's network up/down statistics, kept from the outcome of its controller requests:
// each authorisation status adds the time since the previous one to up or down time and to the
// class of the answer (3xx, 4xx, 5xx, other). A request that got no HTTP answer asks a
// reachability probe (one DNS address query) whether the network itself is down; the probe's
// resolver and name are settings with no default, and without them such a status is down time.
// While the controller grants the agent, the figures are posted to it as a "Net Stats" report
// once an hour and when a day has been counted (then they start afresh).
//
// Threads and locks: the record sits under its own mutex; the probe and the post run without
// it, and nothing called while it is held takes another lock of the library but the audit log's.
// Safe from any thread; in the agent the authorisation request (agent thread) updates it and
// the speed runners read the latched copy.

#include <cstdint>
#include <string>

#include "testlib/report_stream.h"

namespace Trevanta {

constexpr uint32_t kNetStatsHalveMs = 1728000001;   // every counter is halved from here
constexpr uint32_t kNetStatsPeriodMs = 86400000;    // a day: post, then start afresh
constexpr uint32_t kNetStatsPostEveryMs = 3600000;  // an hour between posts
constexpr int kNetStatsProbeTimeoutMs = 5000;

// The probe: `resolver` is a dotted IPv4 address with an optional ":port" (53 without), `name`
// the name asked for. Either empty (or a resolver that is not a dotted address) turns the probe
// off. Null is taken as empty.
void SetNetworkProbe(const char* resolver, const char* name);

// One controller request's outcome: its HTTP status, 0 when no answer came (or the controller's
// name did not resolve), -1 for an answer that was not the controller's, below -99 for a
// failure known to be the network's (down time, no probe).
void UpdateNetworkStatistics(int status);

// The figures in seconds (rounded up), the down time in tenths of a percent of the total (0
// for a total of 0); all -1 while the record is not valid (never reset). Any pointer may be null.
struct NetStatsFigures {
    int downSec = -1, upSec = -1, downPcX10 = -1;
    int http3xxSec = -1, http4xxSec = -1, http5xxSec = -1, httpOtherSec = -1;
};
NetStatsFigures GetNetStats();
// The raw counters (ms), for the agent's status and tests.
struct NetStatsCounters {
    bool valid = false;
    uint32_t totalMs = 0, upMs = 0, downMs = 0;
    uint32_t http3xxMs = 0, http4xxMs = 0, http5xxMs = 0, httpOtherMs = 0;
};
NetStatsCounters GetNetStatsCounters();

// Copies the figures for the next report (the quality report takes the latched copy).
void LatchNetStats();
// Clears every counter and starts the step and post timers now; the record becomes valid.
void ResetNetworkStatistics();
// "&<prefix>netdownsec=…&<prefix>netupsec=…&<prefix>netdownpc=…&<prefix>http3xxsec=…
// &<prefix>http4xxsec=…&<prefix>http5xxsec=…&<prefix>httpqxxsec=…" of the latched figures.
std::string FormatActNetStats(const char* prefix);
// The "Net Stats" post's body: the "act" header with no target, the current figures, the run
// time, the free-queue figure (always 0) and the URL-encoded firmware text.
ReportBody SendActNetworkStats();
// Posts the figures to the controller, only while it grants the agent, the monitor is on and
// there is a group name. The HTTP status, 0 when nothing was sent.
int POSTNetworkStats();

}  // namespace Trevanta
