#pragma once
// Delay, jitter, loss and discards of a packet stream from each packet's send and receive
// times (the video test). Pure; sums are 64-bit.

#include <cstdint>

namespace Trevanta {

struct StreamStats {
    const int32_t* sent = nullptr;      // ms, `count` entries
    const int32_t* received = nullptr;  // ms, `count` entries; negative: the packet never came
    int count = 0;
    // Results.
    int meanDelay = 0;  // hundredths of a ms
    int jitter = 0;     // hundredths of a ms; -1 when nothing arrived
    int loss = 0;       // hundredths of a percent
    int discards = 0;   // hundredths of a percent: arrived more than discardMs off the mean delay
};

// Entries below `skip` are left out. Without received times (or with nothing from `skip` on)
// delay, loss and discards are 0 and jitter -1.
void calculateStats(StreamStats* stats, int discardMs, int skip);

}  // namespace Trevanta
