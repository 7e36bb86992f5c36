/*
 * Collects a test's figures in a locked record behind a handle, turns a copy of it into
 * URL-encoded body sections and posts those to the report path over HTTP. The setters fill the
 * record; a send call copies it, latches the audit log, builds the body and hands it to
 * SendTcpReport, which writes the reply's ids back into the record. The agent's posts bring a
 * finished body to POSTTestResults instead, which needs the server's configuration first and
 * retries failed connections. Error events go that way too, with a body of their own.
 */
#include "testlib/test_report.h"

#include <algorithm>
#include <climits>
#include <memory>
#include <mutex>

#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/agent_config.h"
#include "testlib/ip_text.h"
#include "testlib/report_fields.h"
#include "testlib/run_clock.h"
#include "testlib/server_config.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

constexpr const char* kReportPath = "velora/VeloraServer/report";

// A record and the lock its setters and snapshots take (a handle may be used from the test's
// thread while the agent reads it).
struct ReportHolder {
    std::mutex mutex;
    TestReport report;
};

// Runs `change` on the record behind `handle` with its lock held and gives 0, or -3 when the
// handle is wrong. The mutex is not recursive, so `change` must not call another function here on
// the same handle.
template <class F>
int WithReport(TestHandle handle, F change) {
    return WithLockedHandle<ReportHolder>(handle, kReportMagic, [&](ReportHolder& h) { change(h.report); })
               ? 0
               : kInvalidHandle;
}

// Tenths to whole, rounded half up: 47 gives 5 and 44 gives 4. Unknown (-10) is caught first,
// since (-10 + 5) / 10 truncates to 0 and would pass for a known value.
int Qos(int16_t x10) { return x10 == -10 ? -1 : (x10 + 5) / 10; }

// Brings a product computed in 64 bits back into int: 3000000 kbps times 1000 is sent as
// 2147483647.
int Clamp(long long v) { return static_cast<int>(std::clamp<long long>(v, INT_MIN, INT_MAX)); }

void SetDirection(DirectionResults* d, int bps, int line, int qos, int maxPause, int avgPause, const DataTime* samples,
                  int count) {
    d->speed = bps;
    d->lineSpeed = line;
    // Clamped before the narrowing cast, which would otherwise wrap: a pause of 40000 would become
    // -25536 instead of 32767. Pauses go no lower than -1, the value a new record starts with.
    d->qosX10 = static_cast<int16_t>(std::clamp(qos, -32768, 32767));
    d->maxPause = static_cast<int16_t>(std::clamp(maxPause, -1, 32767));
    d->avgPause = static_cast<int16_t>(std::clamp(avgPause, -1, 32767));
    // A null pointer or a count of 0 or less leaves an empty list. The samples are copied, so the
    // caller keeps its array; `http`, `info` and `quality` are not touched here.
    d->samples.assign(samples, samples + (samples && count > 0 ? count : 0));
}

std::string Position(const TestReport& r, const char* format) {
    if (r.accuracy < 0) return "-";
    return URLEncodeString(FormatC(format, r.latitude, r.longitude, r.accuracy).c_str());
}

// `events`: the quality block's list of this direction (download: the server's retransmissions,
// its sending side; upload: its losses).
std::string Detail(const DirectionResults& d, const char* msKey, const char* bytesKey, const char* xmsKey,
                   const char* xbyKey, EventList QualityMetrics::*events) {
    // No samples means no detail keys at all for this direction, even when a quality block is
    // there.
    if (d.samples.empty()) return {};
    std::string ms = FormatC("&detail.%s=", msKey);
    std::string by = FormatC("&detail.%s=", bytesKey);
    for (const DataTime& s : d.samples) {
        // Left out of both lists alike, so the nth time still belongs to the nth byte count: (10,
        // 500), (20, 0), (30, 700) gives "10,30," and "500,700,".
        if (s.bytes == 0) continue;
        ms += FormatC("%d,", s.ms);
        by += FormatC("%u,", s.bytes);
    }
    // Without a quality block the event keys are still sent, with "-" as their value.
    if (!d.quality) return ms + by + FormatC("&detail.%s=-&detail.%s=-", xmsKey, xbyKey);
    const EventList& list = (*d.quality).*events;
    return ms + by + QualityDetailText(list.times, xmsKey) + QualityDetailText(list.bytes, xbyKey);
}

