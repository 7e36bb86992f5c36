#pragma once
// The common start of the ICMP tests over the network lab: a line of routers, the fake test
// controller listening on the agent namespace's loopback (the latched report server), and its
// reports read back decoded. The schedule clock runs fast (100 times unless the test says):
// every time-out of the run shrinks with it, so a test whose run waits on peers (replies,
// lookups, the report's answer) picks a rate that leaves them time on a busy machine.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "decoded_reports.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "support/test_clocks.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/test_definition.h"

namespace TestlibTest {

class LabFixture : public LibraryFixture {
protected:
    explicit LabFixture(int64_t clockRate = 100) : clock_(clockRate) {}

    // Skips without a usable lab; else builds the line and starts the controller.
    void SetUpLab(int routerCount) {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        ASSERT_TRUE(QVTest::BuildLine(lab_, routerCount, &line_)) << lab_.Error();
        ASSERT_TRUE(lab_.InNamespace(line_.agent, [&] { started_ = controller_.Start(); })) << lab_.Error();
        ASSERT_TRUE(started_);
        task_.groupCount = 1;
        task_.servers.latchedReport = Trevanta::NewServerWithDNSName(controller_.HostAndPort().c_str());
    }

    std::vector<QVTest::DecodedReport> Reports(const std::string& plugin) { return ReportsOf(controller_, plugin); }
    // The reports of `plugin` once the controller holds `count` of them, or after 30 s of real
    // time. For a run whose post may outlast the agent's wait for the answer (a large report on a
    // busy machine): the agent has sent it all, the controller takes it in on its own thread.
    std::vector<QVTest::DecodedReport> ReportsOnceThere(const std::string& plugin, size_t count) {
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        auto reports = Reports(plugin);
        while (reports.size() < count && std::chrono::steady_clock::now() < until) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            reports = Reports(plugin);
        }
        return reports;
    }
    static std::string Key(const QVTest::DecodedReport& r, const std::string& key) { return ReportKey(r, key); }

    QVTest::ScaledClock clock_;
    QVTest::ScopedClock scoped_{clock_};
    QVTest::NetLab lab_;
    QVTest::LabLine line_;
    QVTest::FakeTestController controller_;
    bool started_ = false;
    Trevanta::TestDefinition task_;
};

}  // namespace TestlibTest
