#pragma once
// A private system bus (support/private_system_bus.h) with python3-dbusmock's polkitd template
// on it, for the update helper's tests: Address() is what the helper gets as
// DBUS_SYSTEM_BUS_ADDRESS. The mock refuses every action until Allow() names it. Used by one
// test thread.

#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

#include "support/private_system_bus.h"

struct sd_bus_message;

namespace QVTest {

class PolkitMockBus {
public:
    PolkitMockBus() = default;
    ~PolkitMockBus() { PrivateSystemBus::Stop(mockPid_); }
    PolkitMockBus(const PolkitMockBus&) = delete;
    PolkitMockBus& operator=(const PolkitMockBus&) = delete;

    // Empty when the bus and the mock run; otherwise why not.
    std::string Start();
    const std::string& Address() const { return bus_.Address(); }

    // The actions polkit grants from now on (empty: none).
    bool Allow(const std::vector<std::string>& actions);
    // How long each authorisation check takes from now on (the mock answers one at a time).
    bool SetDelay(double seconds);

private:
    bool CallMock(const char* method, const std::function<bool(sd_bus_message*)>& append);
    bool WaitForName(const std::string& name, int timeoutMs);

    PrivateSystemBus bus_;
    pid_t mockPid_ = -1;
};

}  // namespace QVTest
