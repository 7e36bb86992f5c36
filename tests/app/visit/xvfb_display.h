#pragma once
// A private X display for one test program: Xvfb on the first free display number (it reports
// the number through -displayfd) and a trayer panel on it, so that the application has a tray.
// Started before the QApplication, with DISPLAY and QT_QPA_PLATFORM=xcb set for it; both
// processes are ended by pid. The panel sits at the screen's top right, or where
// SKYLET_TEST_TRAY_PLACE says ("<edge> <align>", trayer's words: "bottom left", "top right"...).

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/child_process.h"

extern char** environ;

namespace SkyletAppTest {

// Runs `args` (a full program path first) with stdin from and stdout and stderr to /dev/null;
// `closeFd` (when not negative) is closed in the child. -1 when it could not start.
inline pid_t SpawnQuiet(std::vector<char const*> args, int closeFd = -1) {
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (closeFd >= 0) posix_spawn_file_actions_addclose(&actions, closeFd);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], &actions, nullptr, const_cast<char* const*>(args.data()), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

class XvfbDisplay {
public:
    ~XvfbDisplay() {
        EndChild(trayer_);
        EndChild(xvfb_);
    }

    // False (with error()) when Xvfb did not report a display within 30 s: it compiles its keymap
    // and loads its fonts before it reports, which on a busy machine took more than 10 s.
    bool Start() {
        int fds[2];
        if (pipe(fds) != 0) return Fail("pipe");
        std::string const fd = std::to_string(fds[1]);
        xvfb_ = SpawnQuiet({"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                      fds[0]);
        close(fds[1]);
        if (xvfb_ <= 0) {
            close(fds[0]);
            return Fail("Xvfb did not start");
        }
        std::string number;
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        fcntl(fds[0], F_SETFL, O_NONBLOCK);
        while (std::chrono::steady_clock::now() < deadline) {
            char c;
            ssize_t const n = read(fds[0], &c, 1);
            if (n == 1) {
                if (c == '\n') break;
                number.push_back(c);
                continue;
            }
            if (n == 0) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        close(fds[0]);
        if (number.empty()) return Fail("Xvfb reported no display");
        display_ = ":" + number;
        setenv("DISPLAY", display_.c_str(), 1);
        setenv("QT_QPA_PLATFORM", "xcb", 1);
        unsetenv("WAYLAND_DISPLAY");
        std::string edge = "top";
        std::string align = "right";
        if (char const* place = std::getenv("SKYLET_TEST_TRAY_PLACE")) {
            std::string const words = place;
            size_t const space = words.find(' ');
            edge = words.substr(0, space);
            if (space != std::string::npos) align = words.substr(space + 1);
        }
        trayer_ = SpawnQuiet({"/usr/bin/trayer", "--edge", edge.c_str(), "--align", align.c_str(), "--widthtype", "pixel",
                              "--width", "120", "--height", "24", "--SetDockType", "true", "--transparent", "false"},
                             -1);
        return true;
    }

    std::string const& display() const { return display_; }
    std::string const& error() const { return error_; }
    bool hasTrayer() const { return trayer_ > 0; }

private:
    bool Fail(char const* what) {
        error_ = what;
        return false;
    }

    pid_t xvfb_ = -1;
    pid_t trayer_ = -1;
    std::string display_;
    std::string error_;
};

}  // namespace SkyletAppTest
