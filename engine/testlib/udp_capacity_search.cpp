#include "testlib/udp_capacity_search.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <utility>

#include "testlib/audit_log.h"
#include "testlib/run_clock.h"

namespace Trevanta {
namespace {

long long Bps(int64_t bytesPerSec) { return static_cast<long long>(bytesPerSec) * 8; }

// How far (hundredths of a percent) chance alone may move a loss share measured over the given
// streams' packets: three standard errors of the difference, at least one.
int LossNoiseX100(int lossX100, std::initializer_list<int64_t> packets) {
    double p = std::clamp(lossX100, 0, 10000) / 10000.0, spread = 0;
    for (int64_t n : packets) spread += 1.0 / static_cast<double>(std::max<int64_t>(n, 1));
    return static_cast<int>(std::ceil(3 * 10000 * std::sqrt(p * (1 - p) * spread))) + 1;
}

class Search {
public:
    Search(CapSearchState* s, const CapSearchSettings& settings, int64_t rate, int64_t maxRate)
        : s_(s), settings_(settings), rate_(rate), maxRate_(maxRate) {}

    int64_t Run(const CapStreamRunner& runStream, const std::atomic<int>* stop) {
        s_->bestNoLoss = s_->bestSlightLoss = s_->lowestLoss = 0;
        s_->stopped = false;
        s_->serverSilent = false;
        int pauseMs = 0, cycles = 0;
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
            if (o.serverSilent) {
                AuditLog("No answer from the server - abandoning the search\n");
                s_->serverSilent = true;
                return 0;
            }
            int loss = std::clamp(o.lossX100, 0, 10000);
            pauseMs = loss > 0 ? settings_.delayAfterLossMs : 500;
            if (settings_.verbose && o.achievedBps > 0)
                AuditLog("Achieved %lldkbps with loss=%d.%02d%%\n", static_cast<long long>(o.achievedBps / 1000),
                         loss / 100, loss % 100);
            const int64_t rate = rate_;
            Judge(o, loss);
            lastRate_ = rate;
            lastLoss_ = loss;
            if (rate_ <= 0) {
                AuditLog("No data received - check packet size\n");
                finished_ = true;
            } else if (!finished_ && result_ == 0) {
                // The limit is this search's own: a later search of the same test gets its full run.
                ++s_->cycles;
                if (++cycles >= kCapPreTestMaxCycles) {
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
        const bool reduced = std::exchange(reducedLast_, false);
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
            return;
        }
        if (o.agentLimit) {
            AuditLog("Agent packet limit reached\n");
            s_->agentLimit = true;
            finished_ = true;
            result_ = rate_ * 9 / 10;
            return;
        }
        if (loss >= 9901) {
            s_->lowestLoss = rate_;
            rate_ /= 2;
            lossSide_ = false;
            return;
        }
        PathLoss(reduced, &loss);
        if (loss <= settings_.noLossX100) {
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

    // A path may lose a steady share of packets whatever the rate (a noisy radio hop, a lossy
    // line). Then no rate is loss-free, and closing in from above would walk the rate down by that
    // share stream after stream until the cycle limit, ending near wherever the search started
    // rather than near what the path carries. A stream at a reduced rate that lost no less than
    // the one before it (within chance) shows that loss belongs to the path, not to the rate:
    // from then on only loss beyond the path's own counts, and the higher of the two rates
    // becomes the search's loss-free rate. Turns `*loss` into the loss the rate caused.
    void PathLoss(bool reduced, int* loss) {
        if (pathLossX100_ < 0 && reduced && *loss > settings_.noLossX100 &&
            *loss + LossNoiseX100(lastLoss_, {Packets(lastRate_), Packets(rate_)}) >= lastLoss_) {
            pathLossX100_ = std::min(*loss, lastLoss_);
            AuditLog("Loss of %d.%02d%% persists at a lower rate: taken as the path's own loss\n", pathLossX100_ / 100,
                     pathLossX100_ % 100);
            rate_ = lastRate_;
            *loss = 0;
        } else if (pathLossX100_ >= 0) {
            *loss = *loss <= pathLossX100_ + LossNoiseX100(pathLossX100_, {Packets(rate_)}) ? 0 : *loss - pathLossX100_;
        }
    }

    int64_t Packets(int64_t rate) const {
        return settings_.packetSize > 0 ? rate / settings_.packetSize * kCapPreTestStreamMs / 1000 : 0;
    }

    void Reduce(int loss) {
        // The share that arrived, rounded, in 64 bits.
        reducedLast_ = loss < 10000;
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
    // The stream before this one, for telling the path's own loss from the rate's.
    int64_t lastRate_ = 0;
    int lastLoss_ = 0;
    bool reducedLast_ = false;    // the last stream's loss lowered the rate
    int pathLossX100_ = -1;       // the path's own loss, once known
};

}  // namespace

int64_t UDPCapTestPreTest(CapSearchState* state, const CapSearchSettings& settings, int64_t startRate,
                          int64_t maxRate, const CapStreamRunner& runStream, const std::atomic<int>* stop) {
    return Search(state, settings, startRate, maxRate).Run(runStream, stop);
}

}  // namespace Trevanta
