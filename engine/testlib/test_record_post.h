#pragma once
// What the page and FTP runners share around a run: whether a task runs a test kind, and the
// post of a finished record's report (status 6 while posting, 7 after, the reply's ids into the
// record). Called on the runner's thread.

#include "testlib/audit_log.h"
#include "testlib/report_fields.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"
#include "testlib/test_report.h"

namespace Trevanta {

// Whether any of the task's test groups holds `type`.
bool TaskRunsTest(const TestDefinition& task, TestType type);

// `record` needs status, reportId and secondId; `body` makes its report from it once the audit
// log is latched. The post's HTTP status, or 0.
template <class Record, class BodyFn>
int PostTestRecord(const ServerRecord& server, const char* title, Record* record, BodyFn body) {
    record->status = kStatusReporting;
    LatchAuditContent();
    ReportBody report = body(*record);
    ReportIds ids;
    int result = POSTTestResults(server, title, &report, DecodeSpeedTestId, &ids);
    record->reportId = ids.vlsId;
    record->secondId = ids.testId;
    record->status = kStatusComplete;
    return result;
}

}  // namespace Trevanta
