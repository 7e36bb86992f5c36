// A server on 127.0.0.1 that accepts every connection and never answers: each connection is held
// open, unread, until the host ends. It stands for a peer that went quiet, so a test can see that
// a client gives up on its own and closes what it opened.
#pragma once

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

class SilentHost {
public:
    SilentHost() = default;
    SilentHost(const SilentHost&) = delete;
    SilentHost& operator=(const SilentHost&) = delete;
    ~SilentHost();

    // Listens on a port of its own; false when it could not.
    bool Start();
    int port() const { return port_; }
    // "http://127.0.0.1:<port><path>".
    std::string Url(const std::string& path = "") const;
    // Connections accepted so far. Safe from any thread.
    int Accepted();
    // How many of the accepted connections the client has closed (what it sent is read away).
    // Safe from any thread.
    int Closed();

private:
    int fd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mu_;
    std::vector<int> held_;  // guarded by mu_
};

}  // namespace QVTest
