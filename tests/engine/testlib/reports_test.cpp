// test-label: threads
// Reports: the streaming and its flush points, the header and speed keys, the reply's ids, the
// posting rules and error events, against the raw reply server.
#include <gtest/gtest.h>

#include "library_fixture.h"
#include <locale.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "support/temp_dir.h"
#include "support/test_clocks.h"
#include "testlib/agent_hooks.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/report_fields.h"
#include "testlib/report_stream.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/test_report.h"
#include "testserver/raw_reply_server.h"
#include "testserver/test_proxy.h"

using namespace Trevanta;
using QVTest::RawEnd;
using QVTest::RawHttpReply;
using QVTest::RawScript;

namespace {

// Makes a script whose whole reply is one piece.
RawScript Script(const std::string& bytes) {
    RawScript s;
    s.pieces.push_back({bytes, 0});
    return s;
}

// The body of a recorded request and its announced length.
std::pair<std::string, std::string> Split(const std::string& request) {
    // The request must contain the blank line that ends the headers. It is 4 bytes long, so the
    // body starts at end + 4.
    size_t end = request.find("\r\n\r\n");
    std::string head = request.substr(0, end);
    std::string body = request.substr(end + 4);
    size_t at = head.find("Content-Length: ");
    // "Content-Length: " is 16 characters long. When it is the last header, the head holds no line
    // break after it; the search then gives npos and substr simply stops at the end. Without the
    // header the length is empty and matches no body size.
    std::string length = at == std::string::npos ? "" : head.substr(at + 16, head.find("\r\n", at) - at - 16);
    return {length, body};
}

// Starts a raw reply server for each test, after the library's own set-up. The port is known only
// once the server has started, so the address is built on demand by HostAndPort().
class ReportTest : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        SetUniqueId("abc");
        ASSERT_TRUE(raw_.Start());
    }
    std::string HostAndPort() const { return "127.0.0.1:" + std::to_string(raw_.Port()); }
    QVTest::RawReplyServer raw_;
};

// Shows when the report stream really sends. The stream calls Probe for more text, and Probe first
// counts what has already come out at the other end of the socket pair. The arrived list gets one
// entry more than calls, since the call that ends the section is recorded too.
struct FlushProbe {
    int fd;                      // the reading end
    int perCall;                 // bytes each call writes
    int calls;                   // calls before -1
    std::vector<int> arrived;    // bytes at the peer when each call began
    int seen = 0;
};

// Drains the peer before writing, so the number recorded is what was flushed before this call.
// MSG_DONTWAIT ends the loop when the socket is empty; a blocking read would wait for bytes that
// are still in the stream's buffer.
int Probe(int index, char* out, int room, void* context) {
    auto* p = static_cast<FlushProbe*>(context);
    char sink[4096];
    ssize_t n;
    while ((n = recv(p->fd, sink, sizeof sink, MSG_DONTWAIT)) > 0) p->seen += static_cast<int>(n);
    // Must come before the check for the end, or the amount flushed by the last writing call would
    // not be seen.
    p->arrived.push_back(p->seen);
    if (index >= p->calls) return -1;
    int w = std::min(p->perCall, room);
    memset(out, 'x', static_cast<size_t>(w));
    return w;
}

// The two ends of the pair have different owners: fds[0] is handed to the SOCK and goes with it,
// while the reading end is closed by hand after the section is done.
std::vector<int> FlushPoints(int perCall, int calls) {
    int fds[2];
    socketpair(AF_UNIX, SOCK_STREAM, 0, fds);
    SOCK* sock = CreateSOCK();
    sock->fd = fds[0];
    FlushProbe probe{fds[1], perCall, calls, {}};
    int total = SendReportSection(sock, Probe, &probe);
    EXPECT_EQ(total, perCall * calls);
    CloseSocketOptShutdown(sock, false);
    close(fds[1]);
    return probe.arrived;
}

}  // namespace