// Lists the samples once more as readable lines for the audit section; unlike Detail it keeps
// those of 0 bytes. Encoding comes last, over the whole text, so the line breaks travel as %0A.
std::string PacketDetail(const TestReport& r) {
    std::string text = "\nDownload packet detail\n";
    for (const DataTime& s : r.down.samples) text += FormatC("%d %u\n", s.ms, s.bytes);
    text += "\nUpload packet detail\n";
    for (const DataTime& s : r.up.samples) text += FormatC("%d %u\n", s.ms, s.bytes);
    return URLEncodeString(text.c_str());
}

int KeepIds(const char* bytes, int length, ReportIds* ids) {
    if (ids) *ids = DecodeTestIds(std::string(bytes, static_cast<size_t>(length)));
    return length;
}


}  // namespace

int NewTestReport(TestHandle* handle) {
    if (!handle) return kBadParameter;
    auto holder = std::make_shared<ReportHolder>();
    *handle = RegisterHandleOf(kReportMagic, holder);
    return 0;
}

int NewQualityTestReport(TestHandle* handle) { return NewTestReport(handle); }
int ResetTestReport(TestHandle handle) {
    return WithReport(handle, [](TestReport& r) { r = TestReport{}; });
}
int ReleaseTestReport(TestHandle handle) {
    return RemoveHandleOf<ReportHolder>(handle, kReportMagic) ? 0 : kInvalidHandle;
}
int ReleaseQualityTestReport(TestHandle handle) { return ReleaseTestReport(handle); }

int GetReportFromHandle(TestHandle handle, TestReport* out) {
    return WithReport(handle, [&](TestReport& r) {
        // A null `out` is allowed and makes the call a plain check of the handle.
        if (out) *out = r;
    });
}

int ReportRttResults(TestHandle handle, int rtt, int rttMax, int rttAvg, int routeSpeed) {
    return WithReport(handle, [&](TestReport& r) {
        r.rtt = rtt;
        r.rttMax = rttMax;
        r.rttAvg = rttAvg;
        r.routeSpeed = routeSpeed;
    });
}

int ReportQualityTestTarget(TestHandle handle, const char* text) {
    return WithReport(handle, [&](TestReport& r) { r.target = text ? text : ""; });
}

int QualityTestReportTestTypes(TestHandle handle, bool downHttp, bool upHttp) {
    return WithReport(handle, [&](TestReport& r) {
        r.down.http = downHttp;
        r.up.http = upHttp;
    });
}

int QualityTestReportTestInfo(TestHandle handle, const char* down, const char* up) {
    return WithReport(handle, [&](TestReport& r) {
        r.down.info = down ? down : "";
        r.up.info = up ? up : "";
    });
}

int QualityTestReportTestSpecId(TestHandle handle, int id) {
    return WithReport(handle, [&](TestReport& r) { r.testSpecId = id; });
}

int ReportPosition(TestHandle handle, double latitude, double longitude, double accuracy, double a, double b) {
    return WithReport(handle, [&](TestReport& r) {
        r.latitude = latitude;
        r.longitude = longitude;
        r.accuracy = accuracy;
        r.extra1 = a;
        r.extra2 = b;
    });
}

int QualityTestReportPosition(TestHandle handle, double latitude, double longitude, double accuracy, double a, double b) {
    return ReportPosition(handle, latitude, longitude, accuracy, a, b);
}

int ReportDownloadSpeedResults(TestHandle handle, int bps, int line, int qos, int maxPause, int avgPause,
                               const DataTime* samples, int count) {
    return WithReport(handle, [&](TestReport& r) { SetDirection(&r.down, bps, line, qos, maxPause, avgPause, samples, count); });
}

int ReportUploadSpeedResults(TestHandle handle, int bps, int line, int qos, int maxPause, int avgPause,
                             const DataTime* samples, int count) {
    return WithReport(handle, [&](TestReport& r) { SetDirection(&r.up, bps, line, qos, maxPause, avgPause, samples, count); });
}

int ReportDownloadQualityResults(TestHandle handle, const QualityMetrics& metrics) {
    return WithReport(handle, [&](TestReport& r) { r.down.quality = metrics; });
}

int ReportUploadQualityResults(TestHandle handle, const QualityMetrics& metrics) {
    return WithReport(handle, [&](TestReport& r) { r.up.quality = metrics; });
}

