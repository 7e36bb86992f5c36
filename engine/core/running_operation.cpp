/*
 * Admits one operation at a time and keeps its cancel flag, both changed under one lock. A hold
 * outlives the operation it cancels: End resets the operation and the flag but not the hold count.
 */
#include "core/running_operation.h"

namespace Tamsel {

RunningOperation::Begin RunningOperation::TryBegin(int operation) {
    std::lock_guard<std::mutex> lock(lock_);
    // Tested before the holds, so a caller arriving while an operation runs under a hold gets
    // Busy, not Held.
    if (operation_.load() != kNone) {
        return Begin::Busy;
    }
    if (holds_ > 0) {
        return Begin::Held;
    }
    operation_.store(operation);  // End cleared the cancel of the one before
    return Begin::Started;
}

void RunningOperation::End() {
    std::lock_guard<std::mutex> lock(lock_);
    operation_.store(kNone);
    cancelled_.store(false);
}

bool RunningOperation::Cancel() {
    std::lock_guard<std::mutex> lock(lock_);
    return CancelLocked();
}

bool RunningOperation::Hold() {
    std::lock_guard<std::mutex> lock(lock_);
    ++holds_;
    return CancelLocked();
}

bool RunningOperation::CancelLocked() {
    if (operation_.load() == kNone) {
        return false;
    }
    cancelled_.store(true);
    return true;
}

void RunningOperation::ReleaseHold() {
    std::lock_guard<std::mutex> lock(lock_);
    // Keeps an unmatched release from driving the count below zero.
    if (holds_ > 0) {
        --holds_;
    }
}

}  // namespace Tamsel
