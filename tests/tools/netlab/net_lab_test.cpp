// The lab's own promises, checked with the standard tools the later tests compare against.
#include <gtest/gtest.h>

#include <regex>

#include "support/net_lab.h"

namespace {

using QVTest::LabLine;
using QVTest::NetLab;

#define REQUIRE_LAB()                                 \
    do {                                              \
        std::string why;                              \
        if (!NetLab::Usable(why)) GTEST_SKIP() << why; \
    } while (0)

// iputils-ping's "N received" count, or -1.
int Received(const std::string& output) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("([0-9]+) received"))) return -1;
    return std::stoi(m[1]);
}

// A line of two routers carries pings end to end, and each router forwards.
TEST(NetLab, LineOfRoutersCarriesPings) {
    REQUIRE_LAB();
    NetLab lab;
    LabLine line;
    ASSERT_TRUE(QVTest::BuildLine(lab, 2, &line)) << lab.Error();
    ASSERT_EQ(line.hops.size(), 3u);
    std::string out;
    EXPECT_EQ(lab.Run(line.agent, {"ping", "-n", "-c", "2", "-i", "0.01", "-W", "2", line.targetAddress}, &out), 0)
        << out;
    EXPECT_EQ(Received(out), 2) << out;
    // The target answers back towards the agent over the same line.
    EXPECT_EQ(lab.Run(line.target, {"ping", "-n", "-c", "1", "-W", "2", line.agentAddress}, &out), 0) << out;
}

// Every 4th echo request is dropped, exactly: 20 sent, 15 back; re-arming starts counting again.
TEST(NetLab, ExactNthLoss) {
    REQUIRE_LAB();
    NetLab lab;
    LabLine line;
    ASSERT_TRUE(QVTest::BuildLine(lab, 1, &line)) << lab.Error();
    std::vector<std::string> requests{"-p", "icmp", "--icmp-type", "echo-request"};
    ASSERT_TRUE(lab.DropEveryNth(line.routers[0], "FORWARD", 4, requests)) << lab.Error();
    std::string out;
    lab.Run(line.agent, {"ping", "-n", "-c", "20", "-i", "0.002", "-W", "1", line.targetAddress}, &out);
    EXPECT_EQ(Received(out), 15) << out;
    ASSERT_TRUE(lab.DropEveryNth(line.routers[0], "FORWARD", 4, requests)) << lab.Error();
    lab.Run(line.agent, {"ping", "-n", "-c", "3", "-i", "0.002", "-W", "1", line.targetAddress}, &out);
    EXPECT_EQ(Received(out), 3) << out;
}

// Unreachable routes answer with ICMP errors, blackhole routes with silence.
TEST(NetLab, UnreachableAndBlackholeRoutes) {
    REQUIRE_LAB();
    NetLab lab;
    LabLine line;
    ASSERT_TRUE(QVTest::BuildLine(lab, 1, &line)) << lab.Error();
    ASSERT_TRUE(lab.AddRoute(line.routers[0], {"unreachable", "198.18.200.0/24"})) << lab.Error();
    ASSERT_TRUE(lab.AddRoute(line.routers[0], {"blackhole", "198.18.201.0/24"})) << lab.Error();
    ASSERT_TRUE(lab.AddRoute(line.agent, {"198.18.200.0/23", "via", QVTest::LabLinkAddress(0, 2)})) << lab.Error();
    std::string out;
    EXPECT_NE(lab.Run(line.agent, {"ping", "-n", "-c", "1", "-W", "1", "198.18.200.1"}, &out), 0);
    EXPECT_NE(out.find("Unreachable"), std::string::npos) << out;
    lab.Run(line.agent, {"ping", "-n", "-c", "1", "-W", "1", "198.18.201.1"}, &out);
    EXPECT_EQ(out.find("Unreachable"), std::string::npos) << out;
    EXPECT_EQ(Received(out), 0) << out;
}

// Two labs at once share no names: each namespace is its own, held by a descriptor.
TEST(NetLab, ParallelLabsDoNotCollide) {
    REQUIRE_LAB();
    NetLab a, b;
    LabLine la, lb;
    ASSERT_TRUE(QVTest::BuildLine(a, 1, &la)) << a.Error();
    ASSERT_TRUE(QVTest::BuildLine(b, 1, &lb)) << b.Error();
    std::string out;
    EXPECT_EQ(b.Run(lb.agent, {"ping", "-n", "-c", "1", "-W", "2", lb.targetAddress}, &out), 0) << out;
    // nsenter reaches a namespace by its descriptor's path.
    EXPECT_EQ(a.Run(-1, {"nsenter", "--net=" + a.NsPath(la.agent), "ip", "-br", "addr"}, &out), 0) << out;
    EXPECT_NE(out.find(la.agentAddress), std::string::npos) << out;
}

}  // namespace
