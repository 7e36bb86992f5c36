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
    // A path that carries 50000 bytes/s and loses the excess: from 100000 the loss (50 %) takes
    // the rate down to what arrived, which is loss-free; one step up is lossy again and ends it.
    auto path = [](int64_t rate) { return Loss(rate > 50000 ? static_cast<int>((rate - 50000) * 10000 / rate) : 0); };
    int64_t found = Search(100000, 1000000, path);
    EXPECT_EQ(tried_, (std::vector<int64_t>{100000, 50000, 60000}));
    EXPECT_EQ(state_.bestNoLoss, 50000);
    EXPECT_EQ(found, 60000);
}

// A path that loses 1 % of its packets at any rate and, above its capacity, the excess as well.
CapStreamOutcome SteadilyLossyPath(int64_t rate, int64_t capacity) {
    int64_t arrived = std::min(rate, capacity) * 99 / 100;
    CapStreamOutcome o;
    o.valid = true;
    o.lossX100 = static_cast<int>((rate - arrived) * 10000 / rate);
    o.elapsedMs = 2000;
    o.maxStreamMs = 2500;
    return o;
}

TEST_F(UdpCapacitySearch, ASteadilyLossyPathIsMeasuredByWhatItCarriesNotByTheStartRate) {
    // With no loss tolerated, no rate of this path is loss-free: closing in from above would walk
    // down by 1 % a stream until the cycle limit. The loss that stays when the rate is lowered is
    // the path's; the search settles within a step above the capacity from either side.
    const int64_t capacity = 2500000;
    for (int noLoss : {0, 10}) {
        settings_.noLossX100 = noLoss;
        settings_.significantLossX100 = noLoss;
        for (int64_t start : {capacity / 3, capacity * 3}) {
            SCOPED_TRACE(testing::Message() << "start " << start << " no-loss " << noLoss);
            int64_t found = Search(start, 100000000, [&](int64_t rate) { return SteadilyLossyPath(rate, capacity); });
            EXPECT_LT(tried_.size(), 15u);
            EXPECT_GE(found, capacity * 99 / 100);
            EXPECT_LE(found, capacity * 12 / 10);
            EXPECT_GE(state_.bestNoLoss, capacity * 95 / 100);
            EXPECT_LE(state_.bestNoLoss, capacity);
        }
    }
    EXPECT_NE(AuditLogContent().find("persists at a lower rate"), std::string::npos);
}

TEST_F(UdpCapacitySearch, LossThatFallsWithTheRateIsStillTheRates) {
    // A queue that overflows: every step down lowers the loss by more than chance would (small
    // packets, many of them), so none of it is the path's own and the search keeps closing in
    // from above.
    settings_.packetSize = 10;
    auto path = [](int64_t rate) { return Loss(rate > 40000 ? static_cast<int>((rate - 40000) * 10000 / rate / 3) : 0); };
    int64_t found = Search(100000, 1000000, path);
    ASSERT_GE(tried_.size(), 4u);
    EXPECT_EQ(tried_[1], 80000);
    EXPECT_EQ(tried_[2], 66672);
    EXPECT_LT(tried_[3], tried_[2]);
    EXPECT_LE(state_.bestNoLoss, 44000);
    EXPECT_GT(found, 40000);
    EXPECT_LE(found, state_.bestNoLoss * 12 / 10);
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

TEST_F(UdpCapacitySearch, NearlyTotalLossHalvesTheRate) {
    // 99.5 % lost: the rate is halved (not cut to the 0.5 % that arrived) and becomes the lossy
    // side; the search then grows from the half and settles below it.
    std::vector<CapStreamOutcome> script{Loss(9950), Loss(0), Loss(5000)};
    size_t next = 0;
    int64_t found = Search(100000, 1000000, [&](int64_t) { return script[std::min(next++, script.size() - 1)]; });
    EXPECT_EQ(tried_, (std::vector<int64_t>{100000, 50000, 60000}));
    EXPECT_EQ(state_.lowestLoss, 60000);
    EXPECT_EQ(found, 60000);
}

TEST_F(UdpCapacitySearch, ASilentServerEndsTheSearchAtOnce) {
    // Two loss-free streams, then no answer at all: a lower rate would not bring the server back,
    // so the search ends there with no rate, whatever it knew before.
    std::vector<CapStreamOutcome> script{Loss(0), Loss(0), CapStreamOutcome{}};
    script[2].serverSilent = true;
    size_t next = 0;
    int64_t found = Search(100000, 1000000, [&](int64_t) { return script[std::min(next++, script.size() - 1)]; });
    EXPECT_EQ(tried_, (std::vector<int64_t>{100000, 120000, 144000}));
    EXPECT_EQ(found, 0);
    EXPECT_TRUE(state_.serverSilent);
    EXPECT_FALSE(state_.stopped);
    // The next search starts clear.
    EXPECT_EQ(Search(100000, 100000, [](int64_t) { return Loss(0); }), 100000);
    EXPECT_FALSE(state_.serverSilent);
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

TEST_F(UdpCapacitySearch, IterationLimitIsEachSearchsOwnAndStop) {
    // A server that never completes a stream: a tenth off each time until the limit.
    int64_t found = Search(10000000, 100000000, [](int64_t) { return CapStreamOutcome{}; });
    EXPECT_EQ(static_cast<int>(tried_.size()), kCapPreTestMaxCycles);
    EXPECT_EQ(found, tried_.back() * 9 / 10);
    EXPECT_NE(AuditLogContent().find("Capacity Pre-test iteration limit reached"), std::string::npos);
    EXPECT_EQ(state_.cycles, kCapPreTestMaxCycles);

    // The next search of the same test (its confirmation) gets its own full run of streams.
    auto path = [](int64_t rate) { return Loss(rate <= 150000 ? 0 : static_cast<int>((rate - 150000) * 10000 / rate)); };
    EXPECT_EQ(Search(100000, 1000000, path), 172800);
    EXPECT_EQ(tried_.size(), 4u);
    EXPECT_EQ(state_.cycles, kCapPreTestMaxCycles + 3);

    stop_ = 1;
    EXPECT_EQ(Search(100000, 1000000, [](int64_t) { return Loss(0); }), 0);
    EXPECT_TRUE(state_.stopped);
    EXPECT_TRUE(tried_.empty());
}

}  // namespace
