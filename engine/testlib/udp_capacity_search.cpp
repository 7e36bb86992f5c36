#include "testlib/udp_capacity_search.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"

namespace Trevanta {
namespace {

long long Bps(int64_t bytesPerSec) { return static_cast<long long>(bytesPerSec) * 8; }

class Search {
public:
    Search(CapSearchState* s, const CapSearchSettings& settings, int64_t rate, int64_t maxRate)
        : s_(s), settings_(settings), rate_(rate), maxRate_(maxRate) {}

    int64_t Run(const CapStreamRunner& runStream, const std::atomic<int>* stop) {
        s_->bestNoLoss = s_->bestSlightLoss = s_->lowestLoss = 0;
        s_->stopped = false;
        int pauseMs = 0;
        while (!finished_ && result_ == 0) {
            if (stop && stop->load()) {
                s_->stopped = true;
                break;
            }
            if (s_->bestNoLoss && s_->lowestLoss &&
                std::llabs(static_cast<long long>(s_->lowestLoss - s_->bestNoLoss)) < kCapSearchResolution)
                break;
            if (pauseMs > 0) Suspend(pauseMs);
            int pps = settings_.packetSize > 0 ? static_cast<int>(rate_ / settings_.packetSize) : 0;
            AuditLog("\n--------------------------------------------------------\n");
            AuditLog("Cycle %d\nAttempt to stream bandwidth: %llubps (%d pkts/sec, %d bytes/pkt)...\n", s_->cycles + 1,
                     static_cast<unsigned long long>(Bps(rate_)), pps, settings_.packetSize);
            CapStreamOutcome o = runStream(rate_, kCapPreTestStreamMs);
            int loss = std::clamp(o.lossX100, 0, 10000);
            pauseMs = loss > 0 ? settings_.delayAfterLossMs : 500;
            if (settings_.verbose && o.achievedBps > 0)
                AuditLog("Achieved %lldkbps with loss=%d.%02d%%\n", static_cast<long long>(o.achievedBps / 1000),
                         loss / 100, loss % 100);
            Judge(o, loss);
            if (rate_ <= 0) {
                AuditLog("No data received - check packet size\n");
                finished_ = true;
            } else if (!finished_ && result_ == 0) {
                if (++s_->cycles >= kCapPreTestMaxCycles) {
                    AuditLog("Capacity Pre-test iteration limit reached. Check initial bandwidth\n");
                    finished_ = true;
                    result_ = rate_;
                } else {
                    AuditLog("Test bandwidth: %lld, %lld\n", Bps(s_->bestNoLoss), Bps(s_->lowestLoss));
                }
            }
        }
        if (s_->bestNoLoss == 0) s_->bestNoLoss = s_->bestSlightLoss;
        if (result_ == 0 && !s_->stopped)
            result_ = lossSide_ ? std::max(s_->bestNoLoss, s_->lowestLoss) : std::min(s_->bestNoLoss, s_->lowestLoss);
        if (result_ < 1)
            AuditLog("Capacity pre-test failed\n");
        else
            AuditLog("Capacity pre-test result is %lldbps\n", Bps(result_));
        return result_;
    }

private:
    void Judge(const CapStreamOutcome& o, int loss) {
        if (!o.valid) {
            AuditLog(o.serverRefused ? "Cannot measure bandwidth - the server does not support testing this fast\n"
                                     : "Speed test failed to complete\n");
            s_->lowestLoss = rate_;
            rate_ = rate_ * 9 / 10;
            if (rate_ < s_->bestNoLoss) {
                finished_ = true;
                result_ = s_->bestNoLoss;
            }
            lossSide_ = false;
        } else if (o.agentLimit) {
            AuditLog("Agent packet limit reached\n");
            s_->agentLimit = true;
            finished_ = true;
            result_ = rate_ * 9 / 10;
        } else if (loss >= 9901) {
            s_->lowestLoss = rate_;
            rate_ /= 2;
            lossSide_ = false;
        } else if (loss <= settings_.noLossX100) {
            if (rate_ > s_->bestNoLoss) {
                s_->bestNoLoss = rate_;
                AuditLog("Best no-loss bandwidth is %lldbps\n", Bps(rate_));
            }
            Grow(o);
        } else if (loss >= settings_.significantLossX100) {
            if (s_->bestNoLoss || s_->bestSlightLoss) {
                if (!s_->lowestLoss || rate_ < s_->lowestLoss) {
                    s_->lowestLoss = rate_;
                    AuditLog("Lowest loss bandwidth is %lldbps\n", Bps(rate_));
                }
                lossSide_ = true;
                if (s_->bestNoLoss) {
                    finished_ = true;
                    result_ = s_->lowestLoss;
                    return;
                }
            }
            // Without a loss-free rate to settle on, the search keeps closing in from above.
            Reduce(loss);
        } else {
            if (!s_->bestSlightLoss || rate_ > s_->bestSlightLoss) {
                s_->bestSlightLoss = rate_;
                AuditLog("Best slight-loss bandwidth is %lldbps\n", Bps(rate_));
            }
            if (s_->bestNoLoss)
                Grow(o);
            else
                Reduce(loss);
        }
    }

    void Reduce(int loss) {
        // The share that arrived, rounded, in 64 bits.
        rate_ = loss >= 10000 ? rate_ / 2 : (rate_ * (10000 - loss) + 5000) / 10000;
        if (rate_ < s_->bestNoLoss) finished_ = true;
    }

    void Grow(const CapStreamOutcome& o) {
        if (rate_ >= maxRate_) {
            AuditLog("Server bandwidth limit setting reached (%lldbps)\n", Bps(maxRate_));
            s_->serverLimit = true;
            result_ = maxRate_;
        } else if (o.maxStreamMs > 0 && o.elapsedMs >= o.maxStreamMs) {
            AuditLog("Buffering or device limit detected. Elapsed stream time (%dms) exceeds max stream time (%dms)\n",
                     o.elapsedMs, o.maxStreamMs);
            finished_ = true;
            result_ = rate_;
        } else {
            rate_ = std::min(maxRate_, rate_ * 12 / 10);
        }
        if (s_->lowestLoss && rate_ > s_->lowestLoss) finished_ = true;
    }

    CapSearchState* s_;
    const CapSearchSettings& settings_;
    int64_t rate_;
    int64_t maxRate_;
    int64_t result_ = 0;
    bool finished_ = false;
    bool lossSide_ = true;
};

}  // namespace

int64_t UDPCapTestPreTest(CapSearchState* state, const CapSearchSettings& settings, int64_t startRate,
                          int64_t maxRate, const CapStreamRunner& runStream, const std::atomic<int>* stop) {
    return Search(state, settings, startRate, maxRate).Run(runStream, stop);
}

}  // namespace Trevanta
