#pragma once
// Session: one run of the engine behind the exported Tal functions, as the command-line driver
// uses it. Start prepares nothing on disk (see data_folder.h); it chooses the Wi-Fi backend,
// switches the features the driver needs and calls TalInitialize with its callbacks. Each
// command queues its Tal operation, prints progress as callbacks arrive, answers the engine's
// questions (credentials, operator messages, captchas) and waits for the completion with the
// driver's time-out.
//
// Threads: the public functions run on the main thread. The callbacks arrive on the engine's
// threads (callbacks thread, engine thread, updater and search workers): they print under
// `printMu_` and hand results over through Completion records (mutex + condition variable). A
// Completion lives as long as the Session, and Stop (TalUninitialize) joins the engine's threads
// before the Session goes, so a late callback never finds its record gone.

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <ctime>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "applayer/tal_api.h"
#include "skylet/skylet_options.h"
#include "skylet/tal_names.h"

namespace Skylet {

class Console;
class CredentialsSource;

class Session {
public:
    // None of the pointers is owned; all must outlive the Session.
    Session(Options const& options, Console& console, CredentialsSource& credentials, std::FILE* out);
    ~Session();
    Session(Session const&) = delete;
    Session& operator=(Session const&) = delete;

    // `dataPath` ends in "/". kExitOk, or kExitEngine with a printed reason.
    ExitCode Start(std::string const& dataPath);
    void Stop();

    ExitCode Networks();
    ExitCode Connect();
    ExitCode Status();
    ExitCode Disconnect();
    ExitCode Update();
    ExitCode Nearby(double latitude, double longitude, int count);
    // networks, connect, status, update, logout; stops at the first failure (after logging out
    // when it got online).
    ExitCode Visit();