// 600 bytes at index 0 flush after that call; 100 bytes per index flush after the tenth call.
TEST_F(ReportTest, StreamingFlushPoints) {
    QVTest::SteppingClock clock;
    QVTest::ScopedClock scoped(clock);
    std::vector<int> big = FlushPoints(600, 2);
    // With 600 bytes a call, each call finds the bytes of the one before already sent; the third
    // entry comes from the call that ends the section.
    EXPECT_EQ(big, (std::vector<int>{0, 600, 1200}));
    std::vector<int> small = FlushPoints(100, 12);
    ASSERT_EQ(small.size(), 13u);
    // After nine calls 900 bytes are still buffered, and the tenth brings 1000 across. The 200
    // bytes of the last two calls are still waiting when the end is reported, so the final entry
    // stays at 1000.
    EXPECT_EQ(small[9], 0);
    EXPECT_EQ(small[10], 1000);
    EXPECT_EQ(small[12], 1000);
    // A callback is never given more than the buffer's room.
    struct Greedy {
        static int Write(int index, char*, int room, void*) {
            EXPECT_LE(room, kReportBufferSize);
            return index < 5 ? room + 100 : -1;
        }
    };
    // A writer that claims 100 bytes more than its room is counted only up to the room, so five
    // calls give five full buffers. The null socket means the section is walked and counted
    // without a connection.
    EXPECT_EQ(SendReportSection(nullptr, Greedy::Write, nullptr), 5 * kReportBufferSize);
}

TEST_F(ReportTest, DerivedValuesAndHelpers) {
    // The result is the second value over the first, in tenths: 3000 / 1000 gives 30. It never
    // falls below 10, one connection, which is also the answer for a first value of 0. A quotient
    // too large for 32 bits is capped at INT32_MAX.
    EXPECT_EQ(GetConcurrentTCPX10(1000, 3000), 30);
    EXPECT_EQ(GetConcurrentTCPX10(3000, 1000), 10);
    EXPECT_EQ(GetConcurrentTCPX10(0, 1000), 10);
    EXPECT_EQ(GetConcurrentTCPX10(1, 200000000), 2000000000);  // 64-bit arithmetic, no wrap
    EXPECT_EQ(GetConcurrentTCPX10(1, 2000000000), INT32_MAX);
    // The share of the second value that the first leaves unused, in tenths of a percent: (3000 -
    // 1000) / 3000 = 66.67 %, rounded to 667. It is 0 when the first value is the larger.
    EXPECT_EQ(GetTCPForcedIdleX10(1000, 3000), 667);
    EXPECT_EQ(GetTCPForcedIdleX10(3000, 1000), 0);
    char out[16];
    // Each call returns the offset where the next element goes, and the first argument asks for a
    // comma in front. "12" ends at 2 and ",-3" at 5.
    int at = FormatIntDetailElement(false, out, sizeof out, 12, 0);
    at = FormatIntDetailElement(true, out, sizeof out, -3, at);
    EXPECT_STREQ(out, "12,-3");
    // ",-2147483648" needs 12 characters, and from offset 5 that passes the 16-byte buffer. The
    // offset comes back unchanged and the text so far is kept whole, not cut in the middle of a
    // number.
    EXPECT_EQ(FormatIntDetailElement(true, out, sizeof out, INT32_MIN, at), at);  // does not fit
    EXPECT_STREQ(out, "12,-3");
}

// A test thread's audit section is its own chain; the full log's section is the whole log
// whatever thread asks.
TEST_F(ReportTest, FullAuditLogIgnoresTheThreadsChain) {
    AuditLog("before.the.test\n");
    std::string own, full;
    std::thread test([&] {
        // The chain belongs to the calling thread, so it is opened, filled, read and closed inside
        // the same thread. The two strings are read only after join(), which makes the writes to
        // them visible here.
        NewThreadAudit();
        AuditLog("the.tests.line\n");
        own = AuditTextSection();
        full = SendFullAuditLog();
        CloseThreadAudit();
    });
    test.join();
    EXPECT_EQ(own.find("before"), std::string::npos) << own;
    EXPECT_NE(own.find("the.tests.line%0A"), std::string::npos) << own;
    EXPECT_NE(full.find("before.the.test%0A"), std::string::npos) << full;
    EXPECT_NE(full.find("the.tests.line%0A"), std::string::npos) << full;
}

