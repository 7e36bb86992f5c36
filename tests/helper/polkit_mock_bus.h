#pragma once
// A private system bus with python3-dbusmock's polkitd template on it, for the update helper's
// tests: Start() runs dbus-daemon on a socket in a temporary folder and the mock on it; Address()
// is what the helper gets as DBUS_SYSTEM_BUS_ADDRESS. The mock refuses every action until
// Allow() names it. Nothing reaches the machine's own system bus. Used by one test thread.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace QVTest {

class PolkitMockBus {
public:
    PolkitMockBus() = default;
    ~PolkitMockBus();
    PolkitMockBus(const PolkitMockBus&) = delete;
    PolkitMockBus& operator=(const PolkitMockBus&) = delete;

    // Empty when the bus and the mock run; otherwise why not.
    std::string Start();
    const std::string& Address() const { return address_; }

    // The actions polkit grants from now on (empty: none).
    bool Allow(const std::vector<std::string>& actions);

private:
    bool WaitForName(const std::string& name, int timeoutMs);

    TempDir dir_;
    std::string address_;
    pid_t daemonPid_ = -1;
    pid_t mockPid_ = -1;
};

}  // namespace QVTest
