#pragma once
// The route test (plugin "route"): ICMP echo requests with rising time-to-live find the hops
// to a target; several probes per hop give each hop's time and loss; the result goes out as a
// "route" report. `TraceRoute` is the one engine; the agent's task runner reaches it through
// `DoRouteTest`, the server-driven mode through `DoRtTest` (route_stream.h).
//
// Replies are matched on the run's identifier and target (ping_test.h explains why), so a
// concurrent ping or route run credits nothing here. Node and ping time-outs and every wait
// are on the library clock; hop times come from real monotonic stamps.
//
// A trace runs on the calling thread; `stopRequest` and the caller's stop flag are read at
// every hop from any thread, `status` and `progress` may be read from any thread.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testlib/server_record.h"
#include "testlib/sockets.h"
#include "testlib/test_definition.h"

namespace Trevanta {

constexpr uint32_t kRouteMagic = 0x9361FA72;
constexpr int kRouteMaxTtl = 255;
constexpr int kRouteFirstHighestTtl = 10;
// 255 hops x this many probes still fit the 16-bit sequence without a wrap.
constexpr int kRouteMaxPingsPerHop = 256;
constexpr int kRouteUnansweredTtl = 999;   // the hop after the last one that answered
constexpr int kRouteTargetTtl = 1000;      // the target itself, never heard from
constexpr int kRouteErrorArea = 3;         // error events: code 3 no socket, 2 anything else
constexpr int kRouteErrorNoSocket = -6;
constexpr int kRouteErrorNotResolved = -12;
constexpr int kRouteErrorTtl = -17;

enum class RouteReportMode { kPostOnce, kReportWithRetries };

struct RouteProbe {
    uint32_t source = 0;  // network order
    int64_t sentMs = 0;   // library clock
    int64_t sentUs = 0;   // real monotonic
    int64_t receivedUs = 0;
    uint16_t sequence = 0;
    int type = -1;  // ICMP type of the answer; -1 while none came
    int Ms() const { return static_cast<int>((receivedUs - sentUs + 500) / 1000); }
};

struct RouteHop {
    std::vector<RouteProbe> slots;
    int sent = 0;
    int received = 0;
    int ttl = 0;  // kRouteUnansweredTtl and kRouteTargetTtl mark the synthetic hops
    int64_t lastSentMs = 0;
    bool finished = false;     // the node time-out passed after its last probe
    bool unreachable = false;  // a destination-unreachable came
    bool end = false;          // an echo reply came
    bool whoisRequested = false;
    uint32_t address = 0;  // network order; the first replying source
    std::string name, owner, location;
};

// The server-driven mode's lookups of hop names, owners and locations at the test server.
struct RouteWhois {
    std::optional<ServerRecord> server;  // none: no lookups
    SOCK* connection = nullptr;          // kept open across steps
    std::string line;                    // the line being read, at most kRouteWhoisLineBytes
    bool overlong = false;               // the rest of an overlong line is skipped
    int64_t lastActivityMs = 0;          // library clock
    int outstanding = 0;                 // requests without their "EOF" yet
};
constexpr size_t kRouteWhoisLineBytes = 100;

struct RouteTestRecord {
    std::atomic<int> running{0};
    std::atomic<bool> stopRequest{false};
    uint32_t magic = kRouteMagic;
    bool endReached = false, destinationAnswered = false, updatePending = false, locationsPending = false;
    std::string enteredName;
    int pingsPerHop = 7, pingTimeout = 4000, nodeTimeout = 8000, nullHopLimit = 4;
    int64_t timeLimitMs = 0;  // > 0: the trace stops once it ran this long (library clock)
    int testSpecId = -1, testId = -1;
    std::string ticket, sessionId;
    int reportId = 0, secondId = 0;
    int reportResult = 0;  // the last post's HTTP status or negative result; 0 before any
    std::optional<ServerRecord> reportServer;
    std::atomic<int> status{1};
    std::atomic<int> progress{0};
    uint32_t target = 0;  // host order
    std::string targetText;
    uint32_t from = 0;
    std::string fromText;
    int dnsMs = 0;
    int hops = 0, hopRecords = 0, endMs = -1, maxMs = -1, endLossX10 = 0, maxLossX10 = 0;
    bool resultsPresent = false;
    int errorKind = 0;  // 3: target address invalid
    std::atomic<int> lastError{0};
    // Guards the summary results and the address texts, which getters read from other threads
    // while a trace runs; the hop list belongs to the tracing thread.
    mutable std::mutex resultsMutex;
    std::vector<RouteHop> hopList;
    std::vector<std::string> locations;
    RouteWhois whois;
    double location[5] = {};  // set through the API; no report carries them
    bool locationSet = false;
};

// Hop helpers. Times in ms, -1 without replies; loss in tenths of a percent.
RouteHop NewRouteHop(int firstSequence, int count, int timeToLive);
RouteHop* GetRouteHop(RouteTestRecord* record, int index);
RouteHop* GetRouteHopFromIpStr(RouteTestRecord* record, const char* text);
int GetHopTime(const RouteHop& hop);
int GetMinHopTime(const RouteHop& hop);
int GetMaxHopTime(const RouteHop& hop);
int GetHopLossX10(const RouteHop& hop);
void ResetRouteTest(RouteTestRecord* record);

// The trace; `progress` (may be null) receives the stream lines of the server-driven mode.
// 0 when it finished (and was reported as `mode` asks), also when stopped (no report then);
// -1 when it failed (lastError and errorKind say why, status 8).
int TraceRoute(RouteTestRecord* record, SOCK* progress, RouteReportMode mode,
               const std::atomic<bool>* stop = nullptr);

// The report: header, summary, details (only with hops), the audit log.
std::string FormatRouteSummaryReport(const RouteTestRecord& record);
std::string FormatRouteDetailReport(const RouteTestRecord& record);
int POSTRouteTestResults(RouteTestRecord* record, const ServerRecord& server);
// Posts up to 4 times while the result is negative.
int RouteTestSendResults(RouteTestRecord* record);

// The agent's test for a task: each target of the list in turn ("CLIENT" without one). The
// last report's result (HTTP status or negative), the error event's after a failed trace, 0
// when nothing was posted.
int DoRouteTest(TestDefinition* task, const std::atomic<bool>* stop);
int DoRouteTestSendResults(const std::string& target, TestDefinition* task, const std::atomic<bool>* stop);

// Stream lines: "key=value\r\n", cut to 49 characters.
int SendKeyStrVal(SOCK* connection, const char* key, const char* text);
int SendKeyVal(SOCK* connection, const char* key, int value);

}  // namespace Trevanta