TEST_F(ReportTest, SpeedReportKeys) {
    TestReport r;
    r.target = "tests.example & co";
    r.rtt = 20;
    r.rttMax = 40;
    r.rttAvg = 25;
    r.routeSpeed = 1000;
    r.down = {8000000, 3000, 87, 120, 30, {{10, 1000}, {20, 0}, {30, 2000}}, true, "GET 1MB", std::nullopt};
    r.up = {2000000, 800, -10, -1, -1, {}, false, "", std::nullopt};
    r.testSpecId = 12;
    // The test id is not part of the record; the report body picks it up from this setting.
    SetTestId(77);
    ReportBody body = SpeedReportBody(r, "sess 1");
    ASSERT_EQ(body.sections.size(), 3u);
    // Several values are derived from the record: a quality of 87 is sent as 9, the consistency is
    // 20 of 40 = 50 %, and line and route speed are multiplied by 1000. Concurrency is 3000 / 1000
    // = 3.0, and the forced idle share of 66.7 % loses its decimal. The test type starts with "h"
    // or "s" depending on the flag.
    EXPECT_EQ(body.sections[0],
              "plugin=speed&src=act&ip=0.0.0.0&testto=tests.example%20%26%20co&testspecid=12&sid=sess%201&testid=77"
              "&speed.dspeed=8000000&speed.uspeed=2000000&speed.qos=9&speed.uqos=-1&speed.rtt=20&speed.rttmax=40"
              "&speed.rttavg=25&speed.rttconsistency=50&speed.maxpause=120&speed.avgpause=30&speed.bandwidth=3000000"
              "&speed.routespeed=1000000&speed.forcedidle=66&speed.routeconc=3.0&speed.dtesttype=h%20GET%201MB"
              "&speed.utesttype=s%20&speed.latlonposition=-");
    // The sample {20, 0} is left out of both lists because it carries no bytes, which keeps times
    // and bytes paired. The console text checked below still lists it.
    EXPECT_EQ(body.sections[1], "&detail.dms=10,30,&detail.dby=1000,2000,&detail.xms=-&detail.xby=-");
    EXPECT_EQ(body.sections[2].rfind("&detail.console=Serial%20number%20%20%20%3A%20TRV25717850C26C9CD0D89D%0A", 0), 0u);
    EXPECT_NE(body.sections[2].find("%0ADownload%20packet%20detail%0A10%201000%0A20%200%0A"), std::string::npos);

    // A German numeric locale changes no byte.
    r.accuracy = 12.5;
    r.latitude = 51.5;
    r.longitude = -0.25;
    std::string before = SpeedReportBody(r, "s").sections[0];
    EXPECT_NE(before.find("&speed.latlonposition=51.50000%2C%20-0.25000%20%5B12.5m%5D"), std::string::npos);
    // These locales write a decimal comma. If neither is installed, setlocale returns null and the
    // comparison is skipped.
    if (setlocale(LC_NUMERIC, "de_DE.UTF-8") || setlocale(LC_NUMERIC, "de_DE")) {
        EXPECT_EQ(SpeedReportBody(r, "s").sections[0], before);
        // The locale holds for the whole process, so it is put back before other tests format
        // numbers.
        setlocale(LC_NUMERIC, "C");
    }
}

