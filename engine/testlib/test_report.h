#pragma once
// The speed and quality report record of a test, its speed report and the report posts. A
// record is reached through its handle (magic 0x8932A783; -3 for a wrong or deleted one) and
// filled and sent on the thread of the test that made it. A report is snapshotted once when it
// is sent (run time, texts, audit log latched), so the length pass and the sending pass of the
// POST give the same bytes.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "testlib/data_time.h"
#include "testlib/handle_registry.h"
#include "testlib/http_client.h"
#include "testlib/quality_metrics.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"

namespace Trevanta {

constexpr uint32_t kReportMagic = 0x8932A783;

struct DirectionResults {
    int32_t speed = 0;      // bit/s
    int32_t lineSpeed = 0;  // kbps
    int16_t qosX10 = -10;   // -10: unknown
    int16_t maxPause = -1;
    int16_t avgPause = -1;
    std::vector<DataTime> samples;
    bool http = false;
    std::string info;
    // The server's TCP counters and event lists for this direction, when it reported them.
    std::optional<QualityMetrics> quality;
};

struct TestReport {
    std::string sessionId;
    std::string target;
    int32_t rtt = 0;
    int32_t rttMax = 0;
    int32_t rttAvg = 0;
    int32_t routeSpeed = 0;  // kbps
    DirectionResults down;
    DirectionResults up;
    int testSpecId = 0;
    int vlsId = -1;
    int testId = -1;
    double latitude = 0;
    double longitude = 0;
    double accuracy = -1.0;  // negative: no position
    double extra1 = 0;
    double extra2 = 0;
};

int NewTestReport(TestHandle* handle);
int NewQualityTestReport(TestHandle* handle);
int ResetTestReport(TestHandle handle);
int ReleaseTestReport(TestHandle handle);
int ReleaseQualityTestReport(TestHandle handle);
// A copy of the record; -3 for a wrong handle.
int GetReportFromHandle(TestHandle handle, TestReport* out);
int ReportRttResults(TestHandle handle, int rtt, int rttMax, int rttAvg, int routeSpeed);
int ReportQualityTestTarget(TestHandle handle, const char* text);
int QualityTestReportTestTypes(TestHandle handle, bool downHttp, bool upHttp);
int QualityTestReportTestInfo(TestHandle handle, const char* down, const char* up);
int QualityTestReportTestSpecId(TestHandle handle, int id);
int ReportPosition(TestHandle handle, double latitude, double longitude, double accuracy, double a, double b);
int QualityTestReportPosition(TestHandle handle, double latitude, double longitude, double accuracy, double a, double b);
int ReportDownloadSpeedResults(TestHandle handle, int bitsPerSecond, int lineSpeedKbps, int qosX10, int maxPause,
                               int avgPause, const DataTime* samples, int count);
int ReportUploadSpeedResults(TestHandle handle, int bitsPerSecond, int lineSpeedKbps, int qosX10, int maxPause,
                             int avgPause, const DataTime* samples, int count);
// The direction's quality block: the server's TCP counters and event lists. The quality report
// then carries its counters (download: the server's sending side, upload: its receiving side)
// and the detail lists carry its events.
int ReportDownloadQualityResults(TestHandle handle, const QualityMetrics& metrics);
int ReportUploadQualityResults(TestHandle handle, const QualityMetrics& metrics);

// The speed report's body: summary, detail, then the audit text with the packet detail.
ReportBody SpeedReportBody(const TestReport& report, const char* sid);

// The quality report's body: header and "act." keys (with the network statistics the agent
// supplies); the TCP counters of the quality blocks (upload's receiving side first, then
// download's sending side) and the position; then detail and audit as for speed.
ReportBody QualityReportBody(const TestReport& report, const char* sid);
int SendQualityTestReport(TestHandle handle, const char* hostAndPort, const char* sid, int* reportId);

// Posts the speed report to `hostAndPort`; `*reportId` is the reply's vls id, -1 unless 2xx.
// Returns the HTTP status (0: none), or -3 for a wrong handle.
int SendSpeedTestReport(TestHandle handle, const char* hostAndPort, const char* sid, int* reportId);
// The same with the test's own body sections.
int SendTcpReport(TestHandle handle, const ReportBody& body, const char* hostAndPort, int* reportId);
// The reply callback of report posts: the ids go to the session's extra pointer (ReportIds).
int DecodeSpeedTestId(const char* bytes, int length, void* context, HttpSession* session);

// The agent's post of a report body to a server's report path: latches the audit log, needs the
// server's configuration, then posts; a post whose connection failed before anything was sent
// is tried again (4 attempts in all, 1 s apart), never one that was sent. The HTTP status or 0.
int POSTTestResults(const ServerRecord& server, const char* title, ReportBody* body, HttpReplyCallback reply,
                    void* extra);

// Error events.
std::string GetErrorDescription(int type, int subcode);
int PostErrorEvent(const ServerRecord& server, int type, int subcode);
int PostGeneralError(const ServerRecord& server, int type, int subcode, const char* typeText, const char* idText,
                     const char* description);
// The error event's body (for tests and the length pass).
ReportBody ErrorEventBody(int type, int subcode, const char* typeText, const char* idText, const char* description);

}  // namespace Trevanta