ReportBody SpeedReportBody(const TestReport& r, const char* sid) {
    // Pauses, line speed, concurrency and forced idle time are sent for one direction: download
    // when it measured at least 1 bit/s, else upload.
    const DirectionResults& d = r.down.speed >= 1 ? r.down : r.up;
    int concurrency = GetConcurrentTCPX10(r.routeSpeed, d.lineSpeed);
    // `rtt` as a percentage of `rttMax`, 20 of 50 giving 40; -1 when there is no maximum to divide
    // by.
    int consistency = r.rttMax > 0 ? Clamp(100LL * r.rtt / r.rttMax) : -1;
    // The `sid` argument wins, even when it is an empty text; the record's own id is the fallback,
    // and null is passed when that one is empty.
    std::string summary = FormatReportHeader("speed", r.target.c_str(), r.testSpecId, GetTestId(),
                                             sid ? sid : (r.sessionId.empty() ? nullptr : r.sessionId.c_str()));
    // Line and route speed are held in kbps and sent in bit/s, hence the factor 1000. Concurrency
    // comes in tenths, so 25 is written as 2.5, while forced idle time is sent without its tenth.
    summary += FormatC(
        "&speed.dspeed=%d&speed.uspeed=%d&speed.qos=%d&speed.uqos=%d&speed.rtt=%d&speed.rttmax=%d&speed.rttavg=%d"
        "&speed.rttconsistency=%d&speed.maxpause=%d&speed.avgpause=%d&speed.bandwidth=%d&speed.routespeed=%d"
        "&speed.forcedidle=%d&speed.routeconc=%d.%d",
        r.down.speed, r.up.speed, Qos(r.down.qosX10), Qos(r.up.qosX10), r.rtt, r.rttMax, r.rttAvg, consistency,
        d.maxPause, d.avgPause, Clamp(1000LL * d.lineSpeed), Clamp(1000LL * r.routeSpeed),
        GetTCPForcedIdleX10(r.routeSpeed, d.lineSpeed) / 10, concurrency / 10, concurrency % 10);
    // The letter before the info text is h for an HTTP download, p for an HTTP upload and s for
    // either one without HTTP.
    summary += "&speed.dtesttype=" + URLEncodeString(FormatC("%c %s", r.down.http ? 'h' : 's', r.down.info.c_str()).c_str());
    summary += "&speed.utesttype=" + URLEncodeString(FormatC("%c %s", r.up.http ? 'p' : 's', r.up.info.c_str()).c_str());
    summary += "&speed.latlonposition=" + Position(r, "%0.5f, %0.5f [%0.1fm]");
    ReportBody body;
    body.sections.push_back(summary);
    body.sections.push_back(Detail(r.down, "dms", "dby", "xms", "xby", &QualityMetrics::txEvents) +
                             Detail(r.up, "ums", "uby", "uxms", "uxby", &QualityMetrics::rxEvents));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection() + PacketDetail(r));
    return body;
}

ReportBody QualityReportBody(const TestReport& r, const char* sid) {
    AgentHooks hooks = GetAgentHooks();
    // One byte per part, highest first: 0x01020304 is sent as 1.2.3.4.
    uint32_t v = GetAPIVersion();
    int down = GetConcurrentTCPX10(r.routeSpeed, r.down.lineSpeed);
    int downIdle = GetTCPForcedIdleX10(r.routeSpeed, r.down.lineSpeed);
    int up = GetConcurrentTCPX10(r.routeSpeed, r.up.lineSpeed);
    int upIdle = GetTCPForcedIdleX10(r.routeSpeed, r.up.lineSpeed);
    std::string first = FormatReportHeader("act", r.target.c_str(), r.testSpecId, GetTestId(),
                                           sid ? sid : (r.sessionId.empty() ? nullptr : r.sessionId.c_str()));
    // The hook's text is added as it is, so it must bring its own "&key=value" pairs, already
    // encoded.
    if (hooks.networkStatistics) first += hooks.networkStatistics();
    first += FormatC("&act.dspeed=%d&act.uspeed=%d&act.qos=%d&act.uqos=%d&act.rtt=%d&act.rttmax=%d&act.rttavg=%d"
                     "&act.maxpause=%d&act.umaxpause=%d",
                     r.down.speed, r.up.speed, Qos(r.down.qosX10), Qos(r.up.qosX10), r.rtt, r.rttMax, r.rttAvg,
                     r.down.maxPause, r.up.maxPause);
    first += "&act.dtesttype=" + URLEncodeString(FormatC("%c %s", r.down.http ? 'h' : 's', r.down.info.c_str()).c_str());
    first += "&act.utesttype=" + URLEncodeString(FormatC("%c %s", r.up.http ? 'p' : 's', r.up.info.c_str()).c_str());
    first += FormatC("&act.tcpmtu=%d&act.maxroutespeed=%d&act.maxlinespeed=%d&act.concurrenttcp=%d.%d"
                     "&act.tcpforcedidle=%d.%d&act.umaxlinespeed=%d&act.uconcurrenttcp=%d.%d&act.utcpforcedidle=%d.%d"
                     "&act.version=%u.%u.%u.%u&act.runtime=%u",
                     HBRAGetTcpMTU(), r.routeSpeed, r.down.lineSpeed, down / 10, down % 10, downIdle / 10, downIdle % 10,
                     r.up.lineSpeed, up / 10, up % 10, upIdle / 10, upIdle % 10, v >> 24, (v >> 16) & 0xFF,
                     (v >> 8) & 0xFF, v & 0xFF, GetRunTime());
    ReportBody body;
    body.sections.push_back(first);
    std::string counters;
    if (r.up.quality) counters += FormatReceivedQuality("act.", *r.up.quality);
    if (r.down.quality) counters += FormatSentQuality("act.", *r.down.quality);
    body.sections.push_back(counters + "&act.latlonposition=" + Position(r, "%0.5f,%0.5f[%0.1fm]"));
    body.sections.push_back(Detail(r.down, "dms", "dby", "xms", "xby", &QualityMetrics::txEvents) +
                             Detail(r.up, "ums", "uby", "uxms", "uxby", &QualityMetrics::rxEvents));
    body.sections.push_back(AuditHeaderSection() + AuditTextSection() + PacketDetail(r));
    return body;
}

