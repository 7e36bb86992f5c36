#pragma once
// The two halves of a test front (tests/support/http_front.h) for the library's HTTP speed
// server: which requests go to it, and the hand-over of a connection with its request head.

#include <unistd.h>

#include <string>

#include "testlib/sockets.h"
#include "testlib/tcp_speed_http.h"

namespace TestlibTest {

inline bool IsHttpSpeedRequest(const std::string& head) {
    return Trevanta::ParseHttpSpeedRequest(head).kind != Trevanta::HttpSpeedKind::kNone;
}

inline void HandToHttpSpeedServer(int fd, const std::string& head, const std::string& rest) {
    Trevanta::SOCK* sock = Trevanta::CreateSOCK();
    if (!sock) {
        close(fd);
        return;
    }
    sock->fd = fd;
    Trevanta::ServeHttpSpeedRequest(sock, head, rest);
}

}  // namespace TestlibTest
