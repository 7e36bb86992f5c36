#pragma once
// An rtnetlink socket subscribed to link, address and route changes (IPv4 and IPv6) of the
// network namespace of the thread that opens it. The listener's loop polls Fd() and calls Drain().
//
// Threads: owned and used by one thread (the listener's loop).

namespace QV {

class NetlinkWatcher {
public:
    NetlinkWatcher() = default;
    ~NetlinkWatcher();
    NetlinkWatcher(NetlinkWatcher const&) = delete;
    NetlinkWatcher& operator=(NetlinkWatcher const&) = delete;

    // Opens and subscribes; false (traced) when the socket cannot be had.
    bool Open();
    int Fd() const { return fd_; }
    // Reads every queued message; true when any of them was a change worth reporting (a lost
    // message, when the socket buffer overflowed, counts as one).
    bool Drain();

private:
    int fd_ = -1;
};

}  // namespace QV
