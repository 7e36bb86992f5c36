#pragma once
// The agent's ping test (plugin "ping"): ICMP echo requests to one target at a fixed interval
// for some minutes, replies matched to the run's own requests, and a "ping" report with
// average, minimum and maximum latency, loss and one latency and loss element per probe.
//
// Each run owns its record; the reply handler is given that record, so concurrent runs (and
// the route test, and other programs' pings) neither mix nor touch a freed record. Waits,
// intervals and durations are on the library clock; latencies come from real monotonic
// stamps taken when a request leaves and when its reply is taken off the socket.
//
// A run executes on the calling thread; `stop` (may be null) is read between steps from any
// thread.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testlib/icmp_socket.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/test_definition.h"

namespace Trevanta {

// Controller values are bounded before use.
constexpr int kPingMinIntervalMs = 10;
constexpr int kPingMaxSize = 65503;       // 20 + 12 + size fits an IPv4 datagram
constexpr int kPingMaxProbes = 65536;     // the 16-bit sequence never wraps inside a run
constexpr int kPingErrorNotResolved = 1;  // error codes of the run and of its error event
constexpr int kPingErrorNoSocket = 2;
constexpr int kPingErrorArea = 4096;

struct PingProbe {
    uint32_t sequence = 0;
    int64_t sentUs = 0;
    int64_t receivedUs = 0;
    int type = -1;  // ICMP type of the answer; -1 while none came
    uint32_t source = 0;
    // Round-trip time in whole ms (rounded), for a probe answered by an echo reply.
    uint32_t Ms() const { return static_cast<uint32_t>((receivedUs - sentUs + 500) / 1000); }
};

struct PingTestRecord {
    PingSpec spec;
    int testSpecId = 0;
    int testId = -1;
    int sent = 0;
    int received = 0;
    uint32_t minMs = 0, maxMs = 0, averageMs = 0;
    uint64_t sumMs = 0;
    int lossX10 = 0;
    int lost = 0;
    int error = 0;  // 0, kPingErrorNotResolved, kPingErrorNoSocket
    std::vector<PingProbe> probes;
    std::string sessionId;
};

// The measurement against `target`; fills the record. False when stopped (no report then).
bool DoPingTest(const std::string& target, PingTestRecord* record, const std::atomic<bool>* stop);

// The report body: header, summary, latency and loss details, audit log with the log detail
// (URL-encoded) after it.
ReportBody PingReportBody(const PingTestRecord& record);
std::string FormatPingSummaryReport(const PingTestRecord& record);
std::string FormatPingAvgLatencyReport(const PingTestRecord& record);
std::string FormatPingLossReport(const PingTestRecord& record);
std::string FormatPingLogDetail(const PingTestRecord& record);

// Posts the report to `reportServer` (then the error event when the run failed); the post's
// result (HTTP status or negative), or the error event's.
int SendPingTestResults(const ServerRecord& reportServer, PingTestRecord* record);

// The whole test for a task: nothing unless its ping test is on and no stop is asked; the
// target is the spec's host, or the task's latched test server when the host is empty or
// holds "CLIENT". A stopped run posts nothing. The result of the post, 0 when none.
int DoPingTestSendResults(TestDefinition* task, const std::atomic<bool>* stop);

}  // namespace Trevanta
