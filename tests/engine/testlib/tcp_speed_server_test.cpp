// test-label: threads
// The TCP speed test server over loopback: download amount and "**STOP**", upload announcement
// bounds and the upload report, listener ports and stop with clients still connected.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/satellite_threads.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

// Returns a blocking loopback socket that the caller must close, or -1 when the connection is
// refused, which ListenerKeptOnItsPortRestartedOnAnother uses to show that a port is no longer
// listening.
int Connect(int port) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Reads until the peer closes or `max` bytes came, each wait up to 5 s; the bytes read, -1 on a
// stall.
long long ReadAll(int fd, long long max) {
    long long total = 0;
    std::vector<char> buffer(65536);
    // The limit is checked between reads, so the total can pass `max` by up to 65535 bytes; a test
    // that expects an exact total therefore also notices surplus bytes that arrive with the last
    // read.
    while (total < max) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 5000) != 1) return -1;
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        // A reset ends the loop just as an orderly close does, so a server that closes with client
        // data still unread is not mistaken for a stall.
        if (n <= 0) break;
        total += n;
    }
    return total;
}

// The limit of 2^40 bytes is out of reach here, so in practice the read ends at the close or after
// 5 s of silence. Data still in flight is drained and ignored.
bool PeerCloses(int fd) { return ReadAll(fd, 1LL << 40) >= 0; }

bool SendAll(int fd, const std::string& bytes) {
    // A short send counts as failure, there being no retry. MSG_NOSIGNAL turns a write to a closed
    // connection into an error return; SIGPIPE would end the whole test process.
    return send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
}

// Reads a big-endian word: bytes 0, 0, 0, 2 give 2. The caller must make sure that at + 3 is
// inside the vector.
uint32_t Word(const std::vector<uint8_t>& b, size_t at) {
    return static_cast<uint32_t>(b[at]) << 24 | static_cast<uint32_t>(b[at + 1]) << 16 |
           static_cast<uint32_t>(b[at + 2]) << 8 | b[at + 3];
}

class ThroughputServer : public testing::Test {
protected:
    void SetUp() override {
        OpenAuditLog(1 << 20);
        // The amount is set without a handle, so it is put back to 0 here lest one test's value
        // reach the next.
        SetTcpSpeedServerDownloadBytes(0);
    }
    void TearDown() override {
        // This also runs after a failed ASSERT, so a handle in `handles_` is stopped however its
        // test ended.
        for (TestHandle h : handles_) TcpSpeedServerStop(h);
        EXPECT_EQ(SatServerThreadsRunning(), 0);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
    }
    int Start(int direction, int port = 0) {
        TestHandle h = nullptr;
        // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void.
        // Port 0 lets the system choose, hence the query for the bound port below.
        EXPECT_EQ(TcpSpeedServerStart(direction, &h, port, 0), kTestOk);
        handles_.push_back(h);
        int bound = 0;
        EXPECT_EQ(TcpSpeedServerGetPort(h, &bound), kTestOk);
        return bound;
    }
    std::vector<TestHandle> handles_;
};

TEST_F(ThroughputServer, UploadAnnouncement) {
    struct Case {
        const char* bytes;
        int result;
        int header;
    };
    // The last column is the length of the whole announcement, where the data begins: 13 bytes up
    // to "=", 4 digits and the closing "**" make 19. It is 0 wherever no complete, acceptable
    // announcement was found.
    const Case cases[] = {
        {"**TESTLENGTH=1000**data", 1000, 19},
        {"**TESTLENGTH=0**", kDefaultUploadTestLengthMs, 16},
        {"**TESTLENGTH=120000**", 120000, 21},
        {"**TESTLENGTH=120001**", kBadParameter, 0},         // beyond the array we would make
        {"**TESTLENGTH=99999999999999999999**", kBadParameter, 0},
        {"**TESTLENGTH=abc**", kBadParameter, 0},
        {"**TESTLENGTH=1000*x", kBadParameter, 0},
        {"**TESTLENGTH=1000", kUploadLengthIncomplete, 0},     // may still end in "**"
        {"**TEST", kUploadLengthIncomplete, 0},
        {"hello", kUploadLengthAbsent, 0},
        {"**TESTLENGTH=0000000000000000000", kBadParameter, 0},  // 32 bytes without an end
    };
    for (const Case& c : cases) {
        // Starts at -1 so that an expected 0 proves the parser wrote it.
        int header = -1;
        EXPECT_EQ(ParseUploadTestLength(c.bytes, static_cast<int>(strlen(c.bytes)), &header), c.result) << c.bytes;
        EXPECT_EQ(header, c.header) << c.bytes;
    }
}