// The POST announces exactly the bytes it sends; "vlsid=0" leaves the report id at -1 and
// "testid=77" becomes the current test id.
TEST_F(ReportTest, SpeedReportPostAndReplyIds) {
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vlsid=0&testid=77")));
    TestHandle h = nullptr;
    ASSERT_EQ(NewTestReport(&h), 0);
    std::vector<DataTime> samples;
    for (int i = 0; i < 500; ++i) samples.push_back({i * 10, 1460u * static_cast<uint32_t>(i)});
    ReportDownloadSpeedResults(h, 5000000, 6000, 95, 10, 5, samples.data(), static_cast<int>(samples.size()));
    ReportQualityTestTarget(h, "127.0.0.1");
    // Makes the audit text long, so that the announced length is compared for a body of more than
    // 10000 bytes and not just for a short one.
    for (int i = 0; i < 300; ++i) AuditLog("audit line %d for the report\n", i);
    // Starts at a value that no reply contains, so the -1 below proves that the call wrote to it.
    int reportId = 5;
    EXPECT_EQ(SendSpeedTestReport(h, HostAndPort().c_str(), "sid", &reportId), 200);
    EXPECT_EQ(reportId, -1);
    EXPECT_EQ(GetTestId(), 77);
    ASSERT_EQ(raw_.Requests().size(), 1u);
    auto [length, body] = Split(raw_.Requests()[0]);
    EXPECT_EQ(length, std::to_string(body.size()));
    EXPECT_GT(body.size(), 10000u);
    EXPECT_EQ(body.rfind("plugin=speed&src=act&", 0), 0u);
    EXPECT_NE(body.find("audit%20line%20299"), std::string::npos);
    EXPECT_EQ(AuditLogContent().find("Failed to send content"), std::string::npos);

    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vlsid=42&testid=78")));
    EXPECT_EQ(SendSpeedTestReport(h, HostAndPort().c_str(), "sid", &reportId), 200);
    EXPECT_EQ(reportId, 42);
    EXPECT_NE(AuditLogContent().find(". Id=42\n"), std::string::npos);
    // The reply names an id, but its status is 500. The status is returned as it is, the id in the
    // body is not taken, and the 42 from the previous post is overwritten with -1.
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 500 Oops", "", "vlsid=43")));
    EXPECT_EQ(SendSpeedTestReport(h, HostAndPort().c_str(), "sid", &reportId), 500);
    EXPECT_EQ(reportId, -1);
    ASSERT_EQ(ReleaseTestReport(h), 0);
    // A released handle is refused with -3, by sending as well as by the setters.
    EXPECT_EQ(SendSpeedTestReport(h, HostAndPort().c_str(), "sid", &reportId), -3);
    EXPECT_EQ(ReportRttResults(h, 1, 1, 1, 1), -3);
}

// The quality report: "act." keys in the C locale, the statistics the agent supplies, and "-"
// for an unknown position; its POST announces the bytes it sends.
TEST_F(ReportTest, QualityReport) {
    AgentHooks hooks;
    // The hook's text goes into the first section as it stands, right after the sid, so it must
    // bring its own leading "&".
    hooks.networkStatistics = [] { return std::string("&act.netdown=-1"); };
    SetAgentHooks(hooks);
    TestReport r;
    r.target = "t";
    r.routeSpeed = 1000;
    r.down.lineSpeed = 3000;
    r.down.speed = 2500000;
    r.up.lineSpeed = 500;
    ReportBody body = QualityReportBody(r, "s");
    EXPECT_EQ(body.sections[0].rfind("plugin=act&src=act&ip=", 0), 0u);
    EXPECT_NE(body.sections[0].find("&sid=s&act.netdown=-1&act.dspeed=2500000&act.uspeed=0&act.qos=-1"), std::string::npos);
    // Line speeds are written here without the factor of 1000 that the speed report applies, and
    // forced idle keeps its decimal. The upload's 500 is below the route speed of 1000, so it
    // shows one connection and no idle share.
    EXPECT_NE(body.sections[0].find("&act.tcpmtu=1458&act.maxroutespeed=1000&act.maxlinespeed=3000&act.concurrenttcp=3.0"
                                    "&act.tcpforcedidle=66.7&act.umaxlinespeed=500&act.uconcurrenttcp=1.0"
                                    "&act.utcpforcedidle=0.0&act.version=3.0.0.29&act.runtime="),
              std::string::npos);
    EXPECT_EQ(body.sections[1], "&act.latlonposition=-");
    // The hooks are not tied to this report, so they are cleared before the next one is built.
    SetAgentHooks(AgentHooks{});

    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vlsid=3")));
    TestHandle h = nullptr;
    ASSERT_EQ(NewQualityTestReport(&h), 0);
    int id = 0;
    EXPECT_EQ(SendQualityTestReport(h, HostAndPort().c_str(), nullptr, &id), 200);
    EXPECT_EQ(id, 3);
    auto [length, sent] = Split(raw_.Requests()[0]);
    EXPECT_EQ(length, std::to_string(sent.size()));
    ReleaseQualityTestReport(h);
}

