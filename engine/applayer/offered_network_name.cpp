/*
 * Guards the name with its own lock; CopyTo works from the copy that Get returns, so the lock is
 * free again before the caller's buffer is touched.
 */
#include "applayer/offered_network_name.h"

#include "applayer/tal_errors.h"
#include "core/safe_buffer_copy.h"

namespace TamselAppLayer {

void OfferedNetworkName::Set(QV::QvString const& ssid) {
    std::lock_guard<std::mutex> lock(mu_);
    ssid_ = ssid;
}

QV::QvString OfferedNetworkName::Get() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ssid_;
}

TalErrors OfferedNetworkName::CopyTo(char* buffer, int* length) const {
    return VeskErrorToTalError(Tamsel::SafeBufferCopy(Get(), buffer, length));
}

}  // namespace TamselAppLayer
