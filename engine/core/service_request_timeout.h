#pragma once
// Tamsel::ServiceRequestTimeout: the one time limit of the requests the engine core sends to
// the operator's services (directory update, installation registration, login reports,
// hotspot search and geocoding). Every such request reads it when it is built, so a test can
// shorten all of them at once.
//
// Threads: safe from any thread (an atomic).

namespace Tamsel {

class ServiceRequestTimeout {
public:
    static constexpr int kDefaultSeconds = 30;

    // The whole-transfer time-out in seconds of the next request.
    static int Seconds();
    // Replaces the time-out; 0 or less restores the default. For tests and tools.
    static void SetSeconds(int seconds);
};

}  // namespace Tamsel
