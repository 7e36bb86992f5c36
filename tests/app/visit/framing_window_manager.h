#pragma once
// A window manager that draws frames (title bar and border) on the test's X display, for the
// tests that depend on what a frame changes: where a window's outer corner lies against its
// content. jwm (scripts/install-deps.sh) runs with a minimal configuration of its own (no panel,
// no menus) while the object lives and is ended by pid.
//
// jwm takes the root window's redirection first and grabs the server for its start-up later; at
// the end of the start-up it throws away every event queued meanwhile. A window shown between
// the two is lost: its map request went to jwm and was thrown away, so it is never mapped, never
// framed. Start therefore waits until jwm names its check window on the root window, which it
// does inside the grab (a look at the root answers only once the grab ended), and only then
// shows its probe, as a test shows its windows only after Start.
//
// Threads: the GUI thread (it shows a probe window to see the first frame).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QWidget>
#include <QtTest/QTest>

#include <poll.h>
#include <sys/wait.h>
#include <xcb/xcb.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <string>

#include "support/child_process.h"
#include "xvfb_display.h"

namespace SkyletAppTest {

class FramingWindowManager {
public:
    static constexpr char kProgram[] = "/usr/bin/jwm";

    ~FramingWindowManager() { EndChild(pid_); }

    // False (with error()) when jwm is missing, did not hold the screen within 10 s or framed no
    // window within 10 s after.
    bool Start() {
        if (!QFile::exists(QString::fromLatin1(kProgram))) return Fail("jwm is not installed (scripts/install-deps.sh)");
        QString const config = QDir::temp().filePath(QStringLiteral("skylet-jwm-%1.xml").arg(QCoreApplication::applicationPid()));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write("<?xml version=\"1.0\"?>\n<JWM></JWM>\n") < 0) {
            return Fail("cannot write the jwm configuration");
        }
        file.close();
        std::string const path = config.toStdString();
        pid_ = SpawnQuiet({kProgram, "-f", path.c_str()});
        if (pid_ <= 0) return Fail("jwm did not start");
        if (!WaitUntilManaging(10000)) {
            QFile::remove(config);
            error_ = "jwm did not take the screen within 10 s";
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                error_ += "; jwm ended with status " + std::to_string(status);
                pid_ = -1;
            }
            return false;
        }
        // Framed once the probe's outer rectangle is larger than its content. Placed by its outer
        // corner, the probe's content moves when the frame comes, which tells Qt of the frame.
        QWidget probe;
        probe.resize(120, 80);
        probe.move(40, 40);
        probe.show();
        bool const framed = QTest::qWaitFor([&] { return probe.frameGeometry().size() != probe.geometry().size(); }, 10000);
        probe.hide();
        QFile::remove(config);
        if (!framed) {
            error_ = "jwm framed no window: frame " + std::to_string(probe.frameGeometry().width()) + "x" +
                     std::to_string(probe.frameGeometry().height()) + " at " + std::to_string(probe.frameGeometry().x()) +
                     "," + std::to_string(probe.frameGeometry().y()) + ", content at " + std::to_string(probe.geometry().x()) +
                     "," + std::to_string(probe.geometry().y());
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                error_ += "; jwm ended with status " + std::to_string(status);
                pid_ = -1;
            }
        }
        return framed;
    }

    std::string const& error() const { return error_; }

private:
    // True once the root window of $DISPLAY names a window manager's check window
    // (_NET_SUPPORTING_WM_CHECK); false after `timeoutMs`. Listens for the root's property
    // changes on a connection of its own, so it wakes when the name is set.
    static bool WaitUntilManaging(int timeoutMs) {
        int screenNumber = 0;
        xcb_connection_t* c = xcb_connect(nullptr, &screenNumber);
        bool named = false;
        if (xcb_connection_has_error(c) == 0) {
            xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
            for (int i = 0; i < screenNumber && screens.rem > 0; ++i) xcb_screen_next(&screens);
            xcb_window_t const root = screens.data->root;
            static char const kCheck[] = "_NET_SUPPORTING_WM_CHECK";
            xcb_intern_atom_reply_t* atom =
                xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kCheck - 1, kCheck), nullptr);
            uint32_t const mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
            xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);  // before the first look
            auto const deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
            while (atom != nullptr) {
                xcb_get_property_reply_t* property = xcb_get_property_reply(
                    c, xcb_get_property(c, 0, root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
                named = property != nullptr && property->value_len == 1;
                std::free(property);
                if (named || xcb_connection_has_error(c) != 0) break;
                // A change heard while the reply was read is looked at before waiting again.
                bool heard = false;
                while (xcb_generic_event_t* event = xcb_poll_for_event(c)) {
                    std::free(event);
                    heard = true;
                }
                if (heard) continue;
                auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now()).count();
                if (left <= 0) break;
                pollfd fd{xcb_get_file_descriptor(c), POLLIN, 0};
                if (::poll(&fd, 1, static_cast<int>(left)) < 0 && errno != EINTR) break;
            }
            std::free(atom);
        }
        xcb_disconnect(c);
        return named;
    }

    bool Fail(char const* what) {
        error_ = what;
        return false;
    }

    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace SkyletAppTest
