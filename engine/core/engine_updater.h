#pragma once
// Tamsel::EngineUpdater: the engine's directory update and factory restore behind QvUpdate,
// QvUpdateEx, QvRestoreDefaults, QvRestoreDefaultsFromFile and QvCancelUpdate. One update or
// restore runs at a time: the busy state is claimed with one atomic test-and-set, so a second
// caller gets QvErrBusy at once instead of waiting. After an update the login reports are
// flushed (registering first when needed).
//
// Progress: the store raises its progress to its UpdateEvents sinks; the updater is such a sink
// (register it with DataStore::AddEventHandler, or forward the engine's own OnProgressPercent to
// it) and hands each value to the caller's progress callback while an update runs.
//
// Threads: Update and RestoreDefaults run on the caller's thread (the application's updater
// worker); CancelUpdate and IsBusy from any thread.

#include <atomic>
#include <functional>
#include <mutex>

#include "core/directory_update_client.h"
#include "core/qv_api.h"
#include "core/update_events.h"
#include "foundation/qv_string.h"

namespace QV {
class DataStore;
}

namespace Tamsel {

class ConfigurationImp;
class LoginReports;

class EngineUpdater : public QV::UpdateEvents {
public:
    enum BusyState : int { kIdle = 0, kUpdating = 1, kRestoring = 2 };

    // `reports` may be null (no flush after an update). None is owned.
    EngineUpdater(QV::DataStore& store, ConfigurationImp& configuration, LoginReports* reports);
    EngineUpdater(EngineUpdater const&) = delete;
    EngineUpdater& operator=(EngineUpdater const&) = delete;

    // The language code the user-agent text is rebuilt with when the group id changes.
    void SetLanguageCode(QV::QvString const& langCode);
    // Called with the password of each update so that the trace shows "[PASSWORD]" instead.
    void SetPasswordMask(std::function<void(QV::QvString const&)> mask);
    // Called after every update or restore that changed the directory (the engine clears its
    // probe cache there).
    void SetDirectoryChangedHook(std::function<void()> hook);

    // An empty `user` takes "DefaultUserName"/"DefaultPassword" of the configuration. QvErrors:
    // 0 applied, nothing new or not due; 5 busy; 6 cancelled; 10 refused credentials (401);
    // 12 an unexpected status, 404 or 500-510; 14 server not reached; 16 a directory file could
    // not be written; 1 anything else (also a reply that is no directory).
    QvErrors Update(char const* user, char const* reportUser, char const* password, bool force,
                    QvProgressCallback progress, QvUpdateExDiagnostics* diagnostics, void* context);
    // The factory directory from "default.dat" (or the copy in memory), or from the seed file
    // when reloadDefaultFile. 0, 5 busy, 6 cancelled, 16 write failure, 1 other failures.
    QvErrors RestoreDefaults(bool reloadDefaultFile);
    // Any thread. QvSuccess.
    QvErrors CancelUpdate();
    bool IsBusy() const { return busy_.load() != kIdle; }

    static QvErrors UpdateResultToQvError(QVRESULT result);
    static QvErrors RestoreResultToQvError(QVRESULT result);

    // QV::UpdateEvents (the updating thread).
    void OnStatus(QV::DataStoreStatus status) override;
    void OnProgressPercent(int percent) override;

    DirectoryUpdateClient& Client() { return client_; }

private:
    QV::DataStore* store_;
    ConfigurationImp* configuration_;
    LoginReports* reports_;
    DirectoryUpdateClient client_;
    std::atomic<int> busy_{kIdle};
    std::mutex settingsLock_;                 // guards langCode_, mask_, hook_
    QV::QvString langCode_;
    std::function<void(QV::QvString const&)> mask_;
    std::function<void()> hook_;
    std::mutex progressLock_;                 // guards progress_ and context_
    QvProgressCallback progress_ = nullptr;
    void* context_ = nullptr;
};

}  // namespace Tamsel
