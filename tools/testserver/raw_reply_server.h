#pragma once
// A loopback TCP server that answers every connection with scripted raw bytes, for clients
// whose reply parser is under test: pieces sent with pauses between them, then a close, a TCP
// reset or a hold until Release(). What each client sent (its request head and any body of the
// announced Content-Length) is recorded byte for byte. 127.0.0.1, ephemeral port only.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

struct RawPiece {
    std::string bytes;
    int pauseMs = 0;  // real-time pause before this piece
};

enum class RawEnd { Close, Reset, Hold };

struct RawScript {
    std::vector<RawPiece> pieces;
    RawEnd end = RawEnd::Close;
    bool readRequest = true;  // read the request before answering
};

// Owned by the test; Start/Stop and scripting from the test thread, connections served on the
// server's threads. State below is guarded by mu_. Stop() (also the destructor) releases holds.
class RawReplyServer {
public:
    RawReplyServer() = default;
    ~RawReplyServer();
    RawReplyServer(const RawReplyServer&) = delete;
    RawReplyServer& operator=(const RawReplyServer&) = delete;

    bool Start();
    void Stop();
    int Port() const { return port_; }

    // The script for every connection without a queued one.
    void SetScript(RawScript script);
    // A script for one connection, taken before the default one, in order.
    void QueueScript(RawScript script);
    // Lets held connections close.
    void Release();

    std::vector<std::string> Requests() const;
    bool WaitForRequests(size_t n, int timeoutMs = 5000) const;
    // Connections accepted so far.
    size_t Connections() const;

private:
    void AcceptLoop();
    void Serve(int fd, RawScript script);
    // Waits `ms` of real time; false when the server stops first.
    bool Pause(int ms);

    int listenFd_ = -1;
    int wakeFds_[2] = {-1, -1};
    int port_ = 0;
    std::thread acceptThread_;

    mutable std::mutex mu_;
    mutable std::condition_variable cv_;
    RawScript script_;                   // guarded by mu_
    std::deque<RawScript> queued_;       // guarded by mu_
    std::vector<std::string> requests_;  // guarded by mu_
    std::vector<std::thread> workers_;   // guarded by mu_
    size_t connections_ = 0;             // guarded by mu_
    bool stopping_ = false;              // guarded by mu_
    bool released_ = false;              // guarded by mu_
};

// A reply: the status line, `headers` (whole CR LF lines), a Content-Length line and the body.
// `claimedLength` -2 announces the body's own length, -1 announces none, >= 0 claims that length.
std::string RawHttpReply(const std::string& statusLine, const std::string& headers, const std::string& body,
                         long long claimedLength = -2);

}  // namespace QVTest
