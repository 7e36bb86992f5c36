// test-label: threads
// One operation at a time, cancel from a second thread, and shutdown during a login; and, on an
// engine whose in-between instants the test holds open, a cancel made between two script runs of
// one login and two callers admitted at the same instant.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <latch>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "core/engine_sync.h"
#include "engine/foundation/bounded_run.h"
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

// The slow login runs until something stops it; one the test's stop missed is cancelled before
// the test gives up on it.
using SlowLogin = QVTest::BoundedRun<QvErrors>;
std::unique_ptr<SlowLogin> StartSlowLogin(Started& started) {
    return std::make_unique<SlowLogin>(
        "the slow login",
        [&started] { return QvLogin("Slow", "user", kPassword, &Started::OnStatus, nullptr, nullptr, &started); },
        [] { QvCancel(); });
}

TEST_F(EngineFixture, SecondOperationIsBusyAndCancelStopsTheFirst) {
    Started started;
    auto login = StartSlowLogin(started);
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
    EXPECT_EQ(login->Get(), QvErrCancelled);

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
    auto login = StartSlowLogin(started);
    ASSERT_TRUE(started.Wait());
    EXPECT_EQ(QvUninitialize(), QvSuccess);
    EXPECT_EQ(login->Get(), QvErrCancelled);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrNotInitialized);
}

// A suspension cancels the running operation and refuses (6) every one that tries to begin, also
// on the thread of a caller that had not reached the engine yet, until as many resumes as
// suspensions; then operations run again.
TEST_F(EngineFixture, SuspendedOperationsAreRefusedUntilResumed) {
    Started started;
    auto login = StartSlowLogin(started);
    ASSERT_TRUE(started.Wait());
    EXPECT_EQ(QvSuspendOperations(), QvSuccess);
    EXPECT_EQ(login->Get(), QvErrCancelled);

    EXPECT_EQ(QvSuspendOperations(), QvSuccess);  // counted
    QvLoginExDiagnostics diagnostics;
    QvProbeResult probe;
    EXPECT_EQ(QvLoginEx("Local", "u", "u", kPassword, 0, 0, &diagnostics), QvErrCancelled);
    EXPECT_EQ(QvIsConnectedToInternet(), QvErrCancelled);
    EXPECT_EQ(QvResumeOperations(), QvSuccess);
    EXPECT_EQ(QvLogout("Local"), QvErrCancelled);
    EXPECT_EQ(QvProbeNetwork("Probe+", &probe), QvErrCancelled);
    EXPECT_EQ(QvResumeOperations(), QvSuccess);
    EXPECT_EQ(QvLoginEx("Local", "u", "u", kPassword, 0, 0, &diagnostics), QvSuccess);
    EXPECT_NE(QvIsConnectedToInternet(), QvErrCancelled);
}

// An engine that calls the test at two instants: when a guarded operation has been let through
// and not yet taken the engine lock, and just before each script run.
class SeamEngine final : public Tamsel::EngineSync {
public:
    std::function<void(EngineOperation)> admitted;
    std::function<void(EngineOperation)> beforeRun;
    std::function<void()> queryAdmitted;

protected:
    void OperationAdmitted(EngineOperation operation) override {
        if (admitted) admitted(operation);
    }
    void BeforeScriptRun(EngineOperation operation) override {
        if (beforeRun) beforeRun(operation);
    }
    void QueryAdmitted() override {
        if (queryAdmitted) queryAdmitted();
    }
};

class SeamEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        CoreTest::WriteFile(dir.File("def.xml"), QvTest::SeedText());
        CoreTest::WriteFile(dir.File("config.xml"), QvTest::ConfigText());
        path = dir.Dir();
        QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
        ASSERT_EQ(engine.Initialize(&init), QvSuccess);
    }
    void TearDown() override { engine.Uninitialize(); }

    QvErrors Login(char const* ssid) {
        QvLoginExDiagnostics diagnostics;
        return engine.Login(ssid, "u", "u", kPassword, 0, 0, nullptr, nullptr, nullptr, nullptr, &diagnostics, nullptr);
    }

    CoreTest::TempDir dir;
    std::string path;
    SeamEngine engine;
};

