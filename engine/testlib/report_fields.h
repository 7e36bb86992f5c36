#pragma once
// What every report shares: the header, the current test id, the derived TCP figures, the
// reply's ids and the audit sections. Free texts are URL-encoded once here; numbers are printed
// in the C locale. Safe from any thread (the test id is an atomic).

#include <string>

namespace Trevanta {

void SetTestId(int id);
int GetTestId();
void ResetTestId();

// "plugin=…&src=act&ip=…&testto=…&testspecid=…&sid=…" and "&testid=…" when a test id is set;
// target and session id URL-encoded; without a session id the agent's own.
std::string FormatReportHeader(const char* plugin, const char* testto, int testSpecId, int testId, const char* sid);

// round(10 × line ÷ route); 10 when either is below 1 or route ≥ line.
int GetConcurrentTCPX10(int routeSpeed, int lineSpeed);
// round(1000 × (line − route) ÷ line); 0 in the same cases.
int GetTCPForcedIdleX10(int routeSpeed, int lineSpeed);

// The ids of a report reply: "vlsid=" (a digit first, not 0) and "testid=" (which also becomes
// the current test id). Each stays -1 when absent.
struct ReportIds {
    int vlsId = -1;
    int testId = -1;
};
ReportIds DecodeTestIds(const std::string& reply);

// "&detail.console=" and the encoded lines of serial number, firmware, system and endpoint.
std::string AuditHeaderSection();
// The calling thread's own audit chain, or the latched section when it has none, encoded.
std::string AuditTextSection();
// The whole latched log, whatever thread asks (its own chain left aside), encoded.
std::string SendFullAuditLog();

}  // namespace Trevanta
