// test-label: threads
// One operation at a time, cancel from a second thread, and shutdown during a login.

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "qv_test_env.h"

namespace {

using QvTest::EngineFixture;
using QvTest::kPassword;

// Set by the status callback when the slow login's script has started.
struct Started {
    std::mutex lock;
    std::condition_variable changed;
    bool started = false;

    static void OnStatus(QvStatus status, void* context) {
        auto* self = static_cast<Started*>(context);
        if (status != QvStatusWebLoginStarting) return;
        std::lock_guard<std::mutex> guard(self->lock);
        self->started = true;
        self->changed.notify_all();
    }
    bool Wait() {
        std::unique_lock<std::mutex> guard(lock);
        return changed.wait_for(guard, std::chrono::seconds(20), [this] { return started; });
    }
};

std::future<QvErrors> StartSlowLogin(Started& started) {
    return std::async(std::launch::async, [&started] {
        return QvLogin("Slow", "user", kPassword, &Started::OnStatus, nullptr, nullptr, &started);
    });
}

TEST_F(EngineFixture, SecondOperationIsBusyAndCancelStopsTheFirst) {
    Started started;
    std::future<QvErrors> login = StartSlowLogin(started);
    ASSERT_TRUE(started.Wait());

    QvLoginExDiagnostics diagnostics;
    QvProbeResult probe;
    EXPECT_EQ(QvLoginEx("Local", "u", "u", kPassword, 0, 0, &diagnostics), QvErrBusy);
    EXPECT_EQ(QvLogout("Local"), QvErrBusy);
    EXPECT_EQ(QvProbeNetwork("Probe+", &probe), QvErrBusy);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrBusy);
    // Queries without the engine lock go on beside the login.
    char group[32];
    int size = sizeof group;
    EXPECT_EQ(QvGetGroupId(group, &size), QvSuccess);

    EXPECT_EQ(QvCancel(), QvSuccess);
    ASSERT_EQ(login.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(login.get(), QvErrCancelled);

    EXPECT_EQ(QvTrace("flush"), QvSuccess);
    std::string const log = CoreTest::ReadFile(dir.File("tamsellog.txt"));
    EXPECT_NE(log.find("EngineSync::Login Engine is busy doing operation: 2"), std::string::npos);
    EXPECT_NE(log.find("EngineSync::ProbeNetwork Engine is busy doing operation: 2"), std::string::npos);

    // The engine is free again, and a cancel with nothing running does nothing.
    EXPECT_EQ(QvCancel(), QvSuccess);
    EXPECT_EQ(QvLoginEx("Local", "u", "u", kPassword, 0, 0, &diagnostics), QvSuccess);
}

TEST_F(EngineFixture, UninitializeDuringALoginCancelsItAndWaits) {
    Started started;
    std::future<QvErrors> login = StartSlowLogin(started);
    ASSERT_TRUE(started.Wait());
    EXPECT_EQ(QvUninitialize(), QvSuccess);
    ASSERT_EQ(login.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    EXPECT_EQ(login.get(), QvErrCancelled);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrNotInitialized);
}

}  // namespace
