#pragma once
// The common start of the UDP capacity tests over loopback: the library fixture on a clock four
// times real time, the library's capacity server limited to 3.2 Mbit/s (a search from 2 Mbit/s
// reaches it in a few streams) and the fake test controller naming its port. At the end the
// server stops and no library thread may still run.

#include <gtest/gtest.h>

#include <string>

#include "library_fixture.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/audit_log.h"
#include "testlib/library_threads.h"
#include "testlib/server_config.h"
#include "testlib/sockets.h"
#include "testlib/test_errors.h"
#include "testlib/udp_capacity_server.h"

namespace TestlibTest {

inline std::string CapacityVls(int port) {
    return "vls.version=8.0\nvls.clientip=127.0.0.1\nvls.plugins=capacity\ncapacity.port=" + std::to_string(port) +
           "\n";
}

// The final stream of a run whose reading is held to a bound lasts one real second, whatever the
// library clock's speed. A thread held up at a stream's start or end (a busy machine under the
// sanitizers) moves the span the stream is read over by as long, and a fast clock multiplies it:
// 19 real ms at the end of a one-second stream on this fixture's clock once read 7 % low.
constexpr int FinalMsOfOneRealSecond(int clockSpeed) { return 1000 * clockSpeed; }
// The fixture's clock runs four times real time.
inline constexpr int kLoopbackClockSpeed = 4;
inline constexpr int kFinalMsAtTheLimit = FinalMsOfOneRealSecond(kLoopbackClockSpeed);
// Its packets at the server's 3.2 Mbit/s, 1000 bytes each.
inline constexpr int kFinalPacketsAtTheLimit = 400 * kFinalMsAtTheLimit / 1000;

class CapacityLoopbackFixture : public LibraryFixture {
protected:
    void SetUp() override {
        LibraryFixture::SetUp();
        Trevanta::OpenAuditLog(1 << 22);
        QV::SetCurrentClock(&clock_);
        Trevanta::SetLocalEndpoint("127.0.0.1");
        ASSERT_TRUE(fake_.Start());
        Trevanta::UdpCapSetLimits(10000, 0, 400000);
        ASSERT_EQ(Trevanta::UdpCapServerStart(&server_, 0, 0), Trevanta::kTestOk);
        Trevanta::UdpCapServerGetPort(server_, &port_);
        fake_.SetVls(CapacityVls(port_));
        Trevanta::ClearServerCache();
    }
    void TearDown() override {
        Trevanta::UdpCapServerStop(server_);
        Trevanta::UdpCapSetLimits(0, 0, 0);
        EXPECT_TRUE(Trevanta::WaitForLibraryThreads(10000));
        QV::SetCurrentClock(nullptr);
        Trevanta::SetLocalEndpoint(nullptr);
        Trevanta::ClearServerCache();
    }
    // Clocks outlive the tear-down: the server's threads read the current one until they end.
    QVTest::ScaledClock clock_{kLoopbackClockSpeed};
    QVTest::FakeTestController fake_;
    Trevanta::TestHandle server_ = nullptr;
    int port_ = 0;
};

}  // namespace TestlibTest