// "concourse" runs the RADIUS MAC function, then _Connect. A cancel from another thread at the
// instant before either run, when no script is running, stops the whole login; the next
// operation starts uncancelled.
TEST_F(SeamEngineTest, CancelBeforeAnyRunOfALoginStopsTheLogin) {
    using Op = Tamsel::EngineCommonImp::EngineOperation;
    for (Op const at : {Op::kOperationRadiusMac, Op::kOperationLogin}) {
        SCOPED_TRACE(static_cast<int>(at));
        std::remove(dir.File("engdata.xml").c_str());  // the RADIUS run happens on every login
        int cancels = 0;
        engine.beforeRun = [&](Op operation) {
            if (operation != at) return;
            ++cancels;
            EXPECT_EQ(QVTest::BoundedRun<QvErrors>("the cancel", [&] { return engine.Cancel(); }).Get(), QvSuccess);
        };
        EXPECT_EQ(Login("concourse"), QvErrCancelled);
        EXPECT_EQ(cancels, 1);
        engine.beforeRun = nullptr;
        EXPECT_EQ(Login("Local"), QvSuccess);
    }
}

// A query that found the engine initialised and then waited for the engine lock while the engine
// was shut down, and a restart failed part-way (its data folder named, the engine not
// initialised), answers as not initialised: it reads nothing the restart left half-made (the
// folder holds a logout URL and the directory's networks are still in memory).
TEST_F(SeamEngineTest, AQueryThatWaitedThroughAShutdownAnswersNotInitialised) {
    ASSERT_EQ(Login("Local"), QvSuccess);  // leaves a logout URL in the folder
    ASSERT_TRUE(engine.HasLogoutUrlInPersistedEnv());
    int count = 0;
    ASSERT_EQ(engine.GetAllNetworksLocked(nullptr, &count), QvErrBufferTooSmall);
    ASSERT_GT(count, 0);
    // A version of 33 characters is refused once the data folder is taken.
    std::string const tooLong(33, '9');
    QvInit const failing{path.c_str(), tooLong.c_str(), "device-1", "Skylet", "en"};
    int shutdowns = 0;
    engine.queryAdmitted = [&] {
        ++shutdowns;
        std::async(std::launch::async, [&] {
            EXPECT_EQ(engine.Uninitialize(), QvSuccess);
            EXPECT_EQ(engine.Initialize(&failing), QvErrBadArgument);
        }).get();
    };
    EXPECT_FALSE(engine.HasLogoutUrlInPersistedEnv());
    ASSERT_EQ(shutdowns, 1);
    QvInit init{path.c_str(), "5.6.409", "device-1", "Skylet", "en"};
    ASSERT_EQ(engine.Initialize(&init), QvSuccess);
    count = 0;
    EXPECT_EQ(engine.GetAllNetworksLocked(nullptr, &count), QvErrNotInitialized);
    EXPECT_EQ(shutdowns, 2);
    engine.queryAdmitted = nullptr;
}

// Two callers released together: the guard lets one through and tells the other at once that the
// engine is busy. The first is held just after the guard until the other has its answer, or (when
// the guard let both through) until the other has arrived there too.
TEST_F(SeamEngineTest, OfTwoCallersReleasedTogetherOneRunsAndTheOtherIsBusy) {
    std::mutex lock;
    std::condition_variable changed;
    int admitted = 0;
    int answered = 0;
    engine.admitted = [&](Tamsel::EngineCommonImp::EngineOperation) {
        std::unique_lock<std::mutex> guard(lock);
        ++admitted;
        changed.notify_all();
        changed.wait_for(guard, std::chrono::seconds(20), [&] { return answered > 0 || admitted > 1; });
    };
    std::latch start(2);
    auto caller = [&](char const* what, std::function<QvErrors()> operation) {
        return std::make_unique<QVTest::BoundedRun<QvErrors>>(what, [&, operation] {
            start.arrive_and_wait();
            QvErrors const result = operation();
            std::lock_guard<std::mutex> guard(lock);
            ++answered;
            changed.notify_all();
            return result;
        });
    };
    auto login = caller("the login", [&] { return Login("Local"); });
    auto check = caller("the check", [&] { return engine.IsConnectedToInternet(); });
    QvErrors const results[] = {login->Get(), check->Get()};
    EXPECT_EQ(admitted, 1);
    EXPECT_EQ((results[0] == QvErrBusy) + (results[1] == QvErrBusy), 1)
        << "login " << results[0] << ", check " << results[1];
    EXPECT_TRUE(results[0] == QvSuccess || results[1] == QvSuccess || results[1] == QvErrGeneral)
        << "login " << results[0] << ", check " << results[1];
}

}  // namespace
