/*
 * Decides by a lock file which process is the running copy, and uses a local socket only to carry
 * show requests to it. acquire() either takes the lock and listens, or connects as a client, sends
 * one request and reports how that went. The lock and the server are members, so both last as long
 * as the object.
 */
#include "shell/single_instance.h"

#include <QDir>
#include <QLocalSocket>
#include <QStandardPaths>

#include "controller/app_log.h"

namespace SkyletApp {

namespace {
constexpr char kShowRequest[] = "show\n";
}

SingleInstance::SingleInstance(QString folder) : folder_(std::move(folder)) {
    if (folder_.isEmpty()) folder_ = QString::fromLocal8Bit(qgetenv("XDG_RUNTIME_DIR"));
    if (folder_.isEmpty()) folder_ = QDir::tempPath();
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockPath() const { return folder_ + QStringLiteral("/tamsel-skylet.lock"); }
QString SingleInstance::serverName() const { return folder_ + QStringLiteral("/tamsel-skylet.socket"); }

SingleInstance::Outcome SingleInstance::acquire(int waitMs, std::function<void()> onShowRequest) {
    lock_ = std::make_unique<QLockFile>(lockPath());
    lock_->setStaleLockTime(0);  // a lock whose process is gone is taken over at once
    if (!lock_->tryLock(waitMs)) {
        QLocalSocket socket;
        socket.connectToServer(serverName());
        // Connecting and writing may each block for up to 2 s, so a silent first copy delays this
        // start by about 4 s at most.
        if (!socket.waitForConnected(2000)) return Outcome::OtherUnreachable;
        socket.write(kShowRequest);
        socket.waitForBytesWritten(2000);
        socket.disconnectFromServer();
        return Outcome::OtherAsked;
    }
    onShowRequest_ = std::move(onShowRequest);
    // Only the lock's holder may do this; without the lock it would remove a running copy's
    // socket.
    QLocalServer::removeServer(serverName());  // a socket left by a process that crashed
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    // The lock is held all the same, so this copy runs on; later starts then end with
    // OtherUnreachable.
    if (!server_->listen(serverName())) {
        SKYLET_LOG(QStringLiteral("Cannot listen for later starts: %1").arg(server_->errorString()));
        return Outcome::First;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        // One signal can stand for several waiting connections, hence the loop.
        while (QLocalSocket* peer = server_->nextPendingConnection()) {
            connect(peer, &QLocalSocket::disconnected, peer, &QObject::deleteLater);
            connect(peer, &QLocalSocket::readyRead, this, [this, peer] {
                // Only the one short request is understood; anything longer is dropped.
                QByteArray const line = peer->read(64);
                if (line == kShowRequest && onShowRequest_) onShowRequest_();
                peer->disconnectFromServer();
            });
        }
    });
    return Outcome::First;
}

}  // namespace SkyletApp
