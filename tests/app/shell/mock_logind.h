#pragma once
// A private D-Bus bus with python3-dbusmock's logind on it, given to the program as its system
// bus (DBUS_SYSTEM_BUS_ADDRESS, set before the program's first system-bus use). Both processes
// are started without a shell and ended by pid.

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

namespace SkyletAppTest {

class MockLogind {
public:
    // False (with error()) when the bus or the mock did not come up, or the mock ended. The waits
    // end as soon as each is up; they are long because python and its D-Bus modules can take many
    // seconds to start on a busy machine.
    bool start(QString const& configFolder) {
        constexpr int kStartWaitMs = 60000;
        bus_.setProgram(QStringLiteral("dbus-daemon"));
        bus_.setArguments({QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
                           QStringLiteral("--nopidfile")});
        bus_.start();
        if (!bus_.waitForStarted(kStartWaitMs) || !bus_.waitForReadyRead(kStartWaitMs)) return fail("dbus-daemon did not start");
        address_ = QString::fromUtf8(bus_.readLine()).trimmed();
        if (address_.isEmpty()) return fail("dbus-daemon gave no address");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", address_.toUtf8());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
        mock_.setProcessEnvironment(env);
        // The distribution's python, where python3-dbusmock is installed.
        mock_.setProgram(QStringLiteral("/usr/bin/python3"));
        mock_.setArguments({QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"),
                            QStringLiteral("--template"), QStringLiteral("logind")});
        mock_.setWorkingDirectory(configFolder);
        mock_.start();
        if (!mock_.waitForStarted(kStartWaitMs)) return fail("python3 -m dbusmock did not start");
        QDeadlineTimer deadline(kStartWaitMs);
        QDBusConnection bus = QDBusConnection::systemBus();
        while (!deadline.hasExpired()) {
            if (bus.isConnected() && bus.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"))) {
                return true;
            }
            if (mock_.waitForFinished(50)) {  // also the pause between looks
                error_ = QStringLiteral("python3 -m dbusmock ended: ") + QString::fromLocal8Bit(mock_.readAllStandardError());
                return false;
            }
        }
        return fail("logind mock did not appear on the bus");
    }

    ~MockLogind() {
        for (QProcess* p : {&mock_, &bus_}) {
            if (p->state() == QProcess::NotRunning) continue;
            p->terminate();
            if (!p->waitForFinished(3000)) p->kill();
            p->waitForFinished(3000);
        }
    }

    // logind's PrepareForSleep with `sleeping`, sent by the mock itself.
    bool emitPrepareForSleep(bool sleeping) {
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.DBus.Mock"), QStringLiteral("EmitSignal"));
        call << QStringLiteral("org.freedesktop.login1.Manager") << QStringLiteral("PrepareForSleep")
             << QStringLiteral("b") << QVariantList{QVariant(sleeping)};
        QDBusMessage const reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        return reply.type() == QDBusMessage::ReplyMessage;
    }

    QString const& error() const { return error_; }

private:
    bool fail(char const* what) {
        error_ = QString::fromLatin1(what);
        return false;
    }
    QProcess bus_;
    QProcess mock_;
    QString address_;
    QString error_;
};

}  // namespace SkyletAppTest
