/*
 * Starts the bus and the mock, then talks to them over short-lived connections: each poll and each
 * control call opens its own and drops it again, so no connection state is shared between methods.
 * Start() has to succeed first, because the other calls need the bus address and the mock's name
 * on the bus.
 */
#include "polkit_mock_bus.h"

#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <thread>

namespace QVTest {

std::string PolkitMockBus::Start() {
    bool missing = false;
    std::string const why = bus_.Start(missing);
    if (!why.empty()) return why;
    mockPid_ = bus_.StartMock({"polkitd"}, "polkitd.log");
    // A started process may not have claimed its name yet, and calls sent before that could fail,
    // so Start() waits up to 30 seconds for the name to get an owner.
    if (!WaitForName("org.freedesktop.PolicyKit1", 30000)) return "the polkit mock did not start";
    return {};
}

bool PolkitMockBus::WaitForName(const std::string& name, int timeoutMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        sd_bus* bus = nullptr;
        int has = 0;
        // Marking the connection as a bus client makes sd-bus send the Hello that a message bus
        // demands before other calls.
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, bus_.Address().c_str()) >= 0 && sd_bus_set_bus_client(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0) {
            sd_bus_message* reply = nullptr;
            if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                   "NameHasOwner", nullptr, &reply, "s", name.c_str()) >= 0) {
                sd_bus_message_read(reply, "b", &has);
            }
            sd_bus_message_unref(reply);
        }
        // Both unref calls accept null, so a step that failed early needs no cleanup branch of its
        // own.
        sd_bus_flush_close_unref(bus);
        if (has) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

// Calls `method` of the mock's control interface with the arguments `append` adds.
bool PolkitMockBus::CallMock(const char* method, const std::function<bool(sd_bus_message*)>& append) {
    sd_bus* bus = nullptr;
    bool ok = sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, bus_.Address().c_str()) >= 0 &&
              sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_start(bus) >= 0;
    sd_bus_message* call = nullptr;
    // Once ok is false the remaining steps are skipped, so append never sees a null message.
    ok = ok && sd_bus_message_new_method_call(bus, &call, "org.freedesktop.PolicyKit1",
                                              "/org/freedesktop/PolicyKit1/Authority", "org.freedesktop.DBus.Mock",
                                              method) >= 0;
    ok = ok && append(call);
    ok = ok && sd_bus_call(bus, call, 0, nullptr, nullptr) >= 0;
    sd_bus_message_unref(call);
    sd_bus_flush_close_unref(bus);
    return ok;
}

bool PolkitMockBus::Allow(const std::vector<std::string>& actions) {
    return CallMock("SetAllowed", [&](sd_bus_message* call) {
        // The array is opened even for an empty list, so the mock receives zero strings rather
        // than a message without its argument.
        bool ok = sd_bus_message_open_container(call, 'a', "s") >= 0;
        for (auto const& a : actions) ok = ok && sd_bus_message_append(call, "s", a.c_str()) >= 0;
        return ok && sd_bus_message_close_container(call) >= 0;
    });
}

bool PolkitMockBus::SetDelay(double seconds) {
    return CallMock("SetDelay", [&](sd_bus_message* call) { return sd_bus_message_append(call, "d", seconds) >= 0; });
}

}  // namespace QVTest