TEST_F(ThroughputServer, UploadReportEncoding) {
    // Slots holding zero are left out: indexes 1 and 3 remain, giving a count of 2 and then two
    // index and value pairs, 4 + 2 × 8 = 20 bytes.
    const std::vector<uint8_t> report = EncodeUploadReport({0, 5, 0, 0x01020304});
    const std::vector<uint8_t> expected = {0, 0, 0, 2, 0, 0, 0, 1, 0, 0, 0, 5, 0, 0, 0, 3, 1, 2, 3, 4};
    EXPECT_EQ(report, expected);
    EXPECT_EQ(EncodeUploadReport({}), (std::vector<uint8_t>{0, 0, 0, 0}));
}

// The server sends the amount and a sixteenth, then waits for the client's "**STOP**".
TEST_F(ThroughputServer, DownloadSendsTheAmountThenStops) {
    SetTcpSpeedServerDownloadBytes(1600000);
    const int port = Start(kSpeedServerDownload);
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    // 1600000 + 1600000 / 16 = 1700000.
    EXPECT_EQ(ReadAll(fd, 1700000), 1700000);
    ASSERT_TRUE(SendAll(fd, "**ST"));
    ASSERT_TRUE(SendAll(fd, "OP**"));  // found across reads
    EXPECT_EQ(ReadAll(fd, 1LL << 40), 0);  // nothing more, then the close
    close(fd);
}

// The marker is found however the client's bytes were split into reads, and only when whole.
TEST(SpeedStopRingTest, MarkerAcrossReads) {
    struct Case {
        std::vector<std::string> reads;
        bool found;  // by the last read
    } cases[] = {
        {{"**STOP**"}, true},
        {{"data**ST", "OP**"}, true},
        {{"*", "*", "S", "T", "O", "P", "*", "*"}, true},
        {{"**STOP*", "*more"}, true},
        {{"**ST", "xOP**"}, false},
        {{"**STO"}, false},
        {{std::string(70000, 'x') + "**STOP**" + std::string(100, 'y')}, true},
        {{"*", "*ST", "OP**" + std::string(70000, 'x')}, true},
        {{"**STOP**", "after"}, false},
    };
    for (const Case& c : cases) {
        SpeedStopRing ring;
        bool found = false;
        // Only the last result is kept, so "**STOP**" followed by "after" expects false: Push
        // answers for the read that completes the marker and does not go on reporting it.
        for (const std::string& r : c.reads) found = ring.Push(r.data(), r.size());
        EXPECT_EQ(found, c.found) << c.reads.size() << " reads, first \"" << c.reads[0] << "\"";
    }
}

TEST_F(ThroughputServer, DownloadStopsEarlyOnRequest) {
    const int port = Start(kSpeedServerDownload);
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    EXPECT_GE(ReadAll(fd, 200000), 200000);
    ASSERT_TRUE(SendAll(fd, "**STOP**"));
    EXPECT_TRUE(PeerCloses(fd));
    close(fd);
}

// The report gives back every data byte the client sent (not the announcement nor the marker),
// at millisecond indexes within the announced length.
TEST_F(ThroughputServer, UploadReportCountsTheData) {
    const int port = Start(kSpeedServerUpload);
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "**TESTLENGTH=2000**"));
    const std::string chunk(4096, 'x');
    long long sent = 0;
    for (int i = 0; i < 50; ++i) {
        ASSERT_TRUE(SendAll(fd, chunk));
        sent += static_cast<long long>(chunk.size());
    }
    ASSERT_TRUE(SendAll(fd, "**STOP**"));
    std::vector<uint8_t> report;
    std::vector<char> buffer(4096);
    for (;;) {
        pollfd p{fd, POLLIN, 0};
        ASSERT_EQ(poll(&p, 1, 5000), 1);
        ssize_t n = recv(fd, buffer.data(), buffer.size(), 0);
        ASSERT_GT(n, 0);
        report.insert(report.end(), buffer.begin(), buffer.begin() + n);
        // The size test comes first because Word needs four bytes. A count of 2 means 20 bytes in
        // all; a close before the announced size fails the ASSERT_GT above.
        if (report.size() >= 4 && report.size() == 4 + 8ull * Word(report, 0)) break;
    }
    long long reported = 0;
    for (uint32_t i = 0; i < Word(report, 0); ++i) {
        // Each entry is 8 bytes after the count: the index at 4 + 8i, its byte count at 8 + 8i.
        EXPECT_LT(Word(report, 4 + 8 * i), 2000u + kUploadGraceMs);
        reported += Word(report, 8 + 8 * i);
    }
    EXPECT_EQ(reported, sent);
    close(fd);
}

