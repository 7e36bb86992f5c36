#pragma once
// Named notifications with an optional user-info map, delivered synchronously to the observers
// of that name, in the order they registered, on the thread that posts.
//
// Observers never assume their thread: widget work goes through performBlock (gui_dispatch.h).
// An observer may remove itself, or any other, inside its callback: a removed observer is not
// called again, not even by a delivery already under way. An observer bound to a QObject is
// removed when that object is destroyed.
//
// Threads: safe from any thread; `mu_` guards the observer list and is never held while a
// callback runs.

#include <QMetaObject>
#include <QObject>
#include <QString>
#include <QVariantMap>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace SkyletApp {

struct Notification {
    QString name;
    std::optional<QVariantMap> userInfo;  // absent: posted without user info

    bool operator==(Notification const& other) const = default;
};

using NotificationObserver = std::function<void(Notification const&)>;

class NotificationCenter {
public:
    using Token = std::uint64_t;

    NotificationCenter() = default;
    ~NotificationCenter();
    NotificationCenter(NotificationCenter const&) = delete;
    NotificationCenter& operator=(NotificationCenter const&) = delete;

    // The process-wide center (never destroyed).
    static NotificationCenter& defaultCenter();

    // Registers `observer` for notifications named `name`. With an `owner`, the observer goes
    // when the owner is destroyed. Returns the token for removeObserver.
    Token addObserver(QString const& name, NotificationObserver observer, QObject* owner = nullptr);
    void removeObserver(Token token);

    void post(Notification const& notification);

private:
    struct Entry {
        Token token = 0;
        QString name;
        NotificationObserver observer;
        QMetaObject::Connection ownerConnection;
        std::atomic<bool> alive{true};
    };

    std::mutex mu_;
    std::vector<std::shared_ptr<Entry>> entries_;  // guarded by mu_, in registration order
    Token nextToken_ = 1;                          // guarded by mu_
};

}  // namespace SkyletApp
