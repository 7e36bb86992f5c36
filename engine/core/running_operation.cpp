#include "core/running_operation.h"

namespace Tamsel {

bool RunningOperation::TryBegin(int operation) {
    std::lock_guard<std::mutex> lock(lock_);
    if (operation_.load() != kNone) {
        return false;
    }
    operation_.store(operation);  // End cleared the cancel of the one before
    return true;
}

void RunningOperation::End() {
    std::lock_guard<std::mutex> lock(lock_);
    operation_.store(kNone);
    cancelled_.store(false);
}

bool RunningOperation::Cancel() {
    std::lock_guard<std::mutex> lock(lock_);
    if (operation_.load() == kNone) {
        return false;
    }
    cancelled_.store(true);
    return true;
}

}  // namespace Tamsel
