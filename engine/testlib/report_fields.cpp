/*
 * Builds the texts that reports have in common and reads the ids out of the server's reply.
 * DecodeTestIds stores a received test id in a process-wide atomic; FormatReportHeader does not
 * read it but prints the id its caller passes. The audit functions return text that is already
 * encoded, ready to be put into a report body.
 */
#include "testlib/report_fields.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "testlib/agent_hooks.h"
#include "testlib/app_test_schedule.h"
#include "testlib/audit_log.h"
#include "testlib/device_identity.h"
#include "testlib/ip_text.h"
#include "testlib/key_values.h"
#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {
std::atomic<int> currentTestId{0};

// Gives -1 for a missing key, a value that does not start with a digit, or one above INT_MAX. The
// digit check comes first because strtol would also take blanks and a sign.
int ReadId(const std::string& reply, const char* key) {
    const char* value = FindKeyVal(reply.c_str(), key);
    if (!value || *value < '0' || *value > '9') return -1;
    // strtol sets errno only on failure, so an old ERANGE has to be cleared.
    errno = 0;
    long v = strtol(value, nullptr, 10);
    if (errno == ERANGE || v > INT_MAX) return -1;
    return static_cast<int>(v);
}

// The log may hold NUL-free text only; encode byte by byte.
std::string EncodeAuditText(const std::string& text) {
    std::string encoded;
    char escape[3];
    for (char c : text) encoded.append(escape, static_cast<size_t>(URLEncode(escape, static_cast<uint8_t>(c))));
    return encoded;
}

}  // namespace

void SetTestId(int id) { currentTestId.store(id); }
int GetTestId() { return currentTestId.load(); }
void ResetTestId() { currentTestId.store(0); }

// A null sid asks the hook for the session id, while an empty one is printed empty. An app test
// spec id other than 0 takes precedence over testSpecId.
std::string FormatReportHeader(const char* plugin, const char* testto, int testSpecId, int testId, const char* sid) {
    AgentHooks hooks = GetAgentHooks();
    std::string session = sid ? sid : (hooks.agentSessionId ? hooks.agentSessionId() : std::string());
    int appSpec = hooks.appTestSpecId ? hooks.appTestSpecId() : GetAppTestSpecId();
    std::string header = FormatC("plugin=%s&src=act&ip=%s&testto=", plugin ? plugin : "",
                                 IpAddrToString(GetClientAddress()).c_str());
    header += URLEncodeString(testto ? testto : "");
    header += FormatC("&testspecid=%d&sid=", appSpec ? appSpec : testSpecId);
    header += URLEncodeString(session.c_str());
    if (testId != 0) header += FormatC("&testid=%d", testId);
    return header;
}

int GetConcurrentTCPX10(int routeSpeed, int lineSpeed) {
    if (routeSpeed < 1 || lineSpeed < 1 || routeSpeed >= lineSpeed) return 10;
    long long x10 = (20LL * lineSpeed + routeSpeed) / (2LL * routeSpeed);
    return static_cast<int>(x10 > INT_MAX ? INT_MAX : x10);
}

int GetTCPForcedIdleX10(int routeSpeed, int lineSpeed) {
    if (routeSpeed < 1 || lineSpeed < 1 || routeSpeed >= lineSpeed) return 0;
    return static_cast<int>((1000LL * (lineSpeed - routeSpeed) * 2 + lineSpeed) / (2LL * lineSpeed));
}

ReportIds DecodeTestIds(const std::string& reply) {
    ReportIds ids;
    int vls = ReadId(reply, "vlsid");
    // 0 counts as no vlsid, but "testid=0" is accepted and stored. A reply without a test id
    // leaves the current one unchanged.
    if (vls > 0) ids.vlsId = vls;
    ids.testId = ReadId(reply, "testid");
    if (ids.testId >= 0) SetTestId(ids.testId);
    return ids;
}

std::string AuditHeaderSection() {
    std::string lines = "Serial number   : " + HBRAGetBoardUniqueID() + "\n";
    lines += std::string("Firmware version: ") + SoftwareVersion() + " (" + __DATE__ + ")\n";
    lines += std::string("Operating System: ") + GetOSType() + "\n";
    if (GetLocalEndpoint() != 0) lines += "Binding to local endpoint " + GetLocalEndpointString() + "\n";
    return "&detail.console=" + URLEncodeString(lines.c_str());
}

std::string AuditTextSection() {
    std::string text;
    char piece[4096];
    int count = 0;
    if (CurrentThreadAudit()) {
        // Each round moves the offset on by the bytes just copied, so a chain longer than the
        // buffer is read piece by piece.
        for (int offset = 0; CopyFromTestAudit(offset, piece, &count, sizeof piece) > 0; offset += count) {
            text.append(piece, static_cast<size_t>(count));
        }
    } else {
        GetAuditLog(&text);
    }
    return EncodeAuditText(text);
}

std::string SendFullAuditLog() {
    std::string text;
    GetAuditLog(&text);
    return EncodeAuditText(text);
}

}  // namespace Trevanta