    // Prints one line (a progress or result line) unless quiet.
    void Say(char const* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints one line even when quiet.
    void Report(char const* format, ...) __attribute__((format(printf, 2, 3)));
    // Prints "skylet: <text>" to standard error.
    void Fail(char const* format, ...) __attribute__((format(printf, 2, 3)));

private:
    struct Completion {
        Session* session = nullptr;
        std::mutex mu;
        std::condition_variable cv;
        bool done = false;                     // guarded by mu
        TalErrors result = TalErrorGeneral;    // guarded by mu
        std::vector<std::string> lines;        // search results; guarded by mu
    };
    // A message the engine showed during a connect, kept for the answer.
    struct MessageButton {
        std::string label;
        int action = 0;  // TalBmsAction*
        std::string url;
        std::string postData;
    };
    struct PendingMessage {
        bool present = false;
        bool loginError = false;
        int cookie = -1;
        std::string title;
        std::string text;
        std::vector<MessageButton> buttons;
        std::vector<std::pair<std::string, std::string>> links;  // label, url
    };
    struct PendingCaptcha {
        bool present = false;
        int cookie = -1;
        std::string image, audio, text;
    };

    Completion& NewCompletion();
    // Waits for `c`; false when the driver's time-out passed.
    bool Wait(Completion& c);
    // After `what` (a connect, a continuation, an update) outlasted the driver's time-out: asks
    // the engine to cancel it with `cancel` and waits, kCancelEndSeconds at most, for its
    // completion (see cancel_outcome.h). Nothing when the command ends here, told on standard error
    // as it was; otherwise the result the action ended with by itself.
    std::optional<TalErrors> CancelAfterTimeOut(char const* what, Completion& c, TalErrors (*cancel)());
    // The outcome of a finished operation: the failure line, "<what> failed: <name> (<text>)<detail>", and the exit code for `result`
    // (for a login, with the result `scriptResult` of its script: ExitCodeForLogin).
    ExitCode Finish(char const* what, TalErrors result, std::string const& detail = "", int scriptResult = 0);
    // What the engine's exports tell of why the last login failed: the login script's result (with
    // its meaning when it is a standard one) and the portal's reply message, each as
    // "; ..."; empty when no login ran and no message was left.
    static std::string LoginFailureDetail();
    ExitCode Queued(char const* what, TalErrors queued);
    // Answers what a connect left open (message, captcha) until it ends.
    TalErrors FollowUp(TalErrors result);
    // Shows the message's choices and sends the user's answer: the continuation's result, or
    // nothing when the user declined.
    std::optional<TalErrors> AnswerMessage(PendingMessage const& m);
    TalErrors Continue(bool login, int cookie, std::string const& url, std::string const& postData);
    // Prints "Associated with ..." once per network a connect joins. Called by each event of a
    // connect that comes after its association and can print first (network status, operator
    // message, post-login message and page, completion; a captcha prints nothing before its
    // completion), on that event's thread and before that event's own line: the association is told from the events, so it comes before the login's and the
    // online status's lines. Does nothing outside a connect.
    void NoteAssociation();
    // Queues a discovery: the engine takes the networks in range from the Wi-Fi adapter there and
    // then and runs it before any operation queued after it, so a connect queued next chooses
    // among the networks in range now, however late the adapter's own first report comes (a
    // moment after start-up, or much later on a busy machine). Asked again while the engine is
    // busy; false when it stayed busy for the driver's time-out.
    bool DiscoverNetworks();
    // Waits until the engine knows a network status (its first check has run); false when the
    // driver's time-out passed first.
    bool WaitForStatus();
    // Asks `done` every `pollMs` (sooner when a status comes) until it holds: false when the
    // driver's time-out passed first.
    bool PollUntil(std::function<bool()> const& done, int pollMs);
    void VPrint(std::FILE* to, char const* prefix, char const* format, va_list args);

    static void OnNetworkChange(TalNetworkStatus status, TalNetworkType type, bool pop, void* context);
    static void OnConnectProgress(TalNetworkType type, int index, int count, void* context);
    static void OnBms(bool serverAvailable, bool loginError, char const* title, char const* message,
                      TalBmsButtonOption* buttons, int buttonCount, TalBmsLinkOption* links, int linkCount,
                      int cookie, void* context);
    static bool OnGetCredentials(bool required, char* user, char* password, void* context);
    static void OnPostAuth(char const* appName, char const* appPosition, char const* displaySize, int displayTime,
                           char const* content, char const* text, char const* url, void* context);
    static void OnPostAuthUrl(char const* url, void* context);
    static void OnAutoConnectStart(void* context);
    static void OnAutoConnectCompleted(TalErrors result, void* context);
    static void OnCaptcha(char const* image, char const* imageRefresh, char const* audio, char const* audioRefresh,
                          char const* text, char const* textRefresh, int cookie, void* context);
    static void OnCompleted(TalErrors result, void* context);
    static void OnHotspots(TalErrors error, HotspotLocation* locations, int count, void* context);

    Options const& options_;
    Console& console_;
    CredentialsSource& credentials_;
    std::FILE* const out_;
    bool started_ = false;
    std::string dataPath_;                 // of the running engine, ending in "/"
    std::time_t startedAt_ = 0;            // when it was started
    std::vector<std::string> namedAside_;  // damaged files already named
    // The user is asked for credentials only while an operation that logs in runs; the engine's
    // other requests for them (checks, reports) are answered from what is known.
    std::atomic<bool> loggingIn_{false};

    std::mutex printMu_;                 // serialises every printed line
    std::mutex stateMu_;                 // guards the fields below
    std::condition_variable statusCv_;   // signalled on every network change (with stateMu_)
    std::list<Completion> completions_;  // guarded by stateMu_ (the list; each record has its own lock)
    PendingMessage message_;             // guarded by stateMu_
    PendingCaptcha captcha_;             // guarded by stateMu_
    std::mutex associationMu_;           // guards associatedSsid_; taken before printMu_
    std::string associatedSsid_;         // the network whose association was printed
    int lastShown_ = -1;                 // status * 64 + type last printed; guarded by stateMu_
};

}  // namespace Skylet
