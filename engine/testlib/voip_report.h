#pragma once
// The "voip" report body of one call session: header, per-packet jitter and loss detail,
// summary keys, then the audit text with the packet detail. Made once from a snapshot of the
// session's figures. Reentrant.

#include <string>

#include "testlib/report_stream.h"
#include "testlib/voip_results.h"

namespace Trevanta {

struct VoipRttResult {
    int samples = 0;
    int min = 0;
    int max = 0;
    int avg = 0;
};

struct VoipReportInput {
    std::string testTo;       // the test server's name
    std::string sessionName;  // the test's name; empty: the agent's session id
    int testSpecId = 0;
    int testId = 0;
    const VoipDirectionResult* up = nullptr;    // analysed or not
    const VoipDirectionResult* down = nullptr;
    int packets = 0;
    int lossWindow = 0;
    int mosX10 = 0;           // -1: not measured
    int registerMs = -1;
    int inviteMs = -1;
    int byeMs = -1;
    VoipRttResult rtt;
};

// The "voip" report body. Figures nothing measured (every key of an unanalysed direction, a
// jitter of -1, a score of -1) are written as "-1".
ReportBody SendV8VoipResults(const VoipReportInput& input);

// The older per-packet text of one analysed direction: ",send;arrival" per packet (ms, the send
// time with its 16-bit wraps undone; -1 for a packet that never came), ended by "|"; at most
// 50000 packets. Just "|" for an unanalysed direction.
std::string FormatVoipReport(const VoipDirectionResult& result, int packets);

}  // namespace Trevanta
