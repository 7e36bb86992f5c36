/*
 * Maps result codes and status numbers to fixed texts, gives the version and agent identity, and
 * keeps three process-wide values: the last error, the first-instance mark and the internal-agent
 * mark. Each is a separate atomic, so threads need no lock, but a last error read later may come
 * from another thread's test.
 */
#include "testlib/test_errors.h"

#include <strings.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "testlib/audit_log.h"

namespace Trevanta {

namespace {
// TestLastError::Set also stores here; the latest store wins.
std::atomic<int> lastError{0};
std::atomic<bool> newInstanceAsked{false};
std::atomic<bool> internalAgent{false};
}  // namespace

const char* GetTestErrorString(int code) {
    switch (code) {
        case kTestOk: return "No Error";
        case kTestBusy: return "Test Busy";
        case kInvalidHandle: return "Invalid Handle";
        case kNoResource: return "Failed to allocate resource";
        case kServerUnreachable: return "Server Unreachable";
        case kSocketFailed: return "Failed to open socket";
        case kNoData: return "No data";
        case kLowBandwidth: return "Insufficient bandwidth from server";
        case kStreamLimit: return "The server's maximum bandwidth to stream limit was reached";
        case kServerBusy: return "Server Busy";
        case kDnsFailed: return "DNS lookup failed";
        case kBadParameter: return "Invalid test parameter(s)";
        case kFileError: return "Error accessing the specified file";
        case kUnsupported: return "The OS does not support this test";
        case kThreadFailed: return "Failed to create test thread";
        default: return "Unknown Error";
    }
}

const char* GetStringFromTestStatus(int status) {
    static const char* const texts[] = {"Initialising", "Connecting",    "Waiting for server",
                                        "Testing",      "Processing",    "Sending report",
                                        "Test complete", "Test failed", "Test terminated"};
    if (status < 1 || status > 9) return "Unknown";
    // Status numbers start at 1, so status 7 reads texts[6], "Test complete".
    return texts[status - 1];
}

uint32_t GetAPIVersion() { return 0x0300001D; }

const char* SoftwareVersion() {
    static const char* const text = [] {
        static char buffer[20];
        uint32_t v = GetAPIVersion();
        snprintf(buffer, sizeof buffer, "V%u.%u.%u.%u", v >> 24, (v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF);
        return buffer;
    }();
    return text;
}

const char* GetOSType() { return "TRV"; }

const char* GetCopyrightString() { return "Network quality test agent, part of Tamsel Skylet."; }

int GetTestLastError() { return lastError.load(); }
void SetTestLastError(int code) { lastError.store(code); }

void ShowLastError(const char* text) {
    // Read first, because the logging call may change errno.
    int error = errno;
    AuditLog("%s: Error %d\n", text ? text : "", error);
}

// The exchange reads and sets in one step, so only one of several racing callers gets 1.
int IsNewTRVInstance() { return newInstanceAsked.exchange(true) ? 0 : 1; }

void TRVSetCapabilities(const char* text) {
    // Compares the first 22 characters, the length of the name, so text may follow it. Nothing
    // here sets the mark back to false.
    if (text && strncasecmp(text, "CAP_SET_INTERNAL_AGENT", 22) == 0) internalAgent.store(true);
}

bool IsInternalAgent() { return internalAgent.load(); }

}  // namespace Trevanta