// A length beyond 120000 ms is refused: no report, the connection closes.
TEST_F(ThroughputServer, UploadLengthTooLongRefused) {
    const int port = Start(kSpeedServerUpload);
    int fd = Connect(port);
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(SendAll(fd, "**TESTLENGTH=120001**" + std::string(1000, 'x')));
    // 0 means closed without a byte sent; a connection left open would give -1.
    EXPECT_EQ(ReadAll(fd, 1LL << 40), 0);
    close(fd);
    EXPECT_NE(AuditLogContent().find("test length refused"), std::string::npos);
}

TEST_F(ThroughputServer, ListenerKeptOnItsPortRestartedOnAnother) {
    TestHandle first = nullptr;
    ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &first, 0, 0), kTestOk);
    int port = 0;
    ASSERT_EQ(TcpSpeedServerGetPort(first, &port), kTestOk);
    TestHandle same = nullptr;
    // Asking for the port already in use returns the existing handle, so there is still one
    // listener to stop.
    ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &same, port, 0), kTestOk);
    EXPECT_EQ(same, first);
    // Another port: the old listener goes.
    TestHandle other = nullptr;
    ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &other, 0, 0), kTestOk);
    handles_.push_back(other);
    EXPECT_NE(other, first);
    EXPECT_EQ(TcpSpeedServerGetPort(first, &port), kInvalidHandle);
    // Dials the first listener's port, so the failed query above must have left `port` unchanged.
    EXPECT_EQ(Connect(port), -1);
    EXPECT_EQ(TcpSpeedServerStop(first), kInvalidHandle);
    TestHandle bad = nullptr;
    EXPECT_EQ(TcpSpeedServerStart(2, &bad, 0, 0), kBadParameter);
    EXPECT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &bad, 70000, 0), kBadParameter);
}

// Stop ends the listener and clients that neither read nor write.
TEST_F(ThroughputServer, StopEndsConnectedClients) {
    TestHandle down = nullptr;
    TestHandle up = nullptr;
    ASSERT_EQ(TcpSpeedServerStart(kSpeedServerDownload, &down, 0, 0), kTestOk);
    ASSERT_EQ(TcpSpeedServerStart(kSpeedServerUpload, &up, 0, 0), kTestOk);
    int downPort = 0;
    int upPort = 0;
    TcpSpeedServerGetPort(down, &downPort);
    TcpSpeedServerGetPort(up, &upPort);
    std::vector<int> fds;
    // Download clients get the even places and upload clients the odd ones, so fds[1] is the first
    // upload client.
    for (int i = 0; i < 3; ++i) {
        fds.push_back(Connect(downPort));
        fds.push_back(Connect(upPort));
    }
    ASSERT_TRUE(SendAll(fds[1], "**TESTLENGTH=60000**"));
    // connect can return before the server has accepted, so the count is polled for up to 200 × 5
    // ms = 1 s. Six is one per client; the two listeners are not counted.
    for (int i = 0; i < 200 && SatServerThreadsRunning() < 6; ++i) usleep(5000);
    EXPECT_EQ(SatServerThreadsRunning(), 6);
    EXPECT_EQ(TcpSpeedServerStop(down), kTestOk);
    EXPECT_EQ(TcpSpeedServerStop(up), kTestOk);
    // Checked without waiting: Stop must not return before its client threads have ended.
    EXPECT_EQ(SatServerThreadsRunning(), 0);
    for (int fd : fds) {
        EXPECT_TRUE(PeerCloses(fd));
        close(fd);
    }
}

}  // namespace
