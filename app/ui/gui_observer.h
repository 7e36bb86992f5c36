#pragma once
// Observing a state-machine notification for widget work: the observer may be called on any
// thread; `onGui` runs on the GUI thread (at once when posted there, queued otherwise) and only
// while `owner` is alive. The observer goes when `owner` is destroyed.
//
// Threads: register on the GUI thread; notifications from any thread.

#include <QObject>
#include <QPointer>

#include <functional>

#include "controller/gui_dispatch.h"
#include "controller/state_machine.h"

namespace SkyletApp::Ui {

inline NotificationCenter::Token ObserveOnGui(StateMachine& machine, char const* event, QObject* owner,
                                              std::function<void(Notification const&)> onGui,
                                              bool waitUntilShown = false) {
    QPointer<QObject> alive(owner);
    return machine.addObserver(
        QString::fromLatin1(event),
        [alive, onGui, waitUntilShown](Notification const& n) {
            performBlock(
                [alive, onGui, n] {
                    if (alive) onGui(n);
                },
                waitUntilShown);
        },
        owner);
}

inline NotificationCenter::Token ObserveOnGui(StateMachine& machine, char const* event, QObject* owner,
                                              std::function<void()> onGui) {
    return ObserveOnGui(machine, event, owner, [onGui](Notification const&) { onGui(); });
}

}  // namespace SkyletApp::Ui
