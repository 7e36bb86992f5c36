#include "ui/network_name_watch.h"

#include <chrono>

namespace SkyletApp::Ui {

NetworkNameWatch::NetworkNameWatch(EngineBridge* bridge) : bridge_(bridge) {}

NetworkNameWatch::~NetworkNameWatch() { stop(); }

void NetworkNameWatch::start(QString const& shown, int periodMs, QObject* context,
                             std::function<void(QString const&)> onName) {
    if (bridge_ == nullptr) return;
    if (shared_) {
        // Running: a new notice only says what is shown now. The thread is not restarted, since a
        // join could wait for an association under way.
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->shown = shown;
        return;
    }
    auto shared = std::make_shared<Shared>();
    shared->shown = shown;
    shared_ = shared;
    thread_ = std::thread([bridge = bridge_, shared, periodMs, context, onName = std::move(onName)] {
        std::unique_lock<std::mutex> lock(shared->mu);
        while (!shared->wake.wait_for(lock, std::chrono::milliseconds(periodMs), [&] { return shared->stopping; })) {
            lock.unlock();
            QString const name = bridge->supportInfo().ssid;
            lock.lock();
            if (name.isEmpty() || name == shared->shown) continue;
            shared->shown = name;
            // Queued to the GUI thread; dropped there when the watch was stopped meanwhile.
            QMetaObject::invokeMethod(
                context, [shared, onName, name] {
                    if (shared->live) onName(name);
                },
                Qt::QueuedConnection);
        }
    });
}

void NetworkNameWatch::stop() {
    if (!shared_) return;
    shared_->live = false;
    {
        std::lock_guard<std::mutex> lock(shared_->mu);
        shared_->stopping = true;
    }
    shared_->wake.notify_all();
    if (thread_.joinable()) thread_.join();
    shared_.reset();
}

}  // namespace SkyletApp::Ui
