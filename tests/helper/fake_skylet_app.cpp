// Stand-in for the application's program inside a bundle, for the update helper's tests.
//
//   fake_skylet_app --request SOCKET OPERATION UPDATEPATH DATADIR INSTALLDIR NAME PID|self
//       sends one update request (PID "self": its own), writes the reply to
//       $TAMSEL_TEST_OUT/reply.<pid> and then waits to be killed;
//   fake_skylet_app
//       (as the helper relaunches it) writes who it is to $TAMSEL_TEST_OUT/launched.<pid>:
//       "uid=", "gid=", "groups=", "exe=", "version=" (the bundle's share/version) lines, then
//       its environment, one entry a line; then exits.
//
// Links only libc and the request format, so a copy runs from any folder as any user.

#include <fcntl.h>
#include <grp.h>
#include <limits.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "launch_report.h"
#include "update_request.h"

namespace {

int Request(char** argv) {
    TamselHelper::UpdateRequest request;
    request.operation = argv[3];
    request.updatePath = argv[4];
    request.dataDir = argv[5];
    request.installDir = argv[6];
    request.installFileName = argv[7];
    request.appPID = std::strcmp(argv[8], "self") == 0 ? std::to_string(getpid()) : argv[8];
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", argv[2]);
    std::string reply = "<no connection>";
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0) {
        std::string const packet = TamselHelper::EncodeRequest(request);
        send(fd, packet.data(), packet.size(), MSG_NOSIGNAL);
        char buf[4096];
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        auto decoded = n > 0 ? TamselHelper::DecodeReply(std::string_view(buf, static_cast<size_t>(n))) : std::nullopt;
        reply = decoded ? *decoded : "<bad reply>";
    }
    QVTest::WriteReport("reply", reply);
    while (true) pause();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 9 && std::strcmp(argv[1], "--request") == 0) return Request(argv);
    if (argc == 1) {
        QVTest::WriteLaunchReport();
        return 0;
    }
    std::fprintf(stderr, "usage: see the source\n");
    return 2;
}