// The quality blocks: the upload's receiving-side counters, then the download's sending-side
// ones, before the position; their event lists fill the detail lists. A block is left out when
// its direction has none.
TEST_F(ReportTest, QualityReportTcpCounters) {
    QualityMetrics sent;
    sent.tcpMtu = 1400;
    sent.txRetxTmo = 5;
    sent.txDupAcks = 7;
    sent.txEvents.times = {100, 250};
    sent.txEvents.bytes = {1448, 2896};
    QualityMetrics received;
    received.tcpMtu = 1400;
    received.rxPooo = 3;
    // The largest unsigned 32-bit value; a signed format would write it as -1.
    received.rxBytesLost = 4294967295u;
    received.rxEvents.times = {40};
    received.rxEvents.bytes = {1000};
    const std::string sentKeys =
        "&act.tcptxrtxtmo=5&act.tcptxrtxfast=0&act.tcptxpretx=0&act.tcptxbretx=0&act.tcptxsndwinclose=0"
        "&act.tcptxrcvwinupd=0&act.tcptxrcvacktoomuch=0&act.tcptxrcvdupack=7&act.tcptxsndprobe=0"
        "&act.tcptxpersisttimeo=0&act.tcpmtu=1400";
    const std::string receivedKeys =
        "&act.tcprxpooo=3&act.tcprxbooo=0&act.tcprxpow=0&act.tcprxbow=0&act.tcprxdop=0&act.tcprxdob=0"
        "&act.tcprxpdp=0&act.tcprxpdb=0&act.tcprxcrcerr=0&act.tcprxboff=0&act.tcprxts=0&act.tcprxprobe=0"
        "&act.tcprxwinzeroup=0&act.tcpbyteslost=4294967295&act.tcpmtu=1400";
    struct Case {
        bool down, up;
        std::string counters;
    } cases[] = {
        {true, true, receivedKeys + sentKeys},
        {true, false, sentKeys},
        {false, true, receivedKeys},
        {false, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.down ? "down " : "") + (c.up ? "up" : ""));
        TestReport r;
        // Both directions have samples in each case, yet the lists checked below stay "-" without
        // counters: they are filled from the counters' event lists and not from the speed samples.
        r.down.samples = {{1, 500}};
        r.up.samples = {{2, 600}};
        if (c.down) r.down.quality = sent;
        if (c.up) r.up.quality = received;
        ReportBody body = QualityReportBody(r, "s");
        // The received block comes first although the download is set first, and the position
        // closes the section even when both blocks are left out.
        EXPECT_EQ(body.sections[1], c.counters + "&act.latlonposition=-");
        EXPECT_EQ(body.sections[2].find(c.down ? "&detail.xms=100,250,&detail.xby=1448,2896,"
                                               : "&detail.xms=-&detail.xby=-") != std::string::npos,
                  true)
            << body.sections[2];
        EXPECT_EQ(body.sections[2].find(c.up ? "&detail.uxms=40,&detail.uxby=1000," : "&detail.uxms=-&detail.uxby=-") !=
                      std::string::npos,
                  true)
            << body.sections[2];
    }

    // Through the record's setters: the blocks reach the posted report.
    raw_.SetScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vlsid=3")));
    TestHandle h = nullptr;
    ASSERT_EQ(NewQualityTestReport(&h), 0);
    ASSERT_EQ(ReportDownloadQualityResults(h, sent), 0);
    ASSERT_EQ(ReportUploadQualityResults(h, received), 0);
    int id = 0;
    EXPECT_EQ(SendQualityTestReport(h, HostAndPort().c_str(), nullptr, &id), 200);
    auto [length, posted] = Split(raw_.Requests()[0]);
    EXPECT_EQ(length, std::to_string(posted.size()));
    // Searching for the joined text checks the order as well: nothing may stand between the two
    // blocks or before the position.
    EXPECT_NE(posted.find(receivedKeys + sentKeys + "&act.latlonposition=-"), std::string::npos);
    ReleaseQualityTestReport(h);
    EXPECT_EQ(ReportDownloadQualityResults(h, sent), -3);
}

