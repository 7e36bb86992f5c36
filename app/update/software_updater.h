#pragma once
// The software updater's core: asking the operator's update service whether a newer version
// exists, downloading the archive into a private temporary folder, unpacking it and starting
// the unpacked application in install mode. The Qt front (timer, alerts, progress windows)
// drives it from its background threads; nothing here touches the UI.
//
// Rules the core keeps:
//  - A check is read only when the service answered 2xx; a non-2xx, unanswered or malformed
//    reply is "FAILURE" (reported once per run of failures; the last check date stays, so the
//    next tick tries again). A well-formed reply without "url" is "UPTODATE".
//  - The archive address must be https (the archive is unsigned and may come over open Wi-Fi).
//  - A download without a 2xx status is "FAILURE". One download per process once it succeeded.
//  - A failed unpack is reported ("FAILURE") and its folder removed; the next run downloads
//    again.
//  - Query values are percent-encoded.
//
// Threads: every public member is safe from any thread. `mu_` guards the fields; at most one
// check and one download run at a time: a second caller gets no run (nullopt), or, through the
// Await forms, waits for the running one and takes its result (nothing failed: the answer is on
// its way).
//
// Callers: the timer's automatic road and the settings screen's manual road each name themselves.
// Cancel(caller) ends that caller's own transfers and waits, and every request it starts until its
// next BeginRun(caller), so a cancel that lands before the run's request is sent still ends it; it
// never reaches the other caller's: the user's Cancel under a manual window that waits for the
// automatic check ends the wait, and that check goes on and is handled as it would have been.
// Close() ends every caller's for good: nothing sent after it waits on the network. A check or
// download that a Cancel or Close ended is Cancelled: logged as such, never reported "FAILURE".

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "update_archive.h"
#include "update_services.h"

#ifndef TAMSEL_UPDATE_SERVICE_URL
#define TAMSEL_UPDATE_SERVICE_URL "https://clientservice.tamsel.example"
#endif
#ifndef TAMSEL_UPDATE_USER
#define TAMSEL_UPDATE_USER ""
#endif
#ifndef TAMSEL_UPDATE_PASSWORD
#define TAMSEL_UPDATE_PASSWORD ""
#endif
#ifndef TAMSEL_APP_VERSION_TEXT
#define TAMSEL_APP_VERSION_TEXT "0508025700"
#endif

namespace SkyletApp {

class WebClient;

// The identity values of the check query, from the engine bridge.
struct UpdateIdentity {
    std::string brand;
    std::string registrationNumber;
    std::string sccCode;
};

// Replaces this process with the unpacked program; only returns on failure. Tests record the
// call instead.
using ProcessReplacer = std::function<bool(const std::string& program, const std::vector<std::string>& args)>;

// execv of the program with the arguments (argv[0] = program).
bool ReplaceProcess(const std::string& program, const std::vector<std::string>& args);

class SoftwareUpdater {
public:
    struct Config {
        std::string serviceBase = TAMSEL_UPDATE_SERVICE_URL;
        std::string versionText = TAMSEL_APP_VERSION_TEXT;
        std::string user = TAMSEL_UPDATE_USER;          // the update service's fixed credential
        std::string password = TAMSEL_UPDATE_PASSWORD;
        std::string tempRoot;                           // empty: $TMPDIR or /tmp
        int timeoutMs = 30000;
        std::string caFile;                             // tests only
        UnpackLimits unpackLimits;
        std::string bundleProgram = "bin/tamsel-skylet";  // inside an unpacked "*.app"
    };

    static constexpr int64_t kCheckIntervalSeconds = 604800;
    static constexpr int64_t kPromptIntervalSeconds = 86400;
    static constexpr int64_t kTimerPeriodSeconds = 1800;
    static constexpr char kArchiveName[] = "tamselwifi.tgz";
    static constexpr char kTempTemplate[] = "com.tamsel.tamselwifi.XXXXXX";
    static constexpr char kCheckTemplate[] =
        "/?proxy=QV_CLIENTUPDATE&brand=%BRAND%&VERSION=%VER%&reg=%REG%&PRODUCT=qsn&SCC=%SCC%&OS=%PLATFORM%";

    // Who asked for a run (see the class comment).
    enum class Caller { Automatic, Manual };
    enum class CheckResult { Offered, UpToDate, Failed, Cancelled };
    enum class DownloadResult { Ready, Failed, Cancelled };

    SoftwareUpdater(Config config, UpdateBridge& bridge, TimeSource& time, std::function<UpdateIdentity()> identity,
                    ProcessReplacer replacer = ReplaceProcess);
    ~SoftwareUpdater();
    SoftwareUpdater(const SoftwareUpdater&) = delete;
    SoftwareUpdater& operator=(const SoftwareUpdater&) = delete;

