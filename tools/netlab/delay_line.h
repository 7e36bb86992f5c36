#pragma once
// The delay line's scheduling, apart from the devices: each packet read from one side gets a
// fate (lost, or delivered once or twice) and a delivery time, drawn from a seeded generator so
// a run can be repeated exactly. Without reordering a packet never overtakes the one before it
// in its direction. Used on the program's one thread.

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace LabDelay {

struct DelaySettings {
    int64_t delayUs = 0;      // each way
    int64_t jitterUs = 0;     // uniform in [-jitter, +jitter], never below 0 in all
    double loss = 0;          // probability, 0..1
    double duplicate = 0;
    double reorder = 0;       // probability that a packet may overtake the one before it
    uint32_t seed = 1;
};

struct Fate {
    bool lost = false;
    int copies = 0;                 // 1 or 2 when delivered
    int64_t deliverUs[2] = {0, 0};  // monotonic time of each copy's delivery
};

class DelaySchedule {
public:
    explicit DelaySchedule(const DelaySettings& settings);
    // The fate of a packet of direction `dir` (0 or 1) read at `nowUs`.
    Fate Next(int dir, int64_t nowUs);

private:
    int64_t DrawDelay();
    DelaySettings s_;
    std::mt19937 random_;
    std::uniform_real_distribution<double> unit_{0.0, 1.0};
    int64_t lastDeliver_[2] = {0, 0};
};

}  // namespace LabDelay
