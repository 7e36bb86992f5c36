#pragma once
// Watches the name of the network the card is associated with while a connect runs: a thread of
// its own reads the engine bridge's support information every period (the engine answers only
// once an association under way has ended, so the GUI thread must not wait for it) and hands each
// non-empty name that differs from the last one to the GUI thread.
//
// Threads: start, stop and the destructor on the GUI thread; `onName` runs there too, and never
// after stop() has returned. The bridge must outlive the watch, and the watch must be stopped
// before the engine behind the bridge stops.

#include <QObject>
#include <QString>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "controller/engine_bridge.h"

namespace SkyletApp::Ui {

class NetworkNameWatch {
public:
    // Without a bridge the watch never starts.
    explicit NetworkNameWatch(EngineBridge* bridge);
    ~NetworkNameWatch();
    NetworkNameWatch(NetworkNameWatch const&) = delete;
    NetworkNameWatch& operator=(NetworkNameWatch const&) = delete;

    // Starts the watch; `shown` is the name shown now. `context` is the GUI object that receives
    // the hand-over; it must outlive the watch. On a running watch only `shown` is taken (the
    // period, context and handler stay those of its start).
    void start(QString const& shown, int periodMs, QObject* context, std::function<void(QString const&)> onName);
    // Ends the thread and waits for it; a name already handed over is dropped.
    void stop();
    bool isRunning() const { return thread_.joinable(); }

private:
    struct Shared {
        std::mutex mu;
        std::condition_variable wake;
        bool stopping = false;  // guarded by mu
        QString shown;          // the name shown, or the last one handed over; guarded by mu
        bool live = true;       // GUI thread only: false once stop() began
    };
    EngineBridge* bridge_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace SkyletApp::Ui
