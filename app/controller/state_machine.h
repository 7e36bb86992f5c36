#pragma once
// The application state machine: components post named events (with optional user info); the
// current state's table row (app_states.h) gives the successor and the state's own posts; the
// machine changes state and posts the notifications that the screens observe.
//
// Delivery: each event is handled whole under `mu_`: the decision, the state change and the
// notifications it gives, which are queued in order (identical ones, same name and user info,
// once per event). The lock is released before any observer runs. One thread at a time drains
// the queue; a thread that posts while another drains (or from inside an observer) only queues
// and returns, so no observer runs under the lock, no observer sees a transition half done, and
// a poster never waits for an observer. Observers therefore never assume their thread.
//
// Threads: safe from any thread.

#include <QString>
#include <QVariantMap>

#include <deque>
#include <functional>
#include <mutex>
#include <optional>

#include "controller/app_states.h"
#include "controller/notification_center.h"

namespace SkyletApp {

class StateMachine {
public:
    // `center` receives the notifications; `freeAuthEnabled` reads the "always accept
    // free-network terms" setting when the terms state is entered. Starts in Uninitialized.
    StateMachine(NotificationCenter& center, std::function<bool()> freeAuthEnabled);
    StateMachine(StateMachine const&) = delete;
    StateMachine& operator=(StateMachine const&) = delete;

    // The process-wide machine over the default center and the shared settings.
    static StateMachine& shared();

    // The only entry points for events. `sender` is not used.
    void postEvent(QString const& event);
    void postEvent(QString const& event, QVariantMap const& userInfo);

    // Posts a notification with no state involved (through the queue, like every other).
    void post(QString const& name);
    void post(QString const& name, QVariantMap const& userInfo);

    // Observes notifications named `event` (see NotificationCenter::addObserver).
    NotificationCenter::Token addObserver(QString const& event, NotificationObserver observer,
                                          QObject* owner = nullptr);
    void removeObserver(NotificationCenter::Token token);

    // Changes to `state` (none: logs an invalid transition and keeps the state) with the two
    // change notifications, no entry posts.
    void changeState(std::optional<AppState> state, QString const& event);

    AppState state();
    // Forces the state: no notifications, no entry posts.
    void setState(AppState state);

private:
    // All with mu_ held; they only queue.
    void dispatchLocked(QString const& event, std::optional<QVariantMap> const& userInfo);
    void changeStateLocked(std::optional<AppState> state, QString const& event);
    void enterLocked(AppState state, QString const& event, std::optional<QVariantMap> const& userInfo);
    void queueLocked(Notification notification);
    // Ends one event's batch: later notifications are no longer merged with it.
    void endBatchLocked();

    // Delivers queued notifications until the queue is empty, when no other thread does.
    void drain(std::unique_lock<std::mutex>& lock);

    NotificationCenter& center_;
    std::function<bool()> freeAuthEnabled_;

    std::mutex mu_;
    AppState state_ = AppState::Uninitialized;  // guarded by mu_
    std::deque<Notification> queue_;            // guarded by mu_
    size_t batchStart_ = 0;                     // guarded by mu_: queue_ index where this event's posts begin
    bool draining_ = false;                     // guarded by mu_
};

}  // namespace SkyletApp
