#pragma once
// The test library's result codes, their fixed texts, the test status words, version and agent
// identity, and the library-wide last error. Every function here is safe from any thread.

#include <atomic>
#include <cstdint>

namespace Trevanta {

// Result codes: 0 success, negative failure. -10 (a stopped speed session) has no text of its own.
enum TestResult : int {
    kTestOk = 0,
    kTestBusy = -1,
    kInvalidHandle = -3,
    kNoResource = -4,
    kServerUnreachable = -5,
    kSocketFailed = -6,
    kNoData = -7,
    kLowBandwidth = -8,
    kStreamLimit = -9,
    kTestStopped = -10,
    kServerBusy = -11,
    kDnsFailed = -12,
    kBadParameter = -15,
    kFileError = -16,
    kUnsupported = -17,
    kThreadFailed = -18,
};

// Status of a running test, 1..9.
enum TestStatus : int {
    kStatusInitialising = 1,
    kStatusConnecting = 2,
    kStatusWaiting = 3,
    kStatusTesting = 4,
    kStatusProcessing = 5,
    kStatusReporting = 6,
    kStatusComplete = 7,
    kStatusFailed = 8,
    kStatusTerminated = 9,
};

// "No Error", "Test Busy", ...; "Unknown Error" for a code without a text. Static texts.
const char* GetTestErrorString(int code);
// "Initialising" ... "Test terminated"; "Unknown" outside 1..9.
const char* GetStringFromTestStatus(int status);

// 0x0300001D, read as four bytes from high to low (3.0.0.29).
uint32_t GetAPIVersion();
// "V3.0.0.29"; made once.
const char* SoftwareVersion();
// "TRV".
const char* GetOSType();
// The one-line notice printed after the audit log's version banner.
const char* GetCopyrightString();

int GetTestLastError();
void SetTestLastError(int code);

// The code a test record failed with: what the record's result getters return at status 8. A
// failure set here is also the library-wide last error; the record keeps its own, which a test
// running beside it cannot overwrite. Safe from any thread.
class TestLastError {
public:
    void Set(int code) {
        code_.store(code);
        SetTestLastError(code);
    }
    // A new run of the record: no failure yet (the library-wide code is left alone).
    void Clear() { code_.store(0); }
    int Code() const { return code_.load(); }

private:
    std::atomic<int> code_{0};
};
// Logs "<text>: Error <errno>" to the audit log.
void ShowLastError(const char* text);

// 1 on the first call in the process, 0 after.
int IsNewTRVInstance();
// "CAP_SET_INTERNAL_AGENT" (without case) marks this agent an internal one.
void TRVSetCapabilities(const char* text);
bool IsInternalAgent();

}  // namespace Trevanta
