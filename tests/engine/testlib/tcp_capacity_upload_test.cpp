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

#include "capacity_arrivals.h"
#include "connection_server.h"
#include "library_fixture.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/handle_registry.h"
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
// Its connection's counters tell what reached it (`crossed`).
void ReadAtPace(int c, uint64_t limit, TestlibTest::CrossedNotes* crossed) {
    crossed->Add(c);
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
    crossed->Remove(c);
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
// once the server acknowledged the last byte: every round reads what reached the server within
// it (by the server's own counters; its pace when the machine lets its thread keep it), and the
// server was still taking data in the window's last quarter second. A window closed as the socket
// took the limit would hold the limit over the whole 4 s phase (half the pace), two seconds of it
// with nothing arriving.
TEST_F(TcpCapacityUpload, AnUploadEndsWhenTheServerAcknowledgedAllItWasHanded) {
    constexpr uint64_t kLimit = 2000000;
    constexpr int kPhaseMs = 4000;
    TestlibTest::CrossedNotes crossed(true);
    TestlibTest::ConnectionServer server([&crossed](int c) { ReadAtPace(c, kLimit, &crossed); });
    ASSERT_GT(server.port(), 0);
    fake_.SetVls("vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=speed\nvls.download.port=" +
                 std::to_string(server.port()) + "\nvls.upload.port=" + std::to_string(server.port()) +
                 "\nvls.xfer=" + std::to_string(kLimit) + "\n");
    ClearServerCache();
    // A stated capacity far above the pace with a 99 % target: the search ends on its first step.
    ASSERT_EQ(TcpCapacityTestInit(kTcpCapUpload, &h_, fake_.HostAndPort().c_str(), kPhaseMs, kPhaseMs, 1000000000, 0,
                                  2, 0, 99, 1, 0, 1),
              kTestOk);
    TestlibTest::MeasuredWindows measured(FindHandleOf<TcpCapacityTest>(h_, kTcpCapacityMagic).get());
    const int started = TcpCapacityTestStart(h_, true);
    const auto windows = measured.Stop();
    ASSERT_EQ(started, kTestOk);
    int status = 0;
    TcpCapacityTestGetStatus(h_, &status);
    ASSERT_EQ(status, kStatusComplete) << AuditLogContent();
    const std::vector<int> figures = RoundFigures(AuditLogContent());
    const std::vector<int> windowsMs = TestlibTest::LoggedWindowsMs(AuditLogContent());
    ASSERT_FALSE(figures.empty()) << AuditLogContent();
    ASSERT_EQ(windows.size(), figures.size()) << AuditLogContent();
    ASSERT_EQ(windowsMs.size(), figures.size()) << AuditLogContent();
    for (size_t i = 0; i < figures.size(); ++i) {
        const int kbps = figures[i];
        // The session opens the window as it leaves slow start, and the round's thread raises the
        // measuring flag at its next look; the server acknowledges what it took at once, and
        // within its delayed acknowledgement's time as it reads at its pace: 50 ms for both.
        const auto within = TestlibTest::CrossedInWindow(crossed, windows[i], windowsMs[i],
                                                         std::chrono::microseconds(0), std::chrono::milliseconds(50));
        const auto rates = TestlibTest::CrossedKbps(within, windowsMs[i], 65536);
        EXPECT_LE(kbps, rates.mostKbps) << rates.leastKbps << " to " << rates.mostKbps << " kbps reached the server\n"
                                        << AuditLogContent();
        EXPECT_GE(kbps, rates.leastKbps) << rates.leastKbps << " to " << rates.mostKbps
                                         << " kbps reached the server\n" << AuditLogContent();
        EXPECT_GT(crossed.AtMost(windows[i].closedBy - std::chrono::milliseconds(250), windows[i].closedBy), 0u)
            << "nothing reached the server in the window's last quarter second\n" << AuditLogContent();
    }
}

}  // namespace
