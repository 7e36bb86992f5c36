#pragma once
// Holds threads of this process, found by name, for a while, as a machine too busy to run them
// would: a signal whose handler sleeps. What such a thread was about to read waits in its socket
// meanwhile, so a test can show that a measurement dates what it reads by its arrival, not by
// when its reader got round to it. One holder at a time; it takes SIGUSR2 for its life.

#include <string>

namespace QVTest {

class ThreadHolder {
public:
    explicit ThreadHolder(int holdMs);
    // Waits for holds still running, then gives SIGUSR2 back.
    ~ThreadHolder();
    ThreadHolder(const ThreadHolder&) = delete;
    ThreadHolder& operator=(const ThreadHolder&) = delete;

    // Holds the newest thread named `name` (as pthread_setname_np set it) and returns once it is
    // held, true; false when none of that name runs or it was not held within two seconds.
    bool Hold(const std::string& name);
};

}  // namespace QVTest