int SendQualityTestReport(TestHandle handle, const char* hostAndPort, const char* sid, int* reportId) {
    // The body is built from a copy, so setters called meanwhile cannot mix old and new figures in
    // one report.
    TestReport snapshot;
    if (GetReportFromHandle(handle, &snapshot) != 0) return kInvalidHandle;
    // Has to come before the body is built, as the body takes in the audit sections.
    LatchAuditContent();
    return SendTcpReport(handle, QualityReportBody(snapshot, sid), hostAndPort, reportId);
}

// A null `session` or extra pointer drops the ids. Any other extra pointer must be a ReportIds, as
// the cast is not checked.
int DecodeSpeedTestId(const char* bytes, int length, void*, HttpSession* session) {
    return KeepIds(bytes, length, session ? static_cast<ReportIds*>(session->extra) : nullptr);
}

int SendTcpReport(TestHandle handle, const ReportBody& body, const char* hostAndPort, int* reportId) {
    // Set first so that a wrong handle leaves -1 as well, not the caller's old value.
    if (reportId) *reportId = -1;
    // Looked up before the post, so a wrong handle sends nothing.
    auto holder = FindHandleOf<ReportHolder>(handle, kReportMagic);
    if (!holder) return kInvalidHandle;
    AuditLog("\nSending report to server\n");
    SetAuditLogSectionEnd();
    ReportBody copy = body;
    ReportIds ids;
    uint32_t start = GetMsTicks();
    int status = HttpPost(hostAndPort, kReportPath, SendReportBody, DecodeSpeedTestId, &copy, &ids);
    bool ok = status >= 200 && status < 300;
    if (ok) AuditLog("Report sent OK after %dms. Id=%d\n", static_cast<int>(TicksSince(start)), ids.vlsId);
    // Locked only now, so nobody else using the handle waits for the network.
    std::lock_guard<std::mutex> lock(holder->mutex);
    // A failed post sets vlsId back to -1 even when an earlier one had succeeded, while testId is
    // stored whatever the status.
    holder->report.vlsId = ok ? ids.vlsId : -1;
    holder->report.testId = ids.testId;
    if (reportId) *reportId = ok ? ids.vlsId : -1;
    return status;
}

int SendSpeedTestReport(TestHandle handle, const char* hostAndPort, const char* sid, int* reportId) {
    TestReport snapshot;
    if (GetReportFromHandle(handle, &snapshot) != 0) return kInvalidHandle;
    LatchAuditContent();
    return SendTcpReport(handle, SpeedReportBody(snapshot, sid), hostAndPort, reportId);
}

