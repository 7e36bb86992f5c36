/*
 * Keeps one process-wide time-out in an atomic, so a change applies to whichever request reads it
 * next.
 */
#include "core/service_request_timeout.h"

#include <atomic>

namespace Tamsel {

namespace {

std::atomic<int> seconds{ServiceRequestTimeout::kDefaultSeconds};

}  // namespace

int ServiceRequestTimeout::Seconds() { return seconds.load(); }

void ServiceRequestTimeout::SetSeconds(int value) { seconds.store(value > 0 ? value : kDefaultSeconds); }

}  // namespace Tamsel
