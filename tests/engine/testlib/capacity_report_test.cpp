// The "capacity" report body from a record: the summary keys (no capacity as 4294967295, the
// QoS and packet size of the downstream result, else the upstream), and the detail sections of
// each direction that has arrival times.
#include <gtest/gtest.h>

#include <string>

#include "library_fixture.h"
#include "testlib/capacity_report.h"
#include "testlib/test_errors.h"

using namespace Trevanta;

namespace {

class CapacityReportBody : public TestlibTest::LibraryFixture {};

std::string Summary(TestHandle h) {
    CapacityReport r;
    EXPECT_EQ(GetCapacityReport(h, &r), kTestOk);
    return Trevanta::CapacityReportBody(r, "sid-1").sections.at(0);
}

TEST_F(CapacityReportBody, UpstreamOnly) {
    TestHandle h = nullptr;
    ASSERT_EQ(NewCapacityTestReport(&h), kTestOk);
    ReportCapacityTestTarget(h, "t 1");
    const DataTime times[] = {{3, 500}, {3, 0}, {7, 1000}};
    ASSERT_EQ(ReportUpstreamCapacityResults(h, 1234, 954, -1, -1, 3, 500, times, 3), kTestOk);
    const uint32_t targets[] = {800, 1600};
    const uint32_t achieved[] = {799, 1000};
    const uint32_t losses[] = {105, static_cast<uint32_t>(-150)};
    ASSERT_EQ(ReportCapacityDetail(h, 1, targets, achieved, losses, 2), kTestOk);
    std::string s = Summary(h);
    EXPECT_NE(s.find("plugin=capacity&"), std::string::npos) << s;
    EXPECT_NE(s.find("&capacity.dcapacity=4294967295&capacity.ucapacity=1234000&capacity.dpackets=0"
                     "&capacity.upackets=3&capacity.packetsize=500&capacity.qos=95"),
              std::string::npos)
        << s;
    // Targets and achieved in bytes a second, losses in percent; times and bytes of the
    // entries that carried data.
    EXPECT_NE(s.find("&detail.utg=100,200&detail.uac=99,125&detail.ulo=1.05,0.00&detail.ums=3,7,&detail.uby=500,1000,"),
              std::string::npos)
        << s;
    EXPECT_EQ(s.find("detail.dtg"), std::string::npos);
    ASSERT_EQ(ResetCapacityTestReport(h), kTestOk);
    EXPECT_EQ(Summary(h).find("detail."), std::string::npos);
    EXPECT_EQ(ReleaseCapacityTestReport(h), kTestOk);
}

TEST_F(CapacityReportBody, BadInputAndHandles) {
    TestHandle h = nullptr;
    ASSERT_EQ(NewCapacityTestReport(&h), kTestOk);
    EXPECT_EQ(ReportDownstreamCapacityResults(h, 1, 1, 1, 1, 1, 1, nullptr, 2), kBadParameter);
    EXPECT_EQ(ReportDownstreamCapacityResults(h, 1, 1, 1, 1, 1, 1, nullptr, -1), kBadParameter);
    EXPECT_EQ(ReportCapacityDetail(h, 0, nullptr, nullptr, nullptr, 1), kBadParameter);
    EXPECT_EQ(ReleaseCapacityTestReport(h), kTestOk);
    EXPECT_EQ(ReportCapacityTestTarget(h, "x"), kInvalidHandle);
    EXPECT_EQ(ReportDownstreamCapacityResults(h, 1, 1, 1, 1, 1, 1, nullptr, 0), kInvalidHandle);
    const double position[5] = {1, 2, 3, 4, 5};
    EXPECT_EQ(CapacityTestReportPosition(h, position), kInvalidHandle);
    int id = 0;
    EXPECT_EQ(SendCapacityTestReport(h, ServerRecord(), nullptr, &id), kInvalidHandle);
    EXPECT_EQ(id, -1);
}

}  // namespace