int POSTTestResults(const ServerRecord& server, const char* title, ReportBody* body, HttpReplyCallback reply,
                    void* extra) {
    LatchAuditContent();
    // GetServerConfig works on a copy because `server` is const; the host, port and address used
    // below come from that copy.
    ServerRecord copy = server;
    if (!GetServerConfig(&copy)) return 0;
    if (!IpAddrIsValid(GetServerIp(copy))) return 0;
    std::string host = ServerHost(copy);
    AuditLog("\nPosting %s Test results to %s, port %d\n", title ? title : "", host.c_str(), copy.port);
    // Each try starts with a fresh flag. Once `connected` is set the report may have reached the
    // server, and a second post could file it twice. With 4 failed tries the waits add up to 3 s.
    for (int attempt = 1;; ++attempt) {
        bool connected = false;
        // A null `reply` falls back to DecodeSpeedTestId, so `extra` must then be null or a
        // ReportIds.
        int status = HttpPostWithPort(host.c_str(), copy.port, kReportPath, SendReportBody,
                                      reply ? reply : DecodeSpeedTestId, body, extra, &connected);
        if (connected || attempt >= 4) return status;
        Suspend(1000);
    }
}

std::string GetErrorDescription(int type, int subcode) {
    struct Entry {
        int type, subcode;
        const char* text;
    };
    static const Entry table[] = {
        {1, 1, "VoIP: Could not connect to VoIP port"},
        {2, 1, "Speed: Could not connect to speed port"},
        {3, 2, "Route: DNS lookup failed"},
        {3, 3, "Route: Failed to create raw socket"},
        {4, 1, "Video: The test could not be completed - is a firewall blocking the port?"},
        {4, 2, "Video: Unable to set up the RTSP connection. Is a firewall or proxy server interfering with this connection?"},
        {4, 3, "Video: Unable to obtain an audio or video channel. Is a firewall or proxy server interfering with this connection?"},
        {4, 4, "Video: Unable to action the PLAY request. Is a firewall or proxy server interfering with this connection?"},
        {4, 5, "Video: Video testing is currently disabled by the server"},
        {7, 1, "Capacity: Could not connect to capacity port"},
        {7, 2, "Capacity: Testing server bandwidth limit setting has been reached"},
        {4096, 1, "Ping: DNS lookup failed"},
        {4096, 2, "Ping: Failed to create raw socket"},
    };
    for (const Entry& e : table) {
        if (e.type == type && e.subcode == subcode) return e.text;
    }
    // A known type with an unlisted subcode ends here too: (3, 2) has a text, (3, 9) gives "-".
    return "-";
}

namespace {
// Type 6 gives an empty id, and 8 and 4096 share one, so an id cannot be turned back into its
// type.
const char* ErrorId(int type) {
    switch (type) {
        case 0: return "ACT";
        case 1: return "voip";
        case 2: return "speed";
        case 3: return "route";
        case 4: return "video";
        case 5: return "iptv";
        case 6: return "";
        case 7: return "capacity";
        case 8: return "ping";
        case 4096: return "ping";
        default: return "-";
    }
}
}  // namespace

ReportBody ErrorEventBody(int type, int subcode, const char* typeText, const char* idText, const char* description) {
    AgentHooks hooks = GetAgentHooks();
    std::string sid = hooks.agentSessionId ? hooks.agentSessionId() : std::string();
    // The type fills the upper 16 bits and the subcode the lower: type 3 with subcode 2 is 196610.
    // The mask stops a negative or large subcode from spilling into the type, and unsigned
    // arithmetic avoids a signed overflow.
    uint32_t code = static_cast<uint32_t>(type) * 65536u + (static_cast<uint32_t>(subcode) & 0xFFFF);
    std::string first = "plugin=error&src=act&testspecid=0&sid=" + URLEncodeString(sid.c_str());
    first += "&error.source=Trevanta&error.type=" + URLEncodeString(typeText ? typeText : "");
    first += "&error.id=" + URLEncodeString(idText ? idText : "");
    first += FormatC("&error.code=%u", code);
    first += "&error.desc=" + URLEncodeString(description ? description : "");
    ReportBody body;
    body.sections.push_back(first);
    body.sections.push_back(AuditHeaderSection() + AuditTextSection());
    return body;
}

int PostGeneralError(const ServerRecord& server, int type, int subcode, const char* typeText, const char* idText,
                     const char* description) {
    // Latched before ErrorEventBody reads the audit log, not just in POSTTestResults, which runs
    // after the body is made.
    LatchAuditContent();
    ReportBody body = ErrorEventBody(type, subcode, typeText, idText, description);
    ReportIds ids;
    return POSTTestResults(server, "Error Log", &body, nullptr, &ids);
}

int PostErrorEvent(const ServerRecord& server, int type, int subcode) {
    return PostGeneralError(server, type, subcode, type != 0 ? "Plugin" : "GeneralError", ErrorId(type),
                            GetErrorDescription(type, subcode).c_str());
}

}  // namespace Trevanta
