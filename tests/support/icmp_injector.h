#pragma once
// Crafted ICMP sent from a lab namespace (the ping target's): it watches the echo requests that
// arrive there and answers each, for its own and the next few sequence numbers, with packets
// that must never credit a probe:
// - an echo reply with the request's identifier from another source (spoofed);
// - an echo reply from the target with another identifier;
// - a time-exceeded quoting the request's identifier and sequence with another destination;
// - a destination-unreachable whose quoted IP header claims more bytes than the packet holds.
// A run whose loss and sequence credits stay unchanged matches replies soundly.
//
// The watcher runs on a thread of its own inside the namespace; Start and Stop belong to the
// test thread.

#include <atomic>
#include <thread>

namespace QVTest {

class IcmpInjector {
public:
    IcmpInjector() = default;
    ~IcmpInjector();
    IcmpInjector(const IcmpInjector&) = delete;
    IcmpInjector& operator=(const IcmpInjector&) = delete;

    // Starts watching in the namespace held by `nsFd`; false when its sockets cannot be made.
    bool Start(int nsFd);
    void Stop();
    // Crafted packets sent so far.
    int Sent() const { return sent_.load(); }

private:
    void Watch(int receiveFd, int sendFd);
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> sent_{0};
};

}  // namespace QVTest
