#pragma once
// The agent's FTP test (plugin "ftp"): rounds at a fixed interval, each logging in to an FTP
// server, uploading test data and downloading a file, timing both; then connect round-trip
// times; and an "FTP" report with the averages over the rounds and one element per round.
//
// The login secret never reaches the audit log or a report. The schedule and the transfer
// times run on the library clock. A run executes on the calling thread; `stop` (may be null)
// is read between rounds and while each waits.

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testlib/report_stream.h"
#include "testlib/server_record.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"

namespace Trevanta {

struct FtpRoundResult {
    uint32_t latencyMs = 0;
    uint32_t failure = 100;  // 0 or 100
    uint32_t bytesRead = 0, bytesWritten = 0;
    uint32_t readRateX10 = 0, writeRateX10 = 0;  // tenths of kbit/s
};

struct FtpRttFigures {
    bool valid = false;
    int minimum = -1, mean = -1, maximum = -1;
};

struct FtpTestRecord {
    FtpSpec spec;        // mode 1 passive, 0 active; putSize in kB
    int rttCount = 0;
    int rttPort = 0;     // 0: the FTP port
    int testSpecId = 0;
    int testId = -1;
    std::string sessionId;
    int status = kStatusInitialising;
    int lastError = 0;
    uint32_t planned = 0;
    std::vector<FtpRoundResult> rounds;  // one per round done
    FtpRoundResult summary;
    FtpRttFigures rtt;
    bool valid = false;
    int reportId = -1, secondId = -1;
};

// The upload's name: the put file, or "ftpdata-<size>kB" when only a size is set; empty when
// nothing is uploaded.
std::string FtpPutName(const FtpSpec& spec);

// Averages over every round (0 and failure 100 without one).
FtpRoundResult FtpSummary(const std::vector<FtpRoundResult>& rounds);

// The measurement; fills the record. False when stopped or failed (no report then): -15 for
// no host, or a user, secret or file name holding CR, LF or NUL (nothing is sent then). A host
// that does not resolve fails each round.
bool DoFTPTest(FtpTestRecord* record, const std::atomic<bool>* stop);

// The report body: header, summary, details, the audit log. File names are URL-encoded.
ReportBody FtpReportBody(const FtpTestRecord& record);

int SendFtpTestResults(const ServerRecord& reportServer, FtpTestRecord* record);

// The whole test for a task: nothing unless its FTP test is on and no stop is asked. The post's
// result (HTTP status), the run's last error when it failed, 0 when stopped or off.
int DoFTPTestSendResults(TestDefinition* task, const std::atomic<bool>* stop, FtpTestRecord* out = nullptr);

}  // namespace Trevanta
