// The main of every controller test program: fresh HOME and XDG folders (removed at the end),
// the offscreen platform unless QT_QPA_PLATFORM names another, one QApplication for the whole
// program, then GoogleTest. A program built with SKYLET_TEST_XVFB shows real windows: it starts
// its own Xvfb (ended by pid) and uses the "xcb" platform.

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <QApplication>
#include <QDir>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>

#include "support/test_folders.h"

extern char** environ;

namespace {

#ifdef SKYLET_TEST_XVFB
// Starts Xvfb on a free display and points DISPLAY at it; its pid, or -1.
pid_t StartXvfb() {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    std::string const fd = std::to_string(fds[1]);
    char const* argv[] = {"/usr/bin/Xvfb", "-displayfd", fd.c_str(), "-nolisten", "tcp",
                          "-screen", "0", "1280x1024x24", nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, const_cast<char**>(argv), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(fds[1]);
    std::string display;
    char c;
    while (pid > 0 && read(fds[0], &c, 1) == 1 && c != '\n') display += c;
    close(fds[0]);
    if (pid > 0 && display.empty()) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        return -1;
    }
    if (pid > 0) setenv("DISPLAY", (":" + display).c_str(), 1);
    return pid;
}
#endif

}  // namespace

// Leaks inside system libraries (fonts, GLib's type system, the X client) that live until the
// process ends; nothing of ours is named here.
extern "C" char const* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n"
           "leak:libglib-2.0.so\n"
           "leak:libgobject-2.0.so\n"
           "leak:libgio-2.0.so\n"
           "leak:libdbus-1.so\n"
           "leak:libxcb.so\n"
           "leak:libX11.so\n"
           "leak:libfreetype.so\n";
}

int main(int argc, char** argv) {
    std::string const base = SkyletAppTest::MakeTestFolders("skylet-app-test");
    if (base.empty()) return 2;
    pid_t xvfb = -1;
#ifdef SKYLET_TEST_XVFB
    if (getenv("QT_QPA_PLATFORM") == nullptr) {
        xvfb = StartXvfb();
        if (xvfb <= 0) return 2;
        setenv("QT_QPA_PLATFORM", "xcb", 1);
    }
#endif
    if (getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);

    testing::InitGoogleTest(&argc, argv);
    int result = 0;
    {
        QApplication app(argc, argv);
        result = RUN_ALL_TESTS();
    }
    if (xvfb > 0) {
        kill(xvfb, SIGTERM);
        waitpid(xvfb, nullptr, 0);
    }
    QDir(QString::fromStdString(base)).removeRecursively();
    return result;
}
