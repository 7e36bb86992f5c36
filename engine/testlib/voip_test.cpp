/*
 * Builds VoIP test sessions, scores and reports them, and runs a task's simulated call as a series
 * of them. DoVoIPTest asks CreateVOIPTestSession for a record, hands it to RunVoIPTest, counts its
 * seconds as used and frees it before the next. The analysis, report and reply functions share
 * that record and take its results mutex themselves, so their caller must not hold it;
 * VoipCallMosX10 takes no lock and relies on its caller's.
 */
#include "testlib/voip_test.h"

#include <sys/random.h>

#include <algorithm>
#include <ctime>

#include "testlib/audit_log.h"
#include "testlib/report_fields.h"
#include "testlib/run_clock.h"
#include "testlib/task_servers.h"
#include "testlib/test_definition.h"
#include "testlib/test_errors.h"
#include "testlib/http_session.h"
#include "testlib/test_report.h"
#include "testlib/voip_datagrams.h"

namespace Trevanta {

uint64_t NewVoipSessionId() {
    uint64_t id = 0;
    size_t got = 0;
    while (got < sizeof(id)) {
        // getrandom may deliver fewer bytes than asked, so each pass fills the id from where the
        // last one ended.
        ssize_t n = getrandom(reinterpret_cast<char*>(&id) + got, sizeof(id) - got, 0);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    // When the random source fails, the clock and the tick count are mixed into whatever bytes did
    // arrive, so the session still gets an id.
    if (got < sizeof(id)) id ^= static_cast<uint64_t>(time(nullptr)) * 0x9E3779B97F4A7C15ull ^ GetMsTicks();
    return id;
}

std::shared_ptr<VoipTest> CreateVOIPTest(const char* name, const ServerRecord& testServer,
                                         const ServerRecord* reportServer, int bytesPerPacket, int durationSeconds,
                                         int packetsPerSecond, int discardMs, int lines, int dscp, bool sipRegister,
                                         bool sipInvite, bool sipBye, int rttSamples, int lossWindow, int* error) {
    if (error) *error = 0;
    if (bytesPerPacket > kVoipMaxBytesPerPacket) {
        bytesPerPacket = kVoipMaxBytesPerPacket;
        AuditLog("VoipTest Packet Size limited to %d bytes\r\n", bytesPerPacket);
    }
    // Held in 64 bits so that rate times lines cannot overflow before the range check. 50 packets
    // per second on 3 lines gives 150; a line count below 2 leaves the rate as it is.
    int64_t rate = std::max(packetsPerSecond, 0);
    if (lines >= 2) rate *= lines;
    // The rate travels as a 32-bit field but the packet cap is 10000: a faster rate leaves no
    // whole second to test.
    if (rate <= 0 || rate > kVoipMaxPacketsPerTest || durationSeconds < 0) {
        AuditLog("VoipTest: packet rate %lld refused\r\n", static_cast<long long>(rate));
        if (error) *error = kBadParameter;
        return nullptr;
    }
    auto t = std::make_shared<VoipTest>();
    t->name = name ? name : "";
    t->testServer = testServer;
    if (reportServer) {
        t->reportServer = *reportServer;
        t->hasReportServer = true;
    }
    t->bytesPerPacket = std::max(bytesPerPacket, 0);
    t->packetsPerSecond = static_cast<int>(rate);
    int64_t packets = static_cast<int64_t>(durationSeconds) * rate;
    t->durationS = durationSeconds;
    if (packets > kVoipMaxPacketsPerTest) {
        // Whole seconds only, so the total may land below the cap: 120 s at 150 per second would
        // be 18000 packets, so the session becomes 66 s and 9900 packets.
        t->durationS = static_cast<int>(kVoipMaxPacketsPerTest / rate);
        packets = static_cast<int64_t>(t->durationS) * rate;
        AuditLog("CreateVoipTest: Packets per test limited to %d\r\n", static_cast<int>(packets));
    }
    t->packets = static_cast<int>(packets);
    t->discardMs = discardMs;
    // A DSCP has six bits: a negative value becomes 0 and higher bits are cut off, so 70 becomes
    // 6.
    t->dscp = dscp < 0 ? 0 : dscp & 63;
    t->sipRegister = sipRegister;
    t->sipInvite = sipInvite;
    t->sipBye = sipBye;
    t->rttSamples = rttSamples;
    t->lossWindow = std::max(lossWindow, 0);
    t->session = NewVoipSessionId();
    AuditLog("Duration=%ds, pps=%d, ppt=%d, bpp=%d\r\n", t->durationS, t->packetsPerSecond, t->packets,
             t->bytesPerPacket);
    for (VoipDirectionResult* r : {&t->up, &t->down}) {
        r->sent.assign(static_cast<size_t>(t->packets), 0);
        r->received.assign(static_cast<size_t>(t->packets), kVoipNoPacket);
    }
    return t;
}

ReportBody VoipSessionReportBody(VoipTest* t) {
    // The report input points at the record's two direction results instead of copying them, so
    // the lock has to last until the body is built.
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    VoipReportInput in;
    in.testTo = t->testServer.dnsName;
    in.sessionName = t->name;
    in.testSpecId = t->testSpecId;
    in.testId = t->testId;
    in.up = &t->up;
    in.down = &t->down;
    in.packets = t->packets;
    in.lossWindow = t->lossWindow;
    in.mosX10 = t->mosX10;
    in.registerMs = t->registerMs;
    in.inviteMs = t->inviteMs;
    in.byeMs = t->byeMs;
    in.rtt = t->rtt;
    return SendV8VoipResults(in);
}

// The downstream counts only when it is expected; otherwise the finished upstream is enough.
bool VoipCallMeasured(const VoipTest& t) { return t.upDone.load() && (!t.downExpected.load() || t.downDone.load()); }

int VoipCallMosX10(const VoipTest& t) {
    if (!VoipCallMeasured(t) || !t.up.analysed) return -1;
    return GetMOSScoreX10(t.up, t.down, t.downDone.load());
}

void ProcessVoipUploadResults(VoipTest* t) {
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    ProcessVoipResults(&t->up, "Upstream", t->packets, t->lossWindow, t->discardMs);
}

void ProcessVoipDownloadResults(VoipTest* t) {
    std::lock_guard<std::mutex> lock(t->resultsMutex);
    ProcessVoipResults(&t->down, "Downstream", t->packets, t->lossWindow, t->discardMs);
}

int DecodeVoIPTestId(const char* bytes, int length, void*, HttpSession* session) {
    // The cast is unchecked: the post must have been given a VoipTest as its extra data, as both
    // senders here do.
    auto* t = session ? static_cast<VoipTest*>(session->extra) : nullptr;
    if (t && bytes && length > 0) {
        ReportIds ids = DecodeTestIds(std::string(bytes, static_cast<size_t>(length)));
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        t->reportId = ids.vlsId;
        t->secondId = ids.testId;
    }
    return length;
}

int SendVoipTestResults(VoipTest* t) {
    if (!t || !t->hasReportServer) return 0;
    t->status = kStatusReporting;
    {
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        // Cleared before the post, so that ids from an earlier reply cannot pass for this one's if
        // no reply is decoded.
        t->reportId = t->secondId = -1;
    }
    // The block above has released the mutex because building the body locks it again, as does
    // DecodeVoIPTestId when it stores the reply's ids.
    ReportBody body = VoipSessionReportBody(t);
    return POSTTestResults(t->reportServer, "VoIP", &body, DecodeVoIPTestId, t);
}

int SendDetailedVoIPReport(VoipTest* t) {
    if (!t || !t->hasReportServer) return 0;
    ReportBody body;
    {
        std::lock_guard<std::mutex> lock(t->resultsMutex);
        body.sections.push_back(FormatReportHeader("voip", t->testServer.dnsName.c_str(), t->testSpecId, t->testId,
                                                   t->name.empty() ? nullptr : t->name.c_str()) +
                                "&voip=" + FormatVoipReport(t->up, t->packets) + FormatVoipReport(t->down, t->packets));
    }
    return POSTTestResults(t->reportServer, "VoIP", &body, DecodeVoIPTestId, t);
}

void DeleteVoIPTest(std::shared_ptr<VoipTest>* test) {
    if (!test || !*test) return;
    {
        // This lock ends with its block, before the reference is dropped: if it is the last one,
        // the record is destroyed together with its mutex.
        std::lock_guard<std::mutex> lock((*test)->resultsMutex);
        (*test)->up = VoipDirectionResult();
        (*test)->down = VoipDirectionResult();
        (*test)->rtt = VoipRttResult();
    }
    test->reset();
}

std::shared_ptr<VoipTest> CreateVOIPTestSession(TestDefinition* task, int remainingSeconds) {
    if (!task || !task->servers.latchedTest) return nullptr;
    const VoipSpec& v = task->voip;
    ServerRecord reportServer = GetLatchedReportServer(&task->servers);
    // The local report server may be passed by address because the record copies it. The sipTests
    // bits choose the SIP steps: 1 for REGISTER, 2 for INVITE, 4 for BYE, so 5 asks for REGISTER
    // and BYE.
    auto t = CreateVOIPTest(nullptr, *task->servers.latchedTest, &reportServer, v.bytesPerPacket,
                            std::min(v.reportIntervalS, remainingSeconds), v.packetsPerSecond, v.discardMs, v.lines,
                            v.dscp, v.sipTests & 1, v.sipTests & 2, v.sipTests & 4, v.rttTests, v.lossWindow, nullptr);
    if (!t) return nullptr;
    t->testSpecId = task->testSpecId;
    t->testId = GetTestId();
    return t;
}

void DoVoIPTest(TestDefinition* task, const std::atomic<int>* agentStop) {
    if (!task || !(task->flags & def::kVoipOn)) {
        AuditLog("Not doing Voip test!!\n");
        return;
    }
    if (!task->servers.latchedTest || (agentStop && agentStop->load())) return;
    // Whole seconds: 90500 ms gives 90, and anything under 1000 ms runs no session.
    int total = task->voip.simulationMs / 1000;
    int used = 0;
    while (!(agentStop && agentStop->load()) && used < total) {
        SetAuditLogSectionStart();
        auto t = CreateVOIPTestSession(task, total - used);
        // A session of 0 s would add nothing to the used time, and the loop would never end.
        if (!t || t->durationS <= 0) break;
        t->agentStop = agentStop;
        RunVoIPTest(t.get());
        // Counts the record's own duration, which the packet cap may have shortened, so further
        // sessions make up the rest. With 150 s in total, a 60 s interval and no capping, they run
        // 60, 60 and 30 s. It must be read before DeleteVoIPTest empties the pointer.
        used += t->durationS;
        DeleteVoIPTest(&t);
    }
}

}  // namespace Trevanta
