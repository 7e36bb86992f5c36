#include "controller/gui_dispatch.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QThread>
#include <QThreadPool>

#include <condition_variable>
#include <memory>
#include <mutex>

namespace SkyletApp {

namespace {

// One waiting call. The GUI thread marks it running before it runs and done after; a release
// abandons it only while it has not started, so a released caller's work never runs afterwards
// and a running one is waited for.
struct Waiter {
    bool running = false;    // guarded by g_dispatchMutex
    bool done = false;       // guarded by g_dispatchMutex
    bool abandoned = false;  // guarded by g_dispatchMutex
};

std::mutex g_dispatchMutex;
std::condition_variable g_cv;  // signalled on every done or release
bool g_released = false;       // guarded by g_dispatchMutex
// The context object on the GUI thread and its application; guarded by g_dispatchMutex. Cleared (under
// g_dispatchMutex) when either goes, before Qt drops the work still posted to it.
QObject* g_context = nullptr;
QCoreApplication* g_contextApp = nullptr;

// The context object, made on first use. Null before a QApplication exists or once it is going.
QObject* ContextLocked() {
    QCoreApplication* const app = QCoreApplication::instance();
    if (app == nullptr || QCoreApplication::closingDown()) return nullptr;
    if (g_context != nullptr && g_contextApp == app) return g_context;
    auto* context = new QObject();
    context->moveToThread(app->thread());
    QObject::connect(app, &QCoreApplication::aboutToQuit, context, [] { releaseGuiWaiters(); },
                     Qt::DirectConnection);
    // The context goes with the application; whoever still waits would wait for ever.
    QObject::connect(app, &QObject::destroyed, context, [context] { delete context; }, Qt::DirectConnection);
    QObject::connect(context, &QObject::destroyed, [context] {
        {
            std::lock_guard<std::mutex> lock(g_dispatchMutex);
            if (g_context == context) {
                g_context = nullptr;
                g_contextApp = nullptr;
            }
        }
        releaseGuiWaiters();
    });
    g_context = context;
    g_contextApp = app;
    return context;
}

}  // namespace

bool isGuiThread() {
    QCoreApplication* const app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}

bool performBlock(std::function<void()> fn, bool waitUntilDone) {
    if (!fn) return true;
    if (isGuiThread()) {
        if (waitUntilDone) {
            std::lock_guard<std::mutex> lock(g_dispatchMutex);
            if (g_released) return false;
        }
        fn();
        return true;
    }
    if (!waitUntilDone) {
        std::lock_guard<std::mutex> lock(g_dispatchMutex);
        QObject* const context = ContextLocked();
        if (context == nullptr) return false;
        QMetaObject::invokeMethod(context, std::move(fn), Qt::QueuedConnection);
        return true;
    }
    auto waiter = std::make_shared<Waiter>();
    std::unique_lock<std::mutex> lock(g_dispatchMutex);
    if (g_released) return false;
    QObject* const context = ContextLocked();
    if (context == nullptr) return false;
    QMetaObject::invokeMethod(
        context,
        [waiter, fn = std::move(fn)] {
            {
                std::lock_guard<std::mutex> guard(g_dispatchMutex);
                if (waiter->abandoned) return;
                waiter->running = true;
            }
            fn();
            {
                std::lock_guard<std::mutex> guard(g_dispatchMutex);
                waiter->done = true;
            }
            g_cv.notify_all();
        },
        Qt::QueuedConnection);
    g_cv.wait(lock, [&] {
        if (g_released && !waiter->running) waiter->abandoned = true;
        return waiter->done || waiter->abandoned;
    });
    return waiter->done;
}

void performBlockInBackground(std::function<void()> fn) {
    if (!fn) return;
    QThreadPool::globalInstance()->start(std::move(fn));
}

void releaseGuiWaiters() {
    {
        std::lock_guard<std::mutex> lock(g_dispatchMutex);
        g_released = true;
    }
    g_cv.notify_all();
}

void resetGuiDispatch() {
    std::lock_guard<std::mutex> lock(g_dispatchMutex);
    g_released = false;
}

}  // namespace SkyletApp
