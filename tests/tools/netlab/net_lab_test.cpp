// The lab's own promises, checked with the standard tools the later tests compare against.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "netlab/delay_line.h"
#include "support/temp_dir.h"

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

// iputils-ping's fastest round trip in ms, or -1.
double MinimumMs(const std::string& output) {
    std::smatch m;
    if (!std::regex_search(output, m, std::regex("= ([0-9.]+)/[0-9.]+/"))) return -1;
    return std::stod(m[1]);
}

struct RecordLine {
    int dir;
    long long delayUs;
    std::string fate;
};

std::vector<RecordLine> ReadRecord(const std::string& path) {
    std::vector<RecordLine> lines;
    std::ifstream in(path);
    long long index, bytes;
    RecordLine l;
    while (in >> index >> l.dir >> bytes >> l.delayUs >> l.fate) lines.push_back(l);
    return lines;
}

// 20 ms each way: a ping takes 40 ms and a little, and the record shows each packet's delay
// within 1 ms of 20.
TEST(NetLab, DelayLineDelay) {
    REQUIRE_LAB();
    NetLab lab;
    int a = lab.AddNamespace(), b = lab.AddNamespace();
    ASSERT_GE(b, 0) << lab.Error();
    QVTest::TempDir dir;
    std::string record = dir.Path() + "/record";
    pid_t line = lab.StartDelayLine(DELAY_LINE_PROGRAM, a, "198.18.100.1", b, "198.18.100.2",
                                    {"--delay-ms", "20", "--record", record});
    ASSERT_GT(line, 0) << lab.Error();
    std::string out;
    EXPECT_EQ(lab.Run(a, {"ping", "-n", "-c", "5", "-i", "0.05", "198.18.100.2"}, &out), 0) << out;
    // The fastest round trip shows the line's delay; a busy machine (tests and builds in
    // parallel) may add scheduling time to each packet, so the precision is held by the record:
    // the median packet left within 1 ms of its 20.
    EXPECT_GE(MinimumMs(out), 40.0) << out;
    EXPECT_LT(MinimumMs(out), 60.0) << out;
    lab.Stop(line);
    auto lines = ReadRecord(record);
    std::vector<long long> delays;
    int echoes = 0;
    for (auto const& l : lines) {
        EXPECT_EQ(l.fate, "delivered");
        EXPECT_GE(l.delayUs, 20000);
        delays.push_back(l.delayUs);
        echoes += l.dir == 0;
    }
    ASSERT_FALSE(delays.empty());
    std::nth_element(delays.begin(), delays.begin() + delays.size() / 2, delays.end());
    EXPECT_LT(delays[delays.size() / 2], 21000);
    EXPECT_GE(echoes, 5);
}

// One seed, one run: the fates of a lossy, duplicating, reordering line repeat exactly, and
// their shares are near what was asked.
TEST(NetLab, DelayScheduleIsSeeded) {
    LabDelay::DelaySettings s;
    s.delayUs = 20000;
    s.jitterUs = 5000;
    s.loss = 0.1;
    s.duplicate = 0.05;
    s.reorder = 0.2;
    s.seed = 7;
    LabDelay::DelaySchedule one(s), two(s);
    int lost = 0, doubled = 0, overtakes = 0;
    int64_t lastDue = 0;
    for (int i = 0; i < 10000; ++i) {
        auto f = one.Next(0, i * 100);
        auto g = two.Next(0, i * 100);
        ASSERT_EQ(f.lost, g.lost);
        ASSERT_EQ(f.deliverUs[0], g.deliverUs[0]);
        lost += f.lost;
        doubled += f.copies == 2;
        if (!f.lost) {
            EXPECT_GE(f.deliverUs[0], i * 100 + 15000);
            EXPECT_LE(f.deliverUs[0] - i * 100, 25000 + 5000);
            overtakes += f.deliverUs[0] < lastDue;
            lastDue = std::max(lastDue, f.deliverUs[f.copies - 1]);
        }
    }
    EXPECT_NEAR(lost, 1000, 150);
    EXPECT_NEAR(doubled, 450, 100);
    EXPECT_GT(overtakes, 0);
    s.reorder = 0;
    LabDelay::DelaySchedule inOrder(s);
    lastDue = 0;
    for (int i = 0; i < 1000; ++i) {
        auto f = inOrder.Next(1, i * 100);
        if (f.lost) continue;
        EXPECT_GE(f.deliverUs[0], lastDue);
        lastDue = f.deliverUs[f.copies - 1];
    }
}

}  // namespace
