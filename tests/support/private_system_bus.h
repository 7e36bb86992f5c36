#pragma once
// A private system bus for tests: dbus-daemon on a socket in a temporary folder, and
// python3-dbusmock templates started on it. Nothing reaches the machine's own system bus: the
// mocks get the private address in their environment. Everything started is stopped by the
// destructor (mocks first is the owner's business; the daemon last).
//
// Used by one test thread.

#include <sys/types.h>

#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace QVTest {

class PrivateSystemBus {
public:
    PrivateSystemBus() = default;
    ~PrivateSystemBus();
    PrivateSystemBus(const PrivateSystemBus&) = delete;
    PrivateSystemBus& operator=(const PrivateSystemBus&) = delete;

    // Starts the daemon. Empty when it runs; otherwise why not, with `missing` set when
    // dbus-daemon or python3-dbusmock is not installed.
    std::string Start(bool& missing);
    // "unix:path=<socket>".
    const std::string& Address() const { return address_; }
    const std::string& Folder() const { return dir_.Path(); }

    // Starts `python3 -m dbusmock --system --template <templateArgs...>` on this bus with its
    // output in the folder's `logName`; its pid (-1 when it could not start).
    pid_t StartMock(const std::vector<std::string>& templateArgs, const std::string& logName);

    // Starts `args` with stdin from /dev/null and stdout and stderr appended to `log`; `fd3`, when
    // given, becomes the child's descriptor 3; `env`, when given, replaces the environment. The
    // child is killed when the spawning thread ends, so a crashed test leaves nothing behind.
    static pid_t Spawn(const std::vector<std::string>& args, const std::string& log, int fd3 = -1,
                       const std::vector<std::string>* env = nullptr);
    // Waits for `pid` and clears it.
    static void Reap(pid_t& pid);
    // SIGTERM, then Reap.
    static void Stop(pid_t& pid);
    // `name` on $PATH (then /usr/bin, /bin, /usr/sbin); empty when absent.
    static std::string FindProgram(const std::string& name);

private:
    std::string FindPythonWithDbusmock();

    TempDir dir_;
    std::string python_;
    std::string address_;
    pid_t daemonPid_ = -1;
};

}  // namespace QVTest