    // One automatic run (a timer tick, as Caller::Automatic): checks when the last check is a week
    // old, downloads what is offered; true when the user should now be asked to install (at most
    // once a day).
    bool RunAutomatic();
    // Asks the service now, whatever the weekly rule; nullopt (nothing sent) while another check
    // runs.
    std::optional<CheckResult> CheckForUpdate(Caller caller);
    // Downloads the offered archive (once per process); nullopt while another download or an
    // unpack runs.
    std::optional<DownloadResult> DownloadUpdate(Caller caller);
    // The same, except that while another caller's check (download) runs, these wait for it and
    // return its result. The caller's Cancel, or Close, ends the wait (Cancelled); a run that the
    // other caller's cancel ended is no answer for this one, which then runs its own.
    CheckResult CheckOrAwaitRunning(Caller caller);
    DownloadResult DownloadOrAwaitRunning(Caller caller);
    // Unpacks the archive and starts the unpacked application with "-install". Returns only
    // when that failed (false; reported and the folder removed) or the replacer returned.
    bool ApplyUpdate();
    // Starts a run on behalf of `caller`: forgets its earlier Cancel (not a Close). Call it before
    // the run's thread starts, from the thread that may cancel it.
    void BeginRun(Caller caller);
    // Ends `caller`'s running check or download, its wait for the other caller's, and those it
    // starts before its next BeginRun (from any thread). The other caller's runs go on.
    void Cancel(Caller caller);
    // Ends every running check, download and wait, and every later one (at quit).
    void Close();
    // Marks the start of a manual check/download offer (the prompt date).
    void NotePrompt();
    // Reports "CANCELLED" with the check URL (the user declined the download offer).
    void ReportCancelled();

    // The check address for the current identity.
    std::string BuildCheckUrl();

    // Read-outs for the front and tests.
    int64_t LastCheck();
    std::string DownloadUrl();
    std::string DownloadFolder();
    std::string InstallFile();
    // Callers waiting in an Await form for another caller's run (tests).
    int Waiters();

private:
    // One kind of run (check or download) that a second caller may wait for; guarded by mu_.
    struct RunSlot {
        bool running = false;  // a run holds its mutex (an unpack holds the download's too)
        uint64_t ended = 0;    // runs ended so far
        int outcome = 0;       // the last ended run's result
    };
    // One transfer Cancel must reach, with the caller it runs for.
    struct Transfer {
        WebClient* client;
        Caller caller;
    };
    CheckResult RunCheck(Caller caller);
    DownloadResult RunDownload(Caller caller);
    void BeginSlot(RunSlot& slot);
    void EndSlot(RunSlot& slot, int outcome);
    // Waits, after finding the slot taken, for the run that took it to end; false when `caller`
    // was stopped first or when no run of the slot's kind was left to wait for.
    bool AwaitSlot(RunSlot& slot, uint64_t seen, int& outcome, Caller caller);
    // The caller's Cancel (until its next BeginRun) or a Close.
    bool Stopped(Caller caller) const;
    void Report(const std::string& result, bool moveCheckDate);
    void Track(WebClient& client, Caller caller);
    void Untrack(WebClient& client);
    static std::string Escape(const std::string& value);

    const Config config_;
    UpdateBridge& bridge_;
    TimeSource& time_;
    std::function<UpdateIdentity()> identity_;
    ProcessReplacer replacer_;

    std::mutex checkMu_;     // held for one whole check
    std::mutex downloadMu_;  // held for one whole download or unpack

    std::mutex mu_;
    int64_t lastCheck_ = 0;         // guarded by mu_
    int64_t lastPrompt_ = 0;        // guarded by mu_
    std::string downloadUrl_;       // guarded by mu_
    std::string downloadFolder_;    // guarded by mu_
    std::string checkUrl_;          // guarded by mu_
    std::string installFile_;       // guarded by mu_
    bool failureReported_ = false;  // guarded by mu_: a check failure was reported since the last answer
    std::vector<Transfer> running_;    // guarded by mu_: transfers Cancel() must reach
    RunSlot checkSlot_;                // guarded by mu_
    RunSlot downloadSlot_;             // guarded by mu_
    std::condition_variable slotEnded_;  // with mu_: a slot's run ended, or Cancel/Close
    int waiters_ = 0;                    // guarded by mu_
    std::atomic<bool> cancelled_[2] = {false, false};  // per Caller, until its next BeginRun
    std::atomic<bool> closed_{false};                   // for good
};

}  // namespace SkyletApp
