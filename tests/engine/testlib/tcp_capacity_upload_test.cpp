// test-label: threads
// An upload's round closes when the server acknowledged all the session handed over, not when
// its socket took the last of it: on a path slower than the client, the socket takes the whole
// transfer at once and the link carries it after.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "connection_server.h"
#include "library_fixture.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/tcp_capacity_test.h"
#include "testlib/tcp_speed_server.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

constexpr int kBytesPerMs = 1000;  // the upload server's pace: 8 Mbit/s

// An upload server that reads the announcement, then `limit` bytes at its pace, then closes.
void ReadAtPace(int c, uint64_t limit) {
    std::vector<char> buffer(16384);
    std::string head;
    while (head.size() < 64 && (head.size() < 15 || head.find("**", 13) == std::string::npos)) {
        if (recv(c, buffer.data(), 1, 0) <= 0) break;
        head.push_back(buffer[0]);
    }
    const auto start = std::chrono::steady_clock::now();
    uint64_t done = 0;
    while (done < limit) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(done / kBytesPerMs));
        const ssize_t n = recv(c, buffer.data(), std::min<uint64_t>(buffer.size(), limit - done), 0);
        if (n <= 0) break;
        done += static_cast<uint64_t>(n);
    }
    close(c);
}

// Each one-session round's figure in the audit log ("  1 sockets achieved %llukbps.").
std::vector<int> RoundFigures(const std::string& log) {
    std::vector<int> figures;
    const char* const kRound = "  1 sockets achieved ";
    for (size_t at = log.find(kRound); at != std::string::npos; at = log.find(kRound, at + 1))
        figures.push_back(std::atoi(log.c_str() + at + strlen(kRound)));
    return figures;
}

class TcpCapacityUpload : public TestlibTest::LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        OpenAuditLog(1 << 22);
        SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        fake_.SetAcmCaps("");
        ClearServerCache();
    }
    void TearDown() override {
        if (h_) TcpCapacityTestDelete(h_);
        EXPECT_TRUE(WaitForLibraryThreads(10000));
        SetLocalEndpoint(nullptr);
        ClearServerCache();
    }
    QVTest::FakeTestController fake_;
    TestHandle h_ = nullptr;
};

// The data limit (2 MB) goes into the socket at once and takes the server 2 s to read; the
// session leaves slow start a second in, while the link still carries it, and the window closes
// once the server acknowledged the last byte: every round reads the server's pace. A window
// closed as the socket took the limit would hold the limit over the whole 4 s phase (half the pace).
TEST_F(TcpCapacityUpload, AnUploadEndsWhenTheServerAcknowledgedAllItWasHanded) {
    constexpr uint64_t kLimit = 2000000;
    constexpr int kPhaseMs = 4000;
    constexpr int kPaceKbps = kBytesPerMs * 8;
    TestlibTest::ConnectionServer server([](int c) { ReadAtPace(c, kLimit); });
    ASSERT_GT(server.port(), 0);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(server.port()) + "\nvls.upload.port=" + std::to_string(server.port()) +
                 "\nvls.xfer=" + std::to_string(kLimit) + "\n");
    ClearServerCache();
    // A stated capacity far above the pace with a 99 % target: the search ends on its first step.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &h_, fake_.HostAndPort().c_str(), kPhaseMs, kPhaseMs, 1000000000, 0,
                                  2, 0, 99, 1, 0, 1),
              kTestOk);
    ASSERT_EQ(TcpCapacityTestStart(h_, true), kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    const std::vector<int> figures = RoundFigures(AuditLogContent());
    ASSERT_FALSE(figures.empty()) << AuditLogContent();
    for (int kbps : figures) {
        // Slack below for a server thread that falls behind its pace on a busy machine.
        EXPECT_GE(kbps, kPaceKbps * 3 / 4) << AuditLogContent();
        EXPECT_LE(kbps, kPaceKbps * 105 / 100) << AuditLogContent();
    }
}

}  // namespace
