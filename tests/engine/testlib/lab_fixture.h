#pragma once
// The common start of the ICMP tests over the network lab: a line of routers, the fake test
// controller listening on the agent namespace's loopback (the latched report server), and its
// reports read back decoded. The schedule clock runs 100 times fast.

#include <gtest/gtest.h>

#include <string>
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
    static std::string Key(const QVTest::DecodedReport& r, const std::string& key) { return ReportKey(r, key); }

    QVTest::ScaledClock clock_{100};
    QVTest::ScopedClock scoped_{clock_};
    QVTest::NetLab lab_;
    QVTest::LabLine line_;
    QVTest::FakeTestController controller_;
    bool started_ = false;
    Trevanta::TestDefinition task_;
};

}  // namespace TestlibTest
