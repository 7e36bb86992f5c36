/*
 * Runs the application's state machine: an event is judged against the current state, and the
 * outcome is written as notifications into one queue that drain() empties. The methods ending in
 * "Locked" need `mu_` held and do no more than decide, change `state_` and fill `queue_`; the
 * public methods take the lock, call them and finish with drain(). A post must close its batch
 * with endBatchLocked(), because queueLocked() drops duplicates back to `batchStart_`.
 */
#include "controller/state_machine.h"

#include <algorithm>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/settings.h"

namespace SkyletApp {

StateMachine::StateMachine(NotificationCenter& center, std::function<bool()> freeAuthEnabled)
    : center_(center), freeAuthEnabled_(std::move(freeAuthEnabled)) {}

StateMachine& StateMachine::shared() {
    // The pointer is not deleted, so the machine outlives static destruction at exit. The lambda
    // reads the setting afresh on each entry into the terms state, so a changed setting counts
    // without a restart.
    static StateMachine* machine = new StateMachine(NotificationCenter::defaultCenter(),
                                                    [] { return Settings::shared().isFreeAuthEnabled(); });
    return *machine;
}

void StateMachine::postEvent(QString const& event) {
    std::unique_lock<std::mutex> lock(mu_);
    dispatchLocked(event, std::nullopt);
    drain(lock);
}

void StateMachine::postEvent(QString const& event, QVariantMap const& userInfo) {
    std::unique_lock<std::mutex> lock(mu_);
    dispatchLocked(event, userInfo);
    drain(lock);
}

void StateMachine::post(QString const& name) {
    std::unique_lock<std::mutex> lock(mu_);
    queueLocked({name, std::nullopt});
    endBatchLocked();
    drain(lock);
}

void StateMachine::post(QString const& name, QVariantMap const& userInfo) {
    std::unique_lock<std::mutex> lock(mu_);
    queueLocked({name, userInfo});
    endBatchLocked();
    drain(lock);
}

NotificationCenter::Token StateMachine::addObserver(QString const& event, NotificationObserver observer,
                                                    QObject* owner) {
    return center_.addObserver(event, std::move(observer), owner);
}

void StateMachine::removeObserver(NotificationCenter::Token token) { center_.removeObserver(token); }

void StateMachine::changeState(std::optional<AppState> state, QString const& event) {
    std::unique_lock<std::mutex> lock(mu_);
    changeStateLocked(state, event);
    endBatchLocked();
    drain(lock);
}

AppState StateMachine::state() {
    std::lock_guard<std::mutex> lock(mu_);
    return state_;
}

void StateMachine::setState(AppState state) {
    std::lock_guard<std::mutex> lock(mu_);
    state_ = state;
}

void StateMachine::dispatchLocked(QString const& event, std::optional<QVariantMap> const& userInfo) {
    AppState const current = state_;
    SKYLET_LOG(QStringLiteral("Sending event: %1 to state: %2").arg(event, StateClassName(current)));
    StateDecision const decision = ProcessEvent(current, event, userInfo);
    // The table row's own posts are queued first, so observers get them ahead of the change
    // notifications and of the entered state's posts.
    for (Notification const& n : decision.posts) queueLocked(n);

    if (decision.successor) {
        // Without user info, staying in the same state is no change; with user info the state
        // is entered again.
        if (userInfo || *decision.successor != current) {
            changeStateLocked(*decision.successor, event);
            enterLocked(*decision.successor, event, userInfo);
        }
    } else if (event == QLatin1String(Events::kNsNoWifiAvailable)) {
        // Reached when the row names no successor: lost Wi-Fi then leads to NoWifiAvailable from
        // whatever state is current, and enters it again if it is current already.
        changeStateLocked(AppState::NoWifiAvailable, event);
        enterLocked(AppState::NoWifiAvailable, event, userInfo);
    } else if (!userInfo && event == QLatin1String(Events::kMenuPopupWifi)) {
        changeStateLocked(current, event);
        enterLocked(current, event, userInfo);
    } else if (!userInfo && current == AppState::ConnectFailure) {
        // A failed connect stays on screen: only a refresh request passes.
        if (event == QLatin1String(Events::kRefreshNetworkViewState)) queueLocked({event, std::nullopt});
    } else {
        queueLocked({event, userInfo});
    }
    endBatchLocked();
}

void StateMachine::changeStateLocked(std::optional<AppState> state, QString const& event) {
    QString const from = StateClassName(state_);
    if (!state) {
        SKYLET_LOG(QStringLiteral("Invalid Transition ( %1 ==> %2: %3)").arg(from, QStringLiteral("(none)"), event));
        return;
    }
    // Both notifications are delivered after the lock is released, when `state_` has its new
    // value. An observer of kStateWillChange that calls state() therefore no longer finds the old
    // state.
    queueLocked({QString::fromLatin1(Events::kStateWillChange), std::nullopt});
    state_ = *state;
    queueLocked({QString::fromLatin1(Events::kStateDidChange), std::nullopt});
    SKYLET_LOG(QStringLiteral("State Transition ( %1 ==> %2: %3)").arg(from, StateClassName(*state), event));
}

void StateMachine::enterLocked(AppState state, QString const& event, std::optional<QVariantMap> const& userInfo) {
    // The setting is read for the terms state alone, and an empty function counts as false. It
    // runs with `mu_` held, so it must not call back into this machine, whose mutex is not
    // recursive.
    bool const freeAuth = state == AppState::FreeTermsOfService && freeAuthEnabled_ && freeAuthEnabled_();
    for (Notification const& n : EntryPosts(state, event, userInfo, freeAuth)) queueLocked(n);
}

void StateMachine::queueLocked(Notification notification) {
    // One event's identical notifications go out once: a state that re-posts its event and the
    // entered state that posts it again would otherwise start two connects.
    auto const begin = queue_.begin() + std::ptrdiff_t(std::min(batchStart_, queue_.size()));
    // Example: with `batchStart_` 2 and a queue of a, b, c, another c is dropped, while another a
    // is appended because the first lies before the batch.
    if (std::find(begin, queue_.end(), notification) != queue_.end()) return;
    queue_.push_back(std::move(notification));
}

void StateMachine::endBatchLocked() { batchStart_ = queue_.size(); }

void StateMachine::drain(std::unique_lock<std::mutex>& lock) {
    if (draining_) return;
    draining_ = true;
    while (!queue_.empty()) {
        Notification next = std::move(queue_.front());
        queue_.pop_front();
        // Taking the front moves the other entries down by one, so the batch start follows: 3
        // becomes 2, and 0 stays 0.
        batchStart_ = batchStart_ > 0 ? batchStart_ - 1 : 0;
        lock.unlock();
        center_.post(next);
        lock.lock();
    }
    // Cleared under the same hold of the lock that found the queue empty. A notification queued by
    // another thread thus either is seen by this loop or finds the flag down and is drained by its
    // poster.
    draining_ = false;
}

}  // namespace SkyletApp
