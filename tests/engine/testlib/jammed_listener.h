#pragma once
// A loopback listener that never accepts, its queue filled by one connection of its own: the
// kernel drops every further SYN, so a connect to it stays under way until the connecting side
// gives up. Port 0 when it could not be set up.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace TestlibTest {

class JammedListener {
public:
    JammedListener() {
        listener_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof a;
        if (listener_ < 0 || bind(listener_, reinterpret_cast<sockaddr*>(&a), size) != 0 || listen(listener_, 0) != 0 ||
            getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &size) != 0)
            return;
        filler_ = socket(AF_INET, SOCK_STREAM, 0);
        if (filler_ >= 0 && connect(filler_, reinterpret_cast<sockaddr*>(&a), size) == 0) port_ = ntohs(a.sin_port);
    }
    ~JammedListener() {
        if (filler_ >= 0) close(filler_);
        if (listener_ >= 0) close(listener_);
    }
    JammedListener(const JammedListener&) = delete;
    JammedListener& operator=(const JammedListener&) = delete;
    int port() const { return port_; }

private:
    int listener_ = -1;
    int filler_ = -1;
    int port_ = 0;
};

}  // namespace TestlibTest
