/*
 * Tries the subscription once, at construction, and keeps the outcome in listening_; without a bus
 * connection the object lives on and does nothing.
 */
#include "shell/wake_monitor.h"

#include <QDBusConnection>

namespace SkyletApp {

WakeMonitor::WakeMonitor(std::function<void()> onWake, QObject* parent) : QObject(parent), onWake_(std::move(onWake)) {
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected()) return;
    listening_ = bus.connect(QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
                             QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("PrepareForSleep"),
                             this, SLOT(onPrepareForSleep(bool)));
}

void WakeMonitor::onPrepareForSleep(bool goingToSleep) {
    // The signal also comes before sleep, with true; an empty callback is skipped.
    if (!goingToSleep && onWake_) onWake_();
}

}  // namespace SkyletApp
