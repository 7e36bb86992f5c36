#pragma once
// The agent's DNS test (plugin "dnsns"): one address query for a name to one name server at a
// fixed interval for some minutes, each answer timed, and a "dnsns" report with the failure
// rate, the mean answer time and one latency and failure element per query.
//
// The name server comes from the task (0 when "host=" was absent or did not resolve: the run
// fails with -15 and sends nothing, since Linux would deliver a query to 0.0.0.0 locally).
// Waits and the schedule are on the library clock; answer times are real monotonic times.
//
// A run executes on the calling thread; `stop` (may be null) is read between queries and
// while each query waits.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"

namespace Trevanta {

struct DnsTestRecord {
    DnsSpec spec;          // the name server in host byte order, as decoded
    uint16_t port = 53;    // the name server's port (tests use others)
    int testSpecId = 0;
    int testId = -1;
    std::string sessionId;
    int status = kStatusInitialising;
    int lastError = 0;
    uint32_t planned = 0;
    uint32_t done = 0, answers = 0, failures = 0;
    uint32_t minMs = 0, maxMs = 0, meanMs = 0;
    uint64_t sumMs = 0;
    int checkRttMs = 0;
    int32_t failureTenths = 0;
    bool meanUnknown = false;   // the check failed: the mean is reported as -1
    std::vector<int> latencies; // one per query done: ms, or -1 for a failure
    int reportId = -1, secondId = -1;
};

// The measurement; fills the record. False when stopped or failed (no report then).
bool DoDNSTest(DnsTestRecord* record, const std::atomic<bool>* stop);

// The report body: header, summary, failure and latency details, the name, the audit log.
ReportBody DnsReportBody(const DnsTestRecord& record);
std::string FormatDnsSummaryReport(const DnsTestRecord& record);

// Posts the report of a finished run (its session id set) to `reportServer`: status 6, then 7;
// the report ids go to the record. The post's HTTP status, or 0.
int SendDnsTestResults(const ServerRecord& reportServer, DnsTestRecord* record);

// The whole test for a task: nothing unless its DNS test is on and no stop is asked; the name is
// the task's latched test server name when empty or holding "CLIENT". The post's result (HTTP
// status), the run's last error when it failed, 0 when stopped or off.
int DoDNSTestSendResults(TestDefinition* task, const std::atomic<bool>* stop, DnsTestRecord* out = nullptr);

}  // namespace Trevanta
