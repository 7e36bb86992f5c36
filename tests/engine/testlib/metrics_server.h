#pragma once
// A download server that reports metrics: to each connection it sends 4 MB, then more, a 64 KiB
// chunk a millisecond, until "**STOP**", then a little more data, the metrics marker and its
// quality text, and closes.

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "connection_server.h"

namespace TestlibTest {

class MetricsServer {
public:
    // `closeEarly`: sends 4 MB over about 300 ms, then closes without waiting for anything.
    explicit MetricsServer(bool closeEarly = false)
        : server_([closeEarly](int c) { Stream(c, closeEarly); }, 16) {
        port = server_.port();
    }
    int port = 0;
    // The quality text each connection reports after the marker.
    static constexpr const char* kMetrics = "tcpmtu=1400&tcptxrtxtmo=5&tcptxpretx=2&tcprxpooo=3&eof=1&";

    // Serves one download connection as above (and closes it), `head` first: an HTTP reply's
    // head lets a test front answer an HTTP download the same way.
    static void Stream(int c, bool closeEarly, const std::string& head = {}) {
        if (!head.empty()) send(c, head.data(), head.size(), MSG_NOSIGNAL);
        std::vector<char> data(65536, 'x');
        // Closing early, the chunks go 5 ms apart by the clock: a count of 5 ms sleeps would last
        // many times 300 ms on a busy machine.
        const auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < 64; ++i) {
            if (closeEarly) std::this_thread::sleep_until(start + std::chrono::milliseconds(5 * i));
            send(c, data.data(), data.size(), MSG_NOSIGNAL);
        }
        if (closeEarly) {
            close(c);
            return;
        }
        // More data, a chunk a millisecond, until the client says stop (at most 10 s).
        std::string seen;
        char b[100];
        for (int ms = 0; ms < 10000 && seen.find("**STOP**") == std::string::npos; ++ms) {
            pollfd q{c, POLLIN, 0};
            if (poll(&q, 1, 1) == 1) {
                ssize_t n = recv(c, b, sizeof b, 0);
                if (n <= 0) break;
                seen.append(b, static_cast<size_t>(n));
            } else {
                send(c, data.data(), data.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        std::string tail(300, 'y');
        tail += std::string("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
        tail += kMetrics;
        send(c, tail.data(), tail.size(), MSG_NOSIGNAL);
        close(c);
    }

private:
    ConnectionServer server_;
};

}  // namespace TestlibTest
