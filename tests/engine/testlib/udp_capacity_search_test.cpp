// The UDP capacity pre-test search over a seam that scripts each stream's outcome: the rates
// it tries, where it settles and why it stops.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "support/test_clocks.h"
#include "testlib/audit_log.h"
#include "testlib/udp_capacity_search.h"

using namespace Trevanta;

namespace {

class UdpCapacitySearch : public testing::Test {
protected:
    void SetUp() override {
        OpenAuditLog(1 << 20);
        // The pauses between streams (500 ms, 1 s after loss) pass a thousand times faster.
        clock_ = std::make_unique<QVTest::ScaledClock>(1000);
        QV::SetCurrentClock(clock_.get());
        settings_.packetSize = 1000;
        settings_.noLossX100 = 10;
        settings_.significantLossX100 = 200;
    }
    void TearDown() override { QV::SetCurrentClock(nullptr); }

    // Runs a search with `loss(rate)` deciding each stream's loss; the rates tried come back.
    int64_t Search(int64_t start, int64_t max, const std::function<CapStreamOutcome(int64_t)>& outcome) {
        tried_.clear();
        return UDPCapTestPreTest(&state_, settings_, start, max,
                                 [&](int64_t rate, int streamMs) {
                                     EXPECT_EQ(streamMs, kCapPreTestStreamMs);
                                     tried_.push_back(rate);
                                     return outcome(rate);
                                 },
                                 &stop_);
    }
    static CapStreamOutcome Loss(int lossX100) {
        CapStreamOutcome o;
        o.valid = true;
        o.lossX100 = lossX100;
        o.elapsedMs = 2000;
        o.maxStreamMs = 2500;
        return o;
    }

    std::unique_ptr<QVTest::ScaledClock> clock_;
    CapSearchSettings settings_;
    CapSearchState state_;
    std::atomic<int> stop_{0};
    std::vector<int64_t> tried_;
};

TEST_F(UdpCapacitySearch, LossFreeGrowsByAFifthUpToTheServerMaximum) {
    int64_t found = Search(100000, 200000, [](int64_t) { return Loss(0); });
    EXPECT_EQ(tried_, (std::vector<int64_t>{100000, 120000, 144000, 172800, 200000}));
    EXPECT_EQ(found, 200000);
    EXPECT_TRUE(state_.serverLimit);
}

TEST_F(UdpCapacitySearch, SettlesAtTheFirstLossyRateAboveALossFreeOne) {
    // A path that carries 150000 bytes/s: beyond it the excess is lost.
    auto path = [](int64_t rate) {
        return Loss(rate <= 150000 ? 0 : static_cast<int>((rate - 150000) * 10000 / rate));
    };
    int64_t found = Search(100000, 1000000, path);
    EXPECT_EQ(tried_, (std::vector<int64_t>{100000, 120000, 144000, 172800}));
    EXPECT_EQ(state_.bestNoLoss, 144000);
    EXPECT_EQ(state_.lowestLoss, 172800);
    EXPECT_EQ(found, 172800);
}

TEST_F(UdpCapacitySearch, LossFromTheStartReducesByTheLoss) {
    // 10 % loss at any rate above 50000, none below: reduce by the loss until loss-free, then grow
    // back to the first lossy rate.
    auto path = [](int64_t rate) { return Loss(rate > 50000 ? 1000 : 0); };
    int64_t found = Search(100000, 1000000, path);
    ASSERT_GE(tried_.size(), 3u);
    EXPECT_EQ(tried_[1], 90000);  // 100000 less 10 %
    EXPECT_EQ(tried_[2], 81000);
    EXPECT_GT(found, 50000);
    EXPECT_GT(state_.bestNoLoss, 0);
    EXPECT_LE(state_.bestNoLoss, 50000);
}

TEST_F(UdpCapacitySearch, FailuresAndTotalLoss) {
    // Total loss halves the rate; a failed stream takes a tenth off.
    std::vector<CapStreamOutcome> script{Loss(10000), CapStreamOutcome{}, Loss(0), Loss(5000)};
    size_t next = 0;
    int64_t found = Search(100000, 1000000, [&](int64_t) { return script[std::min(next++, script.size() - 1)]; });
    // 100000 lost, 50000 failed, 45000 loss-free; the next step (54000) passes the failed 50000,
    // which ends the search below the lossy side: the smaller of the two.
    EXPECT_EQ(tried_, (std::vector<int64_t>{100000, 50000, 45000}));
    EXPECT_EQ(state_.bestNoLoss, 45000);
    EXPECT_EQ(state_.lowestLoss, 50000);
    EXPECT_EQ(found, 45000);
}

TEST_F(UdpCapacitySearch, AgentLimitAndStreamOverrun) {
    CapStreamOutcome limited = Loss(0);
    limited.agentLimit = true;
    EXPECT_EQ(Search(100000, 1000000, [&](int64_t) { return limited; }), 90000);
    EXPECT_TRUE(state_.agentLimit);

    CapStreamOutcome late = Loss(0);
    late.elapsedMs = 3000;  // past the 2500 ms the stream was allowed: buffering somewhere
    EXPECT_EQ(Search(100000, 1000000, [&](int64_t) { return late; }), 100000);
    EXPECT_EQ(tried_.size(), 1u);
}

TEST_F(UdpCapacitySearch, IterationLimitAndStop) {
    // Slight loss at every rate with no loss-free one: the rate keeps shrinking until the limit.
    int64_t found = Search(10000000, 100000000, [](int64_t) { return Loss(100); });
    EXPECT_EQ(static_cast<int>(tried_.size()), kCapPreTestMaxCycles);
    EXPECT_EQ(found, tried_.back() * 99 / 100 + (tried_.back() * 99 % 100 >= 50 ? 1 : 0));
    EXPECT_NE(AuditLogContent().find("Capacity Pre-test iteration limit reached"), std::string::npos);

    stop_ = 1;
    EXPECT_EQ(Search(100000, 1000000, [](int64_t) { return Loss(0); }), 0);
    EXPECT_TRUE(state_.stopped);
    EXPECT_TRUE(tried_.empty());
}

}  // namespace
