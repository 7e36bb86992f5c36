/*
 * Draws each packet's loss, copies and delivery times from one seeded generator, holding back
 * packets that may not overtake by the last delivery time kept per direction.
 */
#include "netlab/delay_line.h"

#include <algorithm>

namespace LabDelay {

DelaySchedule::DelaySchedule(const DelaySettings& settings) : s_(settings), random_(settings.seed) {}

int64_t DelaySchedule::DrawDelay() {
    int64_t jitter = 0;
    if (s_.jitterUs > 0)
        jitter = static_cast<int64_t>((unit_(random_) * 2 - 1) * static_cast<double>(s_.jitterUs));
    return std::max<int64_t>(0, s_.delayUs + jitter);
}

Fate DelaySchedule::Next(int dir, int64_t nowUs) {
    // Every draw happens for every packet, in the same order, so one seed gives one run.
    double lossDraw = unit_(random_), duplicateDraw = unit_(random_), reorderDraw = unit_(random_);
    int64_t first = nowUs + DrawDelay(), second = nowUs + DrawDelay();
    Fate fate;
    if (lossDraw < s_.loss) {
        fate.lost = true;
        return fate;
    }
    bool mayOvertake = reorderDraw < s_.reorder;
    // A packet due at 17 ms behind one due at 24 ms is moved to 24 ms.
    if (!mayOvertake) first = std::max(first, lastDeliver_[dir]);
    fate.copies = duplicateDraw < s_.duplicate ? 2 : 1;
    fate.deliverUs[0] = first;
    fate.deliverUs[1] = std::max(first, second);
    // Remembers the last copy's time, so the next packet also waits for a duplicate. A packet
    // allowed to overtake leaves the mark alone.
    if (!mayOvertake) lastDeliver_[dir] = fate.deliverUs[fate.copies - 1];
    return fate;
}

}  // namespace LabDelay
