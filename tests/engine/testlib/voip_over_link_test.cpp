// test-label: threads
// test-serial: Lines/VoipOverLink.*
// VoIP calls over the network lab's delay line: the agent in one namespace, the fake test
// controller, the SIP responder and both VoIP servers in another, 20 ms each way between them
// with seeded jitter and loss. The line records each packet's delay and fate, so the call's
// figures are checked against what really happened to its packets: loss and its detail against
// the drops, worst-window loss against their sliding maximum, jitter against the recorded
// delays, the score against the formula over those, SIP times against the round trips.
// Packets run in real time (a scaled clock would stretch their transits); calls are 2 s. The
// line and both ends pace packets in real time: a busy machine would add its own jitter, so the
// calls run alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "library_fixture.h"
#include "testlib/test_errors.h"
#include "testlib/voip_results.h"
#include "voip_link.h"

using namespace Trevanta;
using namespace VoipLinkTest;

namespace {

constexpr int kDelayMs = 20;
constexpr int kSeconds = 2;
constexpr int kRate = 50;
constexpr int kWindow = 10;

struct LinkCase {
    const char* name;
    int jitterMs;
    double loss;
    int seed;
};

// Starts a line with the case's settings; false with the reason.
bool StartLine(VoipLink* link, const LinkCase& c, std::string* why) {
    return link->Start(DELAY_LINE_PROGRAM, {kDelayMs, c.jitterMs, c.loss, c.seed}, why);
}

class VoipOverLink : public TestlibTest::LibraryFixture, public testing::WithParamInterface<LinkCase> {
protected:
    void SetUp() override {
        std::string why;
        if (!QVTest::NetLab::Usable(why)) GTEST_SKIP() << why;
        LibraryFixture::SetUp();
        const LinkCase& c = GetParam();
        link_ = std::make_unique<VoipLink>();
        ASSERT_TRUE(StartLine(link_.get(), c, &why)) << why;
    }
    void TearDown() override { link_.reset(); }

    std::unique_ptr<VoipLink> link_;
};

TEST_P(VoipOverLink, FiguresMatchTheLinesRecord) {
    const LinkCase& c = GetParam();
    auto t = link_->Call(kSeconds, kRate, kWindow, 3);
    ASSERT_TRUE(t);
    ASSERT_EQ(t->status.load(), kStatusComplete) << "error " << t->lastError.load();

    std::unique_lock<std::mutex> lock(t->resultsMutex);
    struct Side {
        const char* name;
        const VoipDirectionResult& result;
        std::vector<Passage> packets;
    } sides[] = {{"up", t->up, link_->Up(t->packets)}, {"down", t->down, link_->Down(t->packets)}};
    double expectedMos = 5;
    for (const Side& s : sides) {
        SCOPED_TRACE(s.name);
        ASSERT_EQ(s.packets.size(), static_cast<size_t>(t->packets));
        ASSERT_TRUE(s.result.analysed);
        Expected e = FromRecord(s.packets, kWindow);
        EXPECT_EQ(s.result.loss, e.drops * 10000 / t->packets);
        std::vector<int> detail(static_cast<size_t>(t->packets));
        ASSERT_EQ(GetLossDetail(s.result, detail.data(), 0, t->packets), 0);
        EXPECT_EQ(detail, e.lossDetail);
        EXPECT_EQ(s.result.windowLoss, e.worstWindow);
        EXPECT_NEAR(s.result.meanJitter / 10.0, e.jitterMs, 1.0);
        EXPECT_EQ(s.result.order, 10000);  // the line never reorders here
        expectedMos = std::min(expectedMos, getMOSScore(e.jitterMs, e.LossPercent()));
        if (c.loss == 0) {
            EXPECT_EQ(e.drops, 0);
        }
    }
    // The score is kept in tenths, cut down: within one tenth of the formula's.
    EXPECT_NEAR(t->mosX10, std::floor(expectedMos * 10), 1) << expectedMos;

    // The connect round trips: one each way.
    EXPECT_EQ(t->rtt.samples, 3);
    EXPECT_GE(t->rtt.min, 2 * (kDelayMs - c.jitterMs) - 1);
    if (c.jitterMs == 0 && c.loss == 0) {
        EXPECT_LT(t->rtt.min, 3 * kDelayMs);
    }
    // REGISTER, INVITE and BYE each take a challenge and an answer: two round trips, each leg
    // within the line's jitter of its delay. On a clean line INVITE and BYE stay under three
    // (answers held back by Nagle's algorithm cost two more); REGISTER also waits for the
    // responder's session thread to start, which a loaded machine may delay.
    for (int ms : {t->registerMs, t->inviteMs, t->byeMs}) {
        SCOPED_TRACE(std::to_string(t->registerMs) + " " + std::to_string(t->inviteMs) + " " + std::to_string(t->byeMs));
        EXPECT_GE(ms, 4 * (kDelayMs - c.jitterMs) - 1);
    }
    if (c.jitterMs == 0 && c.loss == 0) {
        // A busy machine may hold one answer back by tens of ms; a fault (answers held by Nagle's
        // algorithm, an extra round) slows every call. So a miss earns a second call on a fresh
        // line, and the better time of the two is held to the bound.
        int invite = t->inviteMs, bye = t->byeMs;
        if (invite >= 6 * kDelayMs || bye >= 6 * kDelayMs) {
            lock.unlock();
            link_.reset();  // one line at a time
            std::string why;
            VoipLink again;
            ASSERT_TRUE(StartLine(&again, c, &why)) << why;
            auto second = again.Call(kSeconds, kRate, kWindow, 3);
            ASSERT_TRUE(second);
            ASSERT_EQ(second->status.load(), kStatusComplete) << "error " << second->lastError.load();
            invite = std::min(invite, second->inviteMs);
            bye = std::min(bye, second->byeMs);
        }
        EXPECT_LT(invite, 6 * kDelayMs);
        EXPECT_LT(bye, 6 * kDelayMs);
    }
}

INSTANTIATE_TEST_SUITE_P(Lines, VoipOverLink,
                         testing::Values(LinkCase{"clean", 0, 0, 1}, LinkCase{"lossy", 0, 0.05, 7},
                                         LinkCase{"jittered", 4, 0.03, 11}),
                         [](const testing::TestParamInfo<LinkCase>& i) { return std::string(i.param.name); });

}  // namespace
