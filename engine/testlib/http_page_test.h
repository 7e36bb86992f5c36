#pragma once
// The agent's page test (plugin "web"): one page fetched from a web server at a fixed
// interval, each fetch timed by the library's own HTTP client (connect, first byte, last
// byte), and a "web" report with the averages over the good fetches and one element per fetch.
//
// The body streams through the client, so a page of any size can be measured; only its length
// is kept. The schedule waits on the library clock, and so do the fetch times. A run executes
// on the calling thread; `stop` (may be null) is read between fetches.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testlib/http_page_figures.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"

namespace Trevanta {

struct HttpPageRecord {
    WebSpec spec;        // host without a ":port" suffix (that went to spec.port)
    int testSpecId = 0;
    int testId = -1;
    std::string sessionId;
    int status = kStatusInitialising;
    int lastError = 0;
    uint32_t planned = 0;
    std::vector<HttpFetchResult> fetches;  // one per fetch done
    HttpFetchResult summary;
    bool valid = false;
    int reportId = -1, secondId = -1;
};

// Cuts a ":port" suffix of decimal digits off `spec->host` into `spec->port`.
void SplitWebHost(WebSpec* spec);

// The measurement; fills the record. False when stopped or failed (no report then).
bool DoHTTPTest(HttpPageRecord* record, const std::atomic<bool>* stop);

// The report body: header, summary, detail lists, the audit log. The URL path, free text, goes
// out without its leading "/" characters and URL-encoded, after one "/".
ReportBody HttpPageReportBody(const HttpPageRecord& record);

// Posts the report of a finished run to `reportServer`: status 6, then 7; the ids go to the
// record. The post's HTTP status, or 0.
int SendHttpPageResults(const ServerRecord& reportServer, HttpPageRecord* record);

// The whole test for a task: nothing unless its page test is on and no stop is asked. The
// post's result (HTTP status), the run's last error when it failed, 0 when stopped or off.
int DoHTTPTestSendResults(TestDefinition* task, const std::atomic<bool>* stop, HttpPageRecord* out = nullptr);

}  // namespace Trevanta
