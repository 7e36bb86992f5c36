#pragma once
// Loopback HTTP/HTTPS server for tests, on cpp-httplib: scripted replies per path (status,
// headers, body, delay, stall, chunked, early close or reset after part of the body, Basic
// challenge) and a record of every request. Listens on 127.0.0.1 with an ephemeral port only.
// Later fakes (captive portal, operator servers) build on it by adding routes or a handler.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "testserver/test_pki.h"

namespace QVTest {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// What the server sends for one path. Fields combine: delay first, then the challenge, then the
// reply shaped by the body options.
struct ScriptedResponse {
    int status = 200;
    HeaderList headers;                  // sent in this order, after the server's own
    std::string body;
    // When set, the body instead of `body`: a large file served to many clients is shared by
    // their replies rather than copied for each.
    std::shared_ptr<const std::string> sharedBody;
    std::string contentType = "text/plain";
    int delayMs = 0;                     // wait before replying
    bool stallBeforeReply = false;       // send nothing until Release() or Stop()
    int stallAfterBodyBytes = -1;        // >= 0: headers (full length) and that many bytes, then hold
    int closeAfterBodyBytes = -1;        // >= 0: headers (full length) and that many bytes, then close
    int resetAfterBodyBytes = -1;        // >= 0: headers (full length) and that many bytes, then TCP
                                         // reset (plain HTTP only; headers as given, no Date/Server)
    bool chunked = false;                // chunked transfer encoding
    bool endless = false;                // chunked, the body repeated until the client goes
    int pieceBytes = 0;                  // > 0: write the body in pieces of this size...
    int pieceDelayMs = 0;                // ...with this pause between them
    std::string basicUser;               // non-empty: demand Basic credentials user:pass...
    std::string basicPass;
    std::string realm = "tamsel-test";   // ...answering 401 with this realm otherwise
};

struct RecordedRequest {
    std::string method;
    std::string version;  // "HTTP/1.1"
    std::string target;  // as sent on the request line (absolute for proxy requests)
    std::string path;
    HeaderList headers;  // in the order httplib keeps them (sorted by name)
    std::string body;
    // First value of a header, name compared without case; empty when absent.
    std::string Header(const std::string& name) const;
    bool HasHeader(const std::string& name) const;
};

// A custom handler may script the reply to any request itself (called on a server thread, without
// the server's lock); returning false falls back to the routes.
using CustomHandler = std::function<bool(const RecordedRequest&, ScriptedResponse&)>;

// Owned by the test; Start/Stop/route changes from the test thread, requests served on the
// server's own threads. All state below is guarded by mu_. Stop() (also run by the destructor)
// releases stalled replies first, so a test never hangs on a stalled route.
class TestServer {
public:
    explicit TestServer(TlsCert tls = TlsCert::None);
    ~TestServer();
    TestServer(const TestServer&) = delete;
    TestServer& operator=(const TestServer&) = delete;

    // Binds `address` (127.0.0.1 unless a lab test serves on a namespace's link) on an ephemeral
    // port and starts serving; false when that failed.
    bool Start(const std::string& address = "127.0.0.1");
    void Stop();
    // Before Start: serve up to `workers` connections at once, each on a worker of its own started
    // when needed, rather than on a small fixed pool (a server that many slow clients share).
    void SetMaxWorkers(size_t workers) { maxWorkers_ = workers; }
    // Before Start: how long, in seconds, a connection may take to send a request, its first
    // included (httplib keeps one wait for both). 1 by default, so that Stop, which waits for
    // every connection, waits little for a client's idle kept-alive one; a server whose clients
    // may lose their core between their connect and their request (a loaded machine) sets more.
    void SetRequestWaitSeconds(int seconds) { requestWaitSeconds_ = seconds; }

    int Port() const { return port_; }
    // "http://127.0.0.1:<port>" or "https://127.0.0.1:<port>".
    std::string BaseUrl() const;
    std::string Url(const std::string& path) const { return BaseUrl() + path; }

    // Scripts `path` (exact match, query ignored); unscripted paths get 404 "not found".
    void SetRoute(const std::string& path, ScriptedResponse response);
    void SetHandler(CustomHandler handler);
    // Lets every stalled reply go on: one held before its reply then sends it, one held inside
    // its body closes the connection.
    void Release();

    std::vector<RecordedRequest> Requests() const;
    size_t RequestCount() const;
    void ClearRequests();
    // Waits up to `timeoutMs` of real time until at least `n` requests arrived.
    bool WaitForRequests(size_t n, int timeoutMs = 5000) const;
    // Waits until `n` replies are being held by a stall; a Release counts every held reply out at
    // once.
    bool WaitForStalls(int n, int timeoutMs = 5000) const;

private:
    struct Impl;
    friend struct Impl;
    // The reply for `req`, shared with the route rather than copied: a page of megabytes costs
    // tens of ms per copy on a busy machine, all of it before the reply's first byte.
    std::shared_ptr<const ScriptedResponse> Lookup(const RecordedRequest& req);
    void Record(const RecordedRequest& req);
    // Waits until Release() or Stop(); false when the server is stopping.
    bool HoldUntilReleased();
    // Waits `ms` unless the server stops first.
    void Pause(int ms);

    const TlsCert tls_;
    int port_ = 0;
    size_t maxWorkers_ = 0;  // 0: httplib's own pool
    int requestWaitSeconds_ = 1;
    std::unique_ptr<Impl> impl_;
    std::thread thread_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    std::vector<std::pair<std::string, std::shared_ptr<const ScriptedResponse>>> routes_;  // guarded by mu_
    CustomHandler handler_;                                       // guarded by mu_
    std::vector<RecordedRequest> requests_;                       // guarded by mu_
    uint64_t releaseGeneration_ = 0;                              // guarded by mu_
    bool stopping_ = false;                                       // guarded by mu_
    int stalled_ = 0;                                             // guarded by mu_
};

// The accepted socket of this process whose local and peer ports on 127.0.0.1 are the given ones,
// or -1. Lets a handler shape what httplib cannot (a reset in the middle of a body).
int FindAcceptedSocket(int localPort, int remotePort);

// Base64 of `text` (for Basic credentials).
std::string Base64(const std::string& text);

}  // namespace QVTest
