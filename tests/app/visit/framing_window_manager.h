#pragma once
// A window manager that draws frames (title bar and border) on the test's X display, for the
// tests that depend on what a frame changes: where a window's outer corner lies against its
// content. jwm (scripts/install-deps.sh) runs with a minimal configuration of its own (no panel,
// no menus) while the object lives and is ended by pid.
//
// Threads: the GUI thread (it shows a probe window to see the first frame).

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QWidget>
#include <QtTest/QTest>

#include <sys/wait.h>

#include <string>

#include "support/child_process.h"
#include "xvfb_display.h"

namespace SkyletAppTest {

class FramingWindowManager {
public:
    static constexpr char kProgram[] = "/usr/bin/jwm";

    ~FramingWindowManager() { EndChild(pid_); }

    // False (with error()) when jwm is missing or framed no window within 10 s.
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
    bool Fail(char const* what) {
        error_ = what;
        return false;
    }

    pid_t pid_ = -1;
    std::string error_;
};

}  // namespace SkyletAppTest
