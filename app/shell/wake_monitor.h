#pragma once
// Tells when the machine has woken from sleep: logind's "PrepareForSleep" signal with false, on
// the system bus (DBUS_SYSTEM_BUS_ADDRESS, when set, names the bus). Without a system bus it
// stays silent.
//
// Threads: GUI thread only; the callback runs there.

#include <QObject>

#include <functional>

namespace SkyletApp {

class WakeMonitor : public QObject {
    Q_OBJECT
public:
    explicit WakeMonitor(std::function<void()> onWake, QObject* parent = nullptr);
    // False when the signal could not be subscribed (no system bus).
    bool isListening() const { return listening_; }

private Q_SLOTS:
    void onPrepareForSleep(bool goingToSleep);

private:
    std::function<void()> onWake_;
    bool listening_ = false;
};

}  // namespace SkyletApp
