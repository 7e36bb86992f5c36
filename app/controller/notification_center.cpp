/*
 * Keeps a list of named observers and calls the matching ones from post(). An entry is shared
 * between the list and any delivery in progress, so removal can take it off the list while a
 * delivery still holds it. The flag `alive` tells such a delivery to pass the entry over.
 */
#include "controller/notification_center.h"

#include <algorithm>

namespace SkyletApp {

NotificationCenter::~NotificationCenter() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto const& entry : entries_) QObject::disconnect(entry->ownerConnection);
}

NotificationCenter& NotificationCenter::defaultCenter() {
    static NotificationCenter* center = new NotificationCenter();
    return *center;
}

NotificationCenter::Token NotificationCenter::addObserver(QString const& name, NotificationObserver observer,
                                                          QObject* owner) {
    auto entry = std::make_shared<Entry>();
    entry->name = name;
    entry->observer = std::move(observer);
    Token token;
    {
        std::lock_guard<std::mutex> lock(mu_);
        token = nextToken_++;
        entry->token = token;
        entries_.push_back(entry);
    }
    if (owner != nullptr) {
        QMetaObject::Connection connection = QObject::connect(
            owner, &QObject::destroyed, [this, token] { removeObserver(token); });
        std::lock_guard<std::mutex> lock(mu_);
        // The entry is already listed, so another thread may have removed it before this
        // connection was stored. removeObserver then had no connection to cut, and it is cut here
        // instead.
        if (entry->alive.load()) {
            entry->ownerConnection = connection;
        } else {
            QObject::disconnect(connection);
        }
    }
    return token;
}

void NotificationCenter::removeObserver(Token token) {
    std::shared_ptr<Entry> removed;
    {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = std::find_if(entries_.begin(), entries_.end(), [&](auto const& e) { return e->token == token; });
        if (it == entries_.end()) return;
        removed = *it;
        removed->alive = false;
        entries_.erase(it);
    }
    QObject::disconnect(removed->ownerConnection);
}

void NotificationCenter::post(Notification const& notification) {
    // Copying the matches lets callbacks add, remove or post without deadlocking on mu_. An
    // observer added during the delivery is not in the copy and first hears the next post.
    std::vector<std::shared_ptr<Entry>> targets;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (auto const& entry : entries_) {
            if (entry->name == notification.name) targets.push_back(entry);
        }
    }
    for (auto const& entry : targets) {
        if (entry->alive.load()) entry->observer(notification);
    }
}

}  // namespace SkyletApp
