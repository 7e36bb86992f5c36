#pragma once
// A scripted FTP server for the FTP test's tests: it speaks enough of RFC 959 for a login, a
// passive or active data connection, STOR and RETR, and sends on purpose what real servers
// will not: multi-line replies, replies split over many writes or merged into one, a malformed
// or foreign passive address, slow data, and no reply to QUIT.
//
// Owned by the test; Start/Stop and the accessors from the test thread, sessions served one at
// a time on the server's own thread. The record sits under the server's mutex.

#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace QVTest {

struct FakeFtpScript {
    bool multiLine = false;      // greeting and login replies as "230-..." lines up to "230 ..."
    bool splitReplies = false;   // every reply written a few bytes at a time
    bool mergedReplies = false;  // RETR's 150 and 226 in one write after the data
    bool userLogsIn = false;     // USER answered 230 (no PASS asked)
    enum class Pasv { Normal, Malformed, Foreign } pasv = Pasv::Normal;
    std::string foreignAddress = "127.0.0.1";  // announced with Pasv::Foreign (the port is real)
    int slowDataMs = 0;          // > 0: RETR data in 1000-byte pieces this far apart
    bool no221 = false;          // QUIT gets no reply...
    bool closeAfterQuit = true;  // ...and the connection is closed (or held until the client closes)
    std::map<std::string, int> files;  // RETR name -> size in bytes (content 'f')
};

class FakeFtpServer {
public:
    explicit FakeFtpServer(FakeFtpScript script);
    ~FakeFtpServer();
    FakeFtpServer(const FakeFtpServer&) = delete;
    FakeFtpServer& operator=(const FakeFtpServer&) = delete;

    // Listens on `address` (port 0: an ephemeral one) in the caller's network namespace.
    bool Start(const std::string& address, int port = 0);
    void Stop();
    int Port() const { return port_; }

    // Command lines received, in order (all sessions).
    std::vector<std::string> Commands() const;
    // Bytes received by STOR, per name.
    std::map<std::string, int64_t> Stored() const;
    int Sessions() const;

private:
    void Serve();
    void Session(int fd);
    void Reply(int fd, const std::string& lines);
    void Record(const std::string& command);

    const FakeFtpScript script_;
    std::string address_;
    int port_ = 0;
    int listenFd_ = -1;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    mutable std::mutex mu_;
    std::vector<std::string> commands_;       // guarded by mu_
    std::map<std::string, int64_t> stored_;   // guarded by mu_
    int sessions_ = 0;                        // guarded by mu_
};

}  // namespace QVTest