namespace {
// Queues the replies to the three requests that fetch the server's configuration. They are used up
// in order, one per connection, so a script for the post itself must be queued after this call.
void ScriptConfig(QVTest::RawReplyServer& raw) {
    raw.QueueScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vls.version=8.0\n")));
    raw.QueueScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "digest\n")));
    raw.QueueScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "acmver=1\n")));
}
}  // namespace

// A post that reached the server is never repeated, even without an answer.
TEST_F(ReportTest, PostSentOnceIsNotRepeated) {
    ScriptConfig(raw_);
    RawScript silent;  // reads the report, closes without a reply
    raw_.QueueScript(silent);
    ServerRecord server = NewServerWithDNSName(HostAndPort().c_str());
    ReportBody body = ErrorEventBody(2, 1, "Plugin", "speed", "x");
    EXPECT_EQ(POSTTestResults(server, "Speed", &body, nullptr, nullptr), 0);
    // Three connections fetch the configuration and one carries the report; a repeated post would
    // make it five. The result is 0 because no status ever came back.
    EXPECT_EQ(raw_.Connections(), 4u);
    EXPECT_NE(AuditLogContent().find("\nPosting Speed Test results to 127.0.0.1, port " + std::to_string(raw_.Port())),
              std::string::npos);
}

// A refused connection is tried again, four attempts in all, 1 s of clock apart.
TEST_F(ReportTest, RefusedPostIsRetried) {
    QVTest::SteppingClock clock;
    QVTest::ScopedClock scoped(clock);
    ScriptConfig(raw_);
    ServerRecord server = NewServerWithDNSName(HostAndPort().c_str());
    // Fetches the configuration while the server still answers. Were it not cached before Stop(),
    // the failed connections counted below could belong to the configuration requests and not to
    // the post.
    ASSERT_EQ(GetServerConfig(&server), 1);  // now cached
    raw_.Stop();
    ReportBody body = ErrorEventBody(2, 1, "Plugin", "speed", "x");
    EXPECT_EQ(POSTTestResults(server, "Speed", &body, nullptr, nullptr), 0);
    std::string log = AuditLogContent();
    size_t failures = 0;
    // Counts the log entries by searching again from one character past the last match.
    for (size_t at = log.find("Connect failed ["); at != std::string::npos; at = log.find("Connect failed [", at + 1)) ++failures;
    EXPECT_EQ(failures, 4u);
}

TEST_F(ReportTest, ErrorEvents) {
    EXPECT_EQ(GetErrorDescription(4096, 2), "Ping: Failed to create raw socket");
    // A pair without a known text gives "-", which is also what the report then sends as its
    // description.
    EXPECT_EQ(GetErrorDescription(5, 1), "-");
    ReportBody body = ErrorEventBody(2, 0x10001, "Plugin", "speed", GetErrorDescription(2, 1).c_str());
    // The code joins two numbers: the first argument goes into the upper 16 bits, and only the
    // lower 16 bits of the second are kept. For 2 and 0x10001 that is 2 x 65536 + 1 = 131073.
    EXPECT_EQ(body.sections[0],
              "plugin=error&src=act&testspecid=0&sid=&error.source=Trevanta&error.type=Plugin&error.id=speed"
              "&error.code=131073&error.desc=Speed%3A%20Could%20not%20connect%20to%20speed%20port");
    ScriptConfig(raw_);
    raw_.QueueScript(Script(RawHttpReply("HTTP/1.1 200 OK", "", "vlsid=9")));
    ServerRecord server = NewServerWithDNSName(HostAndPort().c_str());
    EXPECT_EQ(PostErrorEvent(server, 0, 3), 200);
    ASSERT_EQ(raw_.Requests().size(), 4u);
    // Requests 0 to 2 fetched the configuration, so the event is number 3. With a first argument
    // of 0 the code is simply 3, and the audit text follows directly after the description.
    auto [length, sent] = Split(raw_.Requests()[3]);
    EXPECT_EQ(length, std::to_string(sent.size()));
    EXPECT_EQ(sent.rfind("plugin=error&src=act&testspecid=0&sid=&error.source=Trevanta&error.type=GeneralError"
                         "&error.id=ACT&error.code=3&error.desc=-&detail.console=Serial",
                         0),
              0u);
}
