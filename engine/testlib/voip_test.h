#pragma once
// The VoIP test: simulated calls against a test server. A session measures connect round trips,
// times SIP REGISTER, INVITE and BYE, streams voice packets up and down at once, analyses both
// directions, scores the call and posts the "voip" report.
//
// A session is driven from one thread (the task runner's or the API's test thread): it waits in
// poll(2) on both datagram sockets until the next packet is due or one arrives. Other threads
// read the status, progress and stop flag (atomics) and, once a direction is done, its figures
// (under the record's results mutex).

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "testlib/handle_registry.h"
#include "testlib/server_record.h"
#include "testlib/voip_report.h"
#include "testlib/voip_results.h"

namespace Trevanta {

struct TestDefinition;
struct HttpSession;

constexpr uint32_t kVoipMagic = 0x9E5712BC;
constexpr int kVoipAnswerTimeoutMs = 5000;
constexpr int kVoipStartTries = 3;

enum VoipPhase : int {
    kVoipConfig = 0, kVoipTicket = 1, kVoipRtt = 2, kVoipSipOpen = 3, kVoipRegister = 4, kVoipInvite = 5,
    kVoipStreams = 6, kVoipBye = 7, kVoipReport = 8, kVoipDone = 9, kVoipAbandon = 10, kVoipEnd = 11,
    kVoipEnded = 12,
};

struct VoipTest {
    // Settings, fixed at creation.
    std::string name;
    ServerRecord testServer;
    ServerRecord reportServer;
    bool hasReportServer = false;
    uint64_t session = 0;
    int bytesPerPacket = 0;
    int durationS = 0;
    int packetsPerSecond = 0;
    int discardMs = 1000;
    int dscp = 0;
    bool sipRegister = false, sipInvite = false, sipBye = false;
    int rttSamples = 0;
    int lossWindow = 100;
    int packets = 0;
    int testSpecId = 0;
    int testId = 0;
    const std::atomic<int>* agentStop = nullptr;  // the agent's stop request, when run by it

    // Shared with other threads.
    std::atomic<int> status{1};
    std::atomic<int> running{0};
    std::atomic<int> stop{0};
    std::atomic<int> lastError{0};
    std::atomic<int> upProgress{0};
    std::atomic<int> downProgress{0};
    std::atomic<bool> upDone{false};
    std::atomic<bool> downDone{false};
    std::atomic<bool> downExpected{false};  // the server has a downstream port: the call goes both ways
    std::atomic<uint32_t> waitStart{0};  // ticks when the server's wait began
    std::atomic<int> waitMs{0};          // the wait the server announced

    // Results: written by the session's thread; read elsewhere under `resultsMutex`.
    std::mutex resultsMutex;
    VoipDirectionResult up;    // guarded by resultsMutex
    VoipDirectionResult down;  // guarded by resultsMutex
    VoipRttResult rtt;         // guarded by resultsMutex
    int mosX10 = 0;            // guarded by resultsMutex; -1: not measured
    int registerMs = -1, inviteMs = -1, byeMs = -1;  // guarded by resultsMutex
    int reportId = -1, secondId = -1;                // guarded by resultsMutex
    double location[5] = {};                         // guarded by resultsMutex
    bool hasLocation = false;                        // guarded by resultsMutex
};

// Fills a new record. Bytes per packet above 1468 become 1468; two or more lines multiply the
// packet rate; a rate of 0 or above 10000 packets per second refuses the session (-15, null);
// the packets of the session are capped at 10000 by shortening it. Both directions get arrays
// of that many packets, nothing received yet.
std::shared_ptr<VoipTest> CreateVOIPTest(const char* name, const ServerRecord& testServer,
                                         const ServerRecord* reportServer, int bytesPerPacket, int durationSeconds,
                                         int packetsPerSecond, int discardMs, int lines, int dscp, bool sipRegister,
                                         bool sipInvite, bool sipBye, int rttSamples, int lossWindow,
                                         int* error = nullptr);

// Runs one session on the calling thread (see the header comment); its status ends 7, 8 or 9.
void RunVoIPTest(VoipTest* test);

// Frees a record's per-packet arrays and round trips, then drops the caller's reference (other
// holders, such as a getter in progress, keep an empty record until they let go).
void DeleteVoIPTest(std::shared_ptr<VoipTest>* test);

// One session of the task's call: the smaller of the report interval and `remainingSeconds`,
// against the task's latched test server, reporting to its latched report server. Null when
// the task's settings make no session.
std::shared_ptr<VoipTest> CreateVOIPTestSession(TestDefinition* task, int remainingSeconds);

// The task runner's call: sessions of at most the report interval until the simulation time is
// used, a session of 0 s is refused, or a stop is asked (`agentStop` or none).
void DoVoIPTest(TestDefinition* task, const std::atomic<int>* agentStop);

// The call's score in tenths (the caller holds the results mutex): -1 (not measured) while the
// upstream, or a downstream the server offers, has no analysis; else GetMOSScoreX10's.
int VoipCallMosX10(const VoipTest& test);

// True once every direction the call runs (the upstream, and the downstream when the server has
// its port) was analysed: a session without that is not complete.
bool VoipCallMeasured(const VoipTest& test);

// The session id: two words from getrandom(2).
uint64_t NewVoipSessionId();

// The report body of a finished session (snapshot of its figures).
ReportBody VoipSessionReportBody(VoipTest* test);

// Each direction's analysis (in place, under the results mutex), logged as "Upstream" or
// "Downstream".
void ProcessVoipUploadResults(VoipTest* test);
void ProcessVoipDownloadResults(VoipTest* test);

// The report server's reply to a "voip" post: its report id and second id go into the record
// (the post's extra data, a VoipTest*) under the results mutex.
int DecodeVoIPTestId(const char* bytes, int length, void* context, HttpSession* session);
// Posts the session's "voip" report (status 6 meanwhile) and keeps the ids of the reply: the
// HTTP status, 0 without a report server.
int SendVoipTestResults(VoipTest* test);
// Posts the older "voip" report: the header and, per direction, FormatVoipReport's text. The
// HTTP status, 0 without a report server.
int SendDetailedVoIPReport(VoipTest* test);

}  // namespace Trevanta
