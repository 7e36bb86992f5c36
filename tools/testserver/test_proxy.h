#pragma once
// Minimal forward HTTP proxy for tests: takes absolute-form requests ("GET http://127.0.0.1:port/x"),
// records them and forwards them to 127.0.0.1 only; any other host gets 502 without a connection.
// Replies carry "Via: 1.1 tamsel-test-proxy". No CONNECT tunnel.

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testserver/test_server.h"

namespace QVTest {

// Owned by the test; Start/Stop from the test thread, requests served on the proxy's threads.
class TestProxy {
public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    bool Start();
    void Stop();
    int Port() const { return port_; }
    // "127.0.0.1:<port>", the form a client's proxy setting takes.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }
    std::vector<RecordedRequest> Requests() const;

private:
    struct Impl;
    friend struct Impl;
    int port_ = 0;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<RecordedRequest> requests_;  // guarded by mu_
};

// A port on 127.0.0.1 that refuses connections for the object's life: the socket is bound
// (so nobody else gets the port) but never listens.
class RefusingPort {
public:
    RefusingPort();
    ~RefusingPort();
    RefusingPort(const RefusingPort&) = delete;
    RefusingPort& operator=(const RefusingPort&) = delete;
    int Port() const { return port_; }
    std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// Removes the proxy variables (http_proxy, HTTPS_PROXY, ALL_PROXY, NO_PROXY and friends) from
// the environment, so a test's requests go where the test sends them. Call before any thread
// that reads the environment starts (a test program's SetUpTestSuite).
void ClearProxyEnvironment();

}  // namespace QVTest
