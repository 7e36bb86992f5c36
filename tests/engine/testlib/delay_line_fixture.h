#pragma once
// The common start of the lab tests of one server behind the delay line: an agent and a peer
// namespace joined by the line (198.18.100.1 and .2), the fake test controller on the agent
// namespace's loopback as the latched report server, and its reports read back decoded. The
// library clock is not sped up: the tests measure real times.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decoded_reports.h"
#include "library_fixture.h"
#include "support/net_lab.h"
#include "testcontroller/fake_test_controller.h"
#include "testlib/test_definition.h"

namespace TestlibTest {

constexpr const char* kLineAgentAddress = "198.18.100.1";
constexpr const char* kLineServerAddress = "198.18.100.2";

class DelayLineFixture : public LibraryFixture {
protected:
    // Skips without a usable lab; else builds the line with `delayMs` each way and starts the
    // controller.
    void SetUpLine(int delayMs) {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        agent_ = lab_.AddNamespace();
        peer_ = lab_.AddNamespace();
        ASSERT_GE(peer_, 0) << lab_.Error();
        line_ = lab_.StartDelayLine(DELAY_LINE_PROGRAM, agent_, kLineAgentAddress, peer_, kLineServerAddress,
                                    {"--delay-ms", std::to_string(delayMs)});
        ASSERT_GT(line_, 0) << lab_.Error();
        bool started = false;
        ASSERT_TRUE(lab_.InNamespace(agent_, [&] { started = controller_.Start(); })) << lab_.Error();
        ASSERT_TRUE(started);
        task_.groupCount = 1;
        task_.servers.latchedReport = Trevanta::NewServerWithDNSName(controller_.HostAndPort().c_str());
    }

    void TearDown() override {
        if (line_ > 0) lab_.Stop(line_);
    }

    std::vector<QVTest::DecodedReport> Reports(const std::string& plugin) { return ReportsOf(controller_, plugin); }
    static std::string Key(const QVTest::DecodedReport& r, const std::string& key) { return ReportKey(r, key); }
    static std::vector<std::string> Split(const std::string& list) { return SplitDetailList(list); }

    QVTest::NetLab lab_;
    int agent_ = -1, peer_ = -1;
    pid_t line_ = -1;
    QVTest::FakeTestController controller_;
    Trevanta::TestDefinition task_;
};

}  // namespace TestlibTest
