#pragma once
// One application per user: a lock file and a local socket in XDG_RUNTIME_DIR. A second start
// finds the lock held, asks the first (through the socket) to show its window, and ends. A start
// that installs an update waits for the lock instead, for a bounded time.
//
// Threads: GUI thread only.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace SkyletApp {

class SingleInstance : public QObject {
    Q_OBJECT
public:
    // `folder`: where the lock and the socket live (empty: XDG_RUNTIME_DIR, else the temp folder).
    explicit SingleInstance(QString folder = QString());
    ~SingleInstance() override;

    enum class Outcome { First, OtherAsked, OtherUnreachable };
    // Takes the lock (waiting up to `waitMs` for it); when another instance holds it, asks that
    // one to show itself. On First, `onShowRequest` runs (GUI thread) for every later start.
    Outcome acquire(int waitMs, std::function<void()> onShowRequest);

    QString lockPath() const;
    QString serverName() const;

private:
    QString folder_;
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> onShowRequest_;
};

}  // namespace SkyletApp
