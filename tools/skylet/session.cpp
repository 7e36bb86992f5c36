/*
 * Drives the Tal engine for one command-line session: it starts the engine, queues an asynchronous
 * action for a command, waits for the completion and turns the result into an exit code. Engine
 * callbacks get either the session or one Completion as their context and leave what they learned
 * under a mutex, where the waiting command picks it up. A connect that ends with a question, an
 * operator message or a captcha, passes through FollowUp, which queues further actions until a
 * final result. Start comes before the commands, and Stop, which the destructor also runs, shuts
 * the engine down.
 */
#include "skylet/session.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <vector>
#include <cstdlib>
#include <cstring>

#include "applayer/tal_bms_options.h"
#include "core/hotspot_records.h"
#include "foundation/platform_identity.h"
#include "skylet/cancel_outcome.h"
#include "skylet/console.h"
#include "skylet/credentials_source.h"
#include "datafolder/data_folder.h"
#include "skylet/printable_text.h"

namespace Skylet {

namespace {

// A text handed over by the engine, kept printable: it may come from a server.
std::string Text(char const* s) { return s != nullptr ? Printable(s) : std::string(); }

// Copies into one of the engine's 256-byte buffers; the caller checked the length.
void CopyField(char* to, std::string const& from) {
    // At most 255 bytes are copied so that the NUL still fits the 256-byte buffer: a text of 300
    // bytes gives n = 255 and the terminator lands on the last index.
    size_t const n = std::min(from.size(), size_t{255});
    std::memcpy(to, from.data(), n);
    to[n] = '\0';
}

// F_OK asks only whether the path can be reached, not whether the file can be read.
bool Exists(std::string const& path) { return ::access(path.c_str(), F_OK) == 0; }

// A moment as local date and time ("2026-12-12 18:04"), or "at an unknown time".
std::string LocalTimeText(int64_t seconds) {
    // Zero and negative values count as no time at all, so an unset field does not print as a date
    // around 1970.
    if (seconds <= 0) return "at an unknown time";
    std::time_t const t = static_cast<std::time_t>(seconds);
    std::tm local{};
    if (::localtime_r(&t, &local) == nullptr) return "at an unknown time";
    char text[40];
    std::strftime(text, sizeof text, "at %Y-%m-%d %H:%M", &local);
    return text;
}

// Why the engine did not start, naming the file to look at: the directory is the one part
// whose damage stops a start (every other data file is set aside and started afresh).
std::string StartFailureHint(std::string const& dataPath) {
    // The path is joined without a separator, so dataPath must end in a slash. The order of the
    // tests picks the hint: without config.dat the blame goes to def.xml, absent or unreadable;
    // with config.dat present the directory is not suspected and the log is named instead.
    if (!Exists(dataPath + "config.dat")) {
        if (!Exists(dataPath + "def.xml")) return "the data folder holds no hotspot directory: def.xml is missing";
        return "the hotspot directory def.xml does not read to its end (cut short, or not a directory); "
               "replace it; details in tamsellog.txt";
    }
    return "see tamsellog.txt in the data folder for the file that failed";
}

// The engine keeps a damaged data file aside as "<name>.damaged" and starts that file afresh:
// the names of those it set aside since `since`.
std::vector<std::string> FilesSetAside(std::string const& dataPath, std::time_t since) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(dataPath.c_str());
    if (dir == nullptr) return names;
    std::string const suffix = ".damaged";
    while (dirent const* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        // The size test comes first because the offset passed to compare would otherwise wrap
        // around. For "a.dat.damaged", 13 characters, the comparison starts at 5 and the name
        // returned is "a.dat"; a file called just ".damaged" is skipped.
        if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) {
            continue;
        }
        struct stat st{};
        // Files left from an earlier run have an older change time and are dropped. Whole seconds
        // are compared, so a file set aside in the same second as `since` still counts.
        if (::stat((dataPath + name).c_str(), &st) != 0 || st.st_ctime < since) continue;
        names.push_back(name.substr(0, name.size() - suffix.size()));
    }
    ::closedir(dir);
    // readdir gives no particular order; sorting keeps the messages in the same order from run to
    // run.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Session::Session(Options const& options, Console& console, CredentialsSource& credentials, std::FILE* out)
    : options_(options), console_(console), credentials_(credentials), out_(out) {}

// The engine holds this session as its callback context, so it has to be down before the members
// go away. After an explicit Stop this call returns at once.
Session::~Session() { Stop(); }

// One lock covers prefix, text and newline, so lines from callback threads and from the command do
// not mix, on either stream. The caller owns `args` and ends it; the flush makes progress visible
// while a command is still waiting.
void Session::VPrint(std::FILE* to, char const* prefix, char const* format, va_list args) {
    std::lock_guard<std::mutex> lock(printMu_);
    std::fputs(prefix, to);
    std::vfprintf(to, format, args);
    std::fputc('\n', to);
    std::fflush(to);
}

// For progress lines, which the quiet option drops; results go through Report and errors through
// Fail, and neither looks at that option.
void Session::Say(char const* format, ...) {
    if (options_.quiet) return;
    va_list args;
    va_start(args, format);
    VPrint(out_, "", format, args);
    va_end(args);
}

void Session::Report(char const* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint(out_, "", format, args);
    va_end(args);
}

void Session::Fail(char const* format, ...) {
    va_list args;
    va_start(args, format);
    VPrint(stderr, "skylet: ", format, args);
    va_end(args);
}

// Sets the environment, starts the engine and, when a damaged file has a stock copy, stops it and
// starts it a second time. started_ is set only at the very end, so Stop has nothing to undo after
// a failed start.
ExitCode Session::Start(std::string const& dataPath) {
    // The backend is chosen when the engine makes its Wi-Fi adapter, from the environment.
    char const* backend = options_.wifiBackend == "nm" ? "networkmanager"
                          : options_.wifiBackend == "auto" ? "auto"
                                                            : "simulated";
    // The last argument lets the option override a value inherited from the shell. A backend name
    // other than "nm" or "auto" ends up as the simulated one.
    setenv("TAMSEL_WIFI_BACKEND", backend, 1);
    if (!options_.worldFile.empty()) {
        setenv("TAMSEL_WIFI_WORLD", options_.worldFile.c_str(), 1);
    } else {
        // Cleared so that a world file inherited from the shell is not picked up when the options
        // name none.
        unsetenv("TAMSEL_WIFI_WORLD");
    }
    // The build number is padded to four digits: major 1, minor 2, build 7 give "1.2.0007".
    char version[40];
    std::snprintf(version, sizeof version, "%d.%d.%04d", SKYLET_VERSION_MAJOR, SKYLET_VERSION_MINOR,
                  SKYLET_VERSION_BUILD);
    TalInit const init{dataPath.c_str(), version, QV::kPlatformInitName, "Tamsel Skylet", "en", "en-US"};
    // The feature switches sit inside the lambda so that the second start, after a restock, runs
    // with the same features as the first.
    auto initialize = [&] {
        // Before the start, so that the start itself is traced: a damaged file's recovery
        // reaches tamsellog.txt, not only the console.
        if (options_.trace) TalEnableFeature(TalFeatureTracing, true);
        TalEnableFeature(TalFeatureServerMessages, true);
        TalEnableFeature(TalFeatureFreeNetworks, true);
        // The driver connects when told to, never on its own.
        TalEnableFeature(TalFeatureAutoConnect, false);
        // `this` comes back as the context of these callbacks, which are static functions and cast
        // it to reach the session.
        return TalInitialize(&init, &OnNetworkChange, &OnConnectProgress, &OnBms, &OnGetCredentials, &OnPostAuth,
                             &OnPostAuthUrl, &OnAutoConnectStart, &OnAutoConnectCompleted, &OnCaptcha, nullptr, this);
    };
    // Taken before the engine runs, so that a file set aside during the start has a change time no
    // earlier than this.
    std::time_t const startedAt = std::time(nullptr);
    TalErrors r = initialize();
    if (r != TalErrorSuccess) {
        Fail("the engine did not start in \"%s\": %s (%s)", dataPath.c_str(), TalErrorName(r).c_str(),
             StartFailureHint(dataPath).c_str());
        return kExitEngine;
    }
    // A damaged file the data folder was seeded with (the settings, say) is started again from
    // its stock copy rather than empty: the engine stops, the copy goes in, the engine starts.
    std::vector<std::string> restock;
    // Kept for Stop, which scans the same folder from the same moment and leaves out the names
    // already told.
    dataPath_ = dataPath;
    startedAt_ = startedAt;
    namedAside_.clear();
    for (std::string const& name : FilesSetAside(dataPath, startedAt)) {
        Say("%s was damaged: kept aside as %s.damaged.", Printable(name).c_str(), Printable(name).c_str());
        namedAside_.push_back(name);
        auto const& stock = StockFileNames();
        // Only a file on the stock list is restocked, and only when a stock folder was given. For
        // the others the engine's own fresh start stands, and with none to restock the engine
        // keeps running.
        if (!options_.stockDir.empty() && std::find(stock.begin(), stock.end(), name) != stock.end()) {
            restock.push_back(name);
        }
    }
    if (!restock.empty()) {
        // Called directly because started_ is not set yet and Stop would return without doing
        // anything. The engine is down while its files are swapped, so it cannot be using one of
        // them.
        TalUninitialize();
        for (std::string const& name : restock) {
            std::string error;
            if (ReplaceWithStockFile(dataPath, options_.stockDir, name, error)) {
                Say("%s: starting again from the stock copy.", name.c_str());
            } else {
                // A failed copy is told but does not end the start: the engine is started again
                // with whatever the folder then holds.
                Fail("%s", error.c_str());
            }
        }
        r = initialize();
        if (r != TalErrorSuccess) {
            Fail("the engine did not start again in \"%s\": %s (%s)", dataPath.c_str(), TalErrorName(r).c_str(),
                 StartFailureHint(dataPath).c_str());
            return kExitEngine;
        }
    }
    started_ = true;
    Say("Engine started (data folder %s).", dataPath.c_str());
    return kExitOk;
}

void Session::Stop() {
    if (!started_) return;
    // Cleared before the shutdown, so a second call, the destructor's for instance, ends at the
    // test above and the engine is not shut down twice.
    started_ = false;
    TalUninitialize();
    // A file the engine reads only once it runs (the persisted script environment, read by its
    // first network check) may have been found damaged after the start: it is named too.
    for (std::string const& name : FilesSetAside(dataPath_, startedAt_)) {
        // If Start named "a.dat" and the scan now finds "a.dat" and "b.dat", only "b.dat" is
        // printed.
        if (std::find(namedAside_.begin(), namedAside_.end(), name) != namedAside_.end()) continue;
        Say("%s was damaged: kept aside as %s.damaged.", Printable(name).c_str(), Printable(name).c_str());
        namedAside_.push_back(name);
    }
}

// Each action gets an entry of its own, and a command that gives up waiting leaves it in place, so
// a late callback still finds a live Completion. The container must keep references valid as it
// grows, because callers and the engine hold on to them.
Session::Completion& Session::NewCompletion() {
    std::lock_guard<std::mutex> lock(stateMu_);
    completions_.emplace_back();
    completions_.back().session = this;
    return completions_.back();
}

// Returns true once the callback has set `done`, false at the deadline. The condition is tested
// before sleeping, so a completion that came before this call is not missed, and the steady clock
// keeps wall-clock changes out of the time limit. False does not end the action: its callback may
// still write to `c`.
bool Session::Wait(Completion& c) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeoutSeconds);
    std::unique_lock<std::mutex> lock(c.mu);
    return c.cv.wait_until(lock, deadline, [&c] { return c.done; });
}

// Hands the cancel function to CancelTimedOutAction together with a way to await the end of the
// action. Callers read an empty return as an action that did not end even then, and a value as the
// result to go on with.
std::optional<TalErrors> Session::CancelAfterTimeOut(char const* what, Completion& c, TalErrors (*cancel)()) {
    CancelOutcome const outcome = CancelTimedOutAction(what, options_.timeoutSeconds, cancel, [&c] {
        std::unique_lock<std::mutex> lock(c.mu);
        // The mutex is held again when the wait returns, so `c.result` is read under it. The wait
        // has its own limit, kCancelEndSeconds, apart from the command's time-out that has already
        // passed.
        bool const ended = c.cv.wait_for(lock, std::chrono::seconds(kCancelEndSeconds), [&c] { return c.done; });
        return ended ? std::optional<TalErrors>(c.result) : std::nullopt;
    });
    if (!outcome.failure.empty()) Fail("%s", outcome.failure.c_str());
    return outcome.result;
}

// For a call the engine turned down at once, so there is no completion to wait for.
// TalErrorGeneral is mapped to kExitFailed here and the other errors go through ExitCodeForResult.
ExitCode Session::Queued(char const* what, TalErrors queued) {
    Fail("%s was refused: %s (%s)", what, TalErrorName(queued).c_str(), TalErrorText(queued).c_str());
    return queued == TalErrorGeneral ? kExitFailed : ExitCodeForResult(queued);
}

// The exit code is worked out first, from the result and the script result together, and it alone
// decides whether a failure is printed. `detail` is appended as it is, so it must bring its own
// separator, as LoginFailureDetail does with "; ".
ExitCode Session::Finish(char const* what, TalErrors result, std::string const& detail, int scriptResult) {
    ExitCode const code = ExitCodeForLogin(result, scriptResult);
    if (code != kExitOk) {
        Fail("%s failed: %s (%s)%s", what, TalErrorName(result).c_str(), TalErrorText(result).c_str(),
             detail.c_str());
    }
    return code;
}

// Collects what is known about a failed login, or nothing. Script result 7 without a known meaning
// and a portal reply "Denied" give: ; login script result 7; the portal said "Denied".
std::string Session::LoginFailureDetail() {
    std::string detail;
    TalSupportInfo info{};
    if (TalGetSupportInfo(&info) == TalErrorSuccess && info.lastLoginError != 0) {
        detail = "; login script result " + std::to_string(info.lastLoginError);
        std::string const meaning = LoginScriptResultText(info.lastLoginError);
        if (!meaning.empty()) detail += " (" + meaning + ")";
    }
    char message[256];
    int length = sizeof message;
    if (TalGetReplyMessage(message, &length) == TalErrorSuccess) {
        // The text is bounded by the buffer itself, not by the length the call hands back, and
        // control characters are replaced because the words come from a portal.
        std::string const text = PrintableField(message, sizeof message);
        if (!text.empty()) detail += "; the portal said \"" + text + "\"";
    }
    return detail;
}

// ---- Callbacks ----

void Session::OnNetworkChange(TalNetworkStatus status, TalNetworkType type, bool, void* context) {
    auto* self = static_cast<Session*>(context);
    bool repeated;
    {
        std::lock_guard<std::mutex> lock(self->stateMu_);
        // Packs status and type into one number so that one comparison finds a repeat: status 3
        // with type 5 gives 3 * 64 + 5 = 197. Only the low six bits of the type take part.
        int const shown = static_cast<int>(status) * 64 + (static_cast<int>(type) & 63);
        repeated = shown == self->lastShown_;
        self->lastShown_ = shown;
    }
    // Waiters are woken even for a repeated event, hence before the early return: PollUntil runs
    // its own test and does not depend on what was printed.
    self->statusCv_.notify_all();
    if (repeated) return;
    char const* words = "";
    switch (static_cast<int>(status)) {
        case TalOnline: words = "online"; break;
        case TalTamselOnline: words = "online through the operator's hotspot"; break;
        case TalOffline: words = "offline"; break;
        case TalTamselOffline: words = "offline, an operator hotspot is in range"; break;
        case TalWifiOff: words = "Wi-Fi is off"; break;
        default: words = "not known yet"; break;
    }
    // Called before the status line so that the association is told ahead of the news about it.
    self->NoteAssociation();
    // The type is a set of bits. With none of these four set there is no network to describe, and
    // the shorter line is used. When offline the type is printed as the best in range, not as the
    // network in use.
    if ((type & (TalNetworkTamsel | TalNetworkTamselProbe | TalNetworkFree | TalNetworkUnknown)) != 0) {
        bool const online = status == TalOnline || status == TalTamselOnline;
        self->Say("Network status: %s (%s, %s %s).", words, NetworkStatusName(status).c_str(),
                  online ? "on an" : "best in range:", NetworkTypeText(type).c_str());
    } else {
        self->Say("Network status: %s (%s).", words, NetworkStatusName(status).c_str());
    }
}

void Session::OnConnectProgress(TalNetworkType type, int index, int count, void* context) {
    static_cast<Session*>(context)->Say("Attempt %d of %d: trying the best %s in range...", index, count,
                                        NetworkTypeText(type).c_str());
}

void Session::OnBms(bool serverAvailable, bool loginError, char const* title, char const* message,
                    TalBmsButtonOption* buttons, int buttonCount, TalBmsLinkOption* links, int linkCount,
                    int cookie, void* context) {
    auto* self = static_cast<Session*>(context);
    // Filled in completely as a local and stored in one assignment under the lock, so FollowUp
    // sees either the earlier message or the whole new one.
    PendingMessage m;
    m.present = true;
    m.loginError = loginError;
    m.cookie = cookie;
    m.title = Text(title);
    m.text = Text(message);
    // The records live only during this call: keep copies, each text bounded by its field.
    for (int i = 0; buttons != nullptr && i < buttonCount && i < 32; ++i) {
        // Buttons after the thirty-second are left out, as links are below; a null array gives
        // none.
        TalBmsButtonOption const& b = buttons[i];
        // The address and post data go back to the engine as they came; only what is shown is
        // made printable.
        m.buttons.push_back({PrintableField(b.label, sizeof b.label), b.action,
                             std::string(b.url, strnlen(b.url, sizeof b.url)),
                             std::string(b.postData, strnlen(b.postData, sizeof b.postData))});
    }
    for (int i = 0; links != nullptr && i < linkCount && i < 32; ++i) {
        TalBmsLinkOption const& l = links[i];
        // A link's address is only printed, never sent back, so it can be made printable here,
        // unlike a button's.
        m.links.emplace_back(PrintableField(l.label, sizeof l.label), PrintableField(l.url, sizeof l.url));
    }
    {
        std::lock_guard<std::mutex> lock(self->stateMu_);
        // Copied rather than moved, because the lines below still print from `m` after the lock is
        // released.
        self->message_ = m;
    }
    self->NoteAssociation();
    if (!serverAvailable) {
        self->Report("The operator's message service is not reachable.");
        return;
    }
    // The message is only shown here. The question to the user waits until the action completes
    // with TalErrorMessageShown and FollowUp runs on the command's own thread, so this callback
    // does not block on the console.
    self->Report("Operator message%s: %s", loginError ? " about the failed login" : "",
                 m.title.empty() ? "(no title)" : m.title.c_str());
    if (!m.text.empty()) self->Report("  %s", m.text.c_str());
}

bool Session::OnGetCredentials(bool required, char* user, char* password, void* context) {
    auto* self = static_cast<Session*>(context);
    if (user == nullptr || password == nullptr) return false;
    // The argument is true only when the engine requires credentials and a connect is under way; a
    // request at another time passes false.
    std::optional<Credentials> c = self->credentials_.Get(required && self->loggingIn_.load());
    if (!c) return false;
    // The buffers are written only once both texts are at hand, so a false return leaves them as
    // they came.
    CopyField(user, c->user);
    CopyField(password, c->password);
    return true;
}

void Session::OnPostAuth(char const* appName, char const*, char const*, int, char const*, char const* text,
                         char const* url, void* context) {
    auto* self = static_cast<Session*>(context);
    self->NoteAssociation();
    std::string line = Text(text);
    // The application name stands in for a missing text; with neither, no message line is printed.
    if (line.empty()) line = Text(appName);
    if (!line.empty()) self->Report("Message from the operator after login: %s", line.c_str());
    if (url != nullptr) self->Say("  More at %s", Printable(url).c_str());
}

void Session::OnPostAuthUrl(char const* url, void* context) {
    auto* self = static_cast<Session*>(context);
    self->NoteAssociation();
    if (url != nullptr && url[0] != '\0') self->Say("Welcome page: %s", Printable(url).c_str());
}

void Session::OnAutoConnectStart(void* context) {
    static_cast<Session*>(context)->Say("The engine is connecting on its own.");
}

void Session::OnAutoConnectCompleted(TalErrors result, void* context) {
    static_cast<Session*>(context)->Say("The engine's own connect ended: %s.", TalErrorName(result).c_str());
}

void Session::OnCaptcha(char const* image, char const*, char const* audio, char const*, char const* text,
                        char const*, int cookie, void* context) {
    // Nothing of the captcha is shown before the completion that follows it, which tells the
    // association first.
    auto* self = static_cast<Session*>(context);
    std::lock_guard<std::mutex> lock(self->stateMu_);
    // `present` marks a captcha not yet taken. FollowUp clears it when it takes the copy, so one
    // captcha is not answered twice.
    self->captcha_.present = true;
    self->captcha_.cookie = cookie;
    self->captcha_.image = Text(image);
    self->captcha_.audio = Text(audio);
    self->captcha_.text = Text(text);
}

void Session::OnCompleted(TalErrors result, void* context) {
    auto* c = static_cast<Completion*>(context);
    // A connect whose login ended without any other event (a refused login, say) still tells
    // its association before its outcome.
    c->session->NoteAssociation();
    std::lock_guard<std::mutex> lock(c->mu);
    // The result is written before `done`, both under the mutex that Wait uses, so a waiter that
    // sees `done` also sees the right result. The context here is the action's Completion, not the
    // session as in the event callbacks.
    c->result = result;
    c->done = true;
    c->cv.notify_all();
}

void Session::OnHotspots(TalErrors error, HotspotLocation* locations, int count, void* context) {
    auto* c = static_cast<Completion*>(context);
    std::vector<std::string> lines;
    // An error, a null array or a zero count leaves the list empty. Nearby tells these apart by
    // the result: an error is a failure, success with no lines means nothing was found.
    for (int i = 0; error == TalErrorSuccess && locations != nullptr && i < count; ++i) {
        HotspotLocation const& h = locations[i];
        char distance[32];
        std::snprintf(distance, sizeof distance, "%.2f", h.Distance);
        lines.push_back(std::to_string(i + 1) + ". " + PrintableField(h.DisplayName, sizeof h.DisplayName) + ", SSID \"" +
                        PrintableField(h.SSID, sizeof h.SSID) + "\", " + PrintableField(h.Address, sizeof h.Address) + " " +
                        PrintableField(h.City, sizeof h.City) + " (" + distance + " km)");
    }
    std::lock_guard<std::mutex> lock(c->mu);
    // The records are turned into text before the lock is taken, and the lines go in before
    // `done`, so Nearby finds the list complete.
    c->lines = std::move(lines);
    c->result = error;
    c->done = true;
    c->cv.notify_all();
}

// ---- Commands ----

bool Session::PollUntil(std::function<bool()> const& done, int pollMs) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(options_.timeoutSeconds);
    for (;;) {
        // Tested before the clock is read, so the condition runs at least once even with a
        // time-out of zero. It runs without stateMu_, which leaves that lock free for callbacks
        // while the engine is being asked.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::unique_lock<std::mutex> lock(stateMu_);
        // A network event ends the pause early. One that arrives just before the wait begins costs
        // no more than pollMs, because the condition is polled anyway; the last pause may run past
        // the deadline by about as much.
        statusCv_.wait_for(lock, std::chrono::milliseconds(pollMs));
    }
}

// True means only that the engine no longer answers busy: another error ends the polling as well
// and counts as taken. False means it stayed busy for the whole time-out.
bool Session::DiscoverNetworks() {
    // Refused only while the engine runs another action (an enumeration of the adapter's own
    // report, say): a moment later it takes it.
    return PollUntil([] { return TalDiscoverNetworks() != TalErrorBusy; }, 50);
}

// A failing query also ends the wait, with true, so the caller must ask for the status again to
// learn which it was. Status does so.
bool Session::WaitForStatus() {
    return PollUntil(
        [] {
            TalNetworkStatus status = TalNetworkStatusUnknown;
            return TalGetNetworkStatus(&status) != TalErrorSuccess || status != TalNetworkStatusUnknown;
        },
        100);
}

// Several callbacks call this and the first to find a network prints the line, so the association
// comes before what happened on it. Outside Connect the flag is down and nothing is printed.
void Session::NoteAssociation() {
    if (!loggingIn_.load()) return;
    // Held while the line is printed: an event on another thread that finds the same network
    // waits, and then has nothing to add.
    std::lock_guard<std::mutex> lock(associationMu_);
    TalSupportInfo info{};
    if (TalGetSupportInfo(&info) != TalErrorSuccess) return;
    std::string const ssid = PrintableField(info.ssid, sizeof info.ssid);
    // No SSID means no association yet. Comparing with the last one told gives one line for
    // repeated events on a network, and a new line when the connect moves on to another. Say takes
    // printMu_ while associationMu_ is held, so the two must not be taken in the opposite order.
    if (ssid.empty() || ssid == associatedSsid_) return;
    associatedSsid_ = ssid;
    Say("Associated with \"%s\" (access point %s); logging in...", ssid.c_str(),
        PrintableField(info.apMacAddress, sizeof info.apMacAddress).c_str());
}

// Clears what an earlier connect left, has the engine look for networks, queues the connect,
// waits, lets FollowUp deal with questions and then reports. Without chosen types, all four kinds
// of network are allowed.
ExitCode Session::Connect() {
    int const types = options_.connectTypes != 0
                          ? options_.connectTypes
                          : (TalNetworkTamsel | TalNetworkTamselProbe | TalNetworkFree | TalNetworkUnknown);
    {
        std::lock_guard<std::mutex> lock(stateMu_);
        // A message or captcha left from an earlier connect would otherwise be taken by FollowUp
        // and answered with an old cookie.
        message_ = PendingMessage();
        captcha_ = PendingCaptcha();
    }
    {
        std::lock_guard<std::mutex> lock(associationMu_);
        // Forgotten so that a second connect to the same network announces it again.
        associatedSsid_.clear();
    }
    Say("Looking for networks...");
    if (!DiscoverNetworks()) {
        Fail("the engine was busy for %d seconds; not connecting", options_.timeoutSeconds);
        return kExitTimedOut;
    }
    // Raised before TalConnect because its callbacks run on other threads and read the flag:
    // NoteAssociation to print, OnGetCredentials to decide what it asks for.
    loggingIn_.store(true);
    // Lowers the flag on each return below, early ones included. It stays up during FollowUp, so a
    // login that follows a message or captcha is still covered.
    struct Reset {
        std::atomic<bool>& flag;
        ~Reset() { flag.store(false); }
    } reset{loggingIn_};
    if (options_.connectTypes == 0) {
        Say("Connecting to the best network in range...");
    } else {
        Say("Connecting to the best %s in range...", NetworkTypeText(types).c_str());
    }
    Completion& c = NewCompletion();
    TalErrors const queued = TalConnect(static_cast<TalNetworkType>(types), &OnCompleted, &c);
    if (queued != TalErrorSuccess) return Queued("connect", queued);
    TalErrors result;
    if (!Wait(c)) {
        std::optional<TalErrors> const ended = CancelAfterTimeOut("connect", c, &TalCancelConnect);
        // The cancelled connect has not ended, so there is no result to follow up. One that did
        // end goes on below like a connect that finished in time.
        if (!ended) return kExitTimedOut;
        result = *ended;
    } else {
        std::lock_guard<std::mutex> lock(c.mu);
        result = c.result;
    }
    result = FollowUp(result);
    if (result == TalErrorSuccess) {
        TalSupportInfo info{};
        // The record starts zeroed, so if this call fails the SSID is empty and the shorter
        // "Online." is printed.
        TalGetSupportInfo(&info);
        std::string const ssid = PrintableField(info.ssid, sizeof info.ssid);
        if (ssid.empty()) {
            Report("Online.");
        } else {
            Report("Online on \"%s\".", ssid.c_str());
        }
        return kExitOk;
    }
    // The credentials source knows why it had none, so its own words come before the general
    // failure line.
    if (result == TalErrorNoCredentials && credentials_.Error().size() != 0) {
        Fail("%s", credentials_.Error().c_str());
    }
    TalSupportInfo info{};
    // Zero stands for no script result, also when the support record cannot be read.
    int const scriptResult = TalGetSupportInfo(&info) == TalErrorSuccess ? info.lastLoginError : 0;
    return Finish("connect", result, LoginFailureDetail(), scriptResult);
}

// Turns a result that asks something into a final one, with one message or captcha per round. A
// message answered with a login that then asks for a captcha uses two rounds, and the success is
// returned in the third. The limit of eight keeps a portal that goes on asking from holding the
// command for ever; after that the last result is returned as it is.
TalErrors Session::FollowUp(TalErrors result) {
    for (int round = 0; round < 8; ++round) {
        if (result == TalErrorMessageShown) {
            PendingMessage m;
            {
                std::lock_guard<std::mutex> lock(stateMu_);
                m = message_;
                // Copied and marked as taken under one lock, so the next round acts only on a
                // message that arrived after this one.
                message_.present = false;
            }
            if (!m.present) return result;
            std::optional<TalErrors> const answered = AnswerMessage(m);
            // A declined message leaves the result at TalErrorMessageShown, so the connect is
            // reported as not completed.
            if (!answered) return result;
            result = *answered;
        } else if (result == TalErrorCaptchaRequired) {
            PendingCaptcha p;
            {
                std::lock_guard<std::mutex> lock(stateMu_);
                p = captcha_;
                captcha_.present = false;
            }
            if (!p.present) return result;
            TalCaptchaTypes type = TalCaptchaGraphic;
            std::string where = p.image;
            // The image is preferred, then the text, then the audio. With no image, text "3+4?"
            // and an audio address, the type is TalCaptchaText and the text is shown. With all
            // three empty the type stays graphic and the question is asked without a place to
            // look.
            if (where.empty() && !p.text.empty()) {
                type = TalCaptchaText;
                where = p.text;
            } else if (where.empty() && !p.audio.empty()) {
                type = TalCaptchaAudio;
                where = p.audio;
            }
            Report("The hotspot asks for a captcha%s%s.", where.empty() ? "" : ": ", where.c_str());
            std::optional<std::string> answer = console_.Ask("Captcha answer (empty to give up): ");
            // Giving up, or the end of the input, returns the captcha result unchanged, and
            // Connect reports that.
            if (!answer || answer->empty()) return result;
            Say("Sending the captcha answer...");
            Completion& c = NewCompletion();
            TalErrors const queued = TalCaptchaResponse(p.cookie, type, answer->c_str(), &OnCompleted, &c);
            if (queued != TalErrorSuccess) return queued;
            if (!Wait(c)) {
                // The answer continues the connect's login, so it is cancelled with
                // TalCancelConnect too.
                std::optional<TalErrors> const ended = CancelAfterTimeOut("captcha answer", c, &TalCancelConnect);
                return ended ? *ended : TalErrorTimedOut;
            }
            std::lock_guard<std::mutex> lock(c.mu);
            result = c.result;
        } else {
            return result;
        }
    }
    return result;
}

// Queues either the login or the answer to a message and waits for it; `url` and `postData` are
// used only for an answer. A refusal comes back in the same way as a completed result, so callers
// handle both alike.
TalErrors Session::Continue(bool login, int cookie, std::string const& url, std::string const& postData) {
    Completion& c = NewCompletion();
    TalErrors const queued = login ? TalLogin(cookie, &OnCompleted, &c)
                                   : TalBmsContinue(cookie, url.c_str(), postData.c_str(), &OnCompleted, &c);
    if (queued != TalErrorSuccess) return queued;
    if (!Wait(c)) {
        std::optional<TalErrors> const ended =
            CancelAfterTimeOut(login ? "login" : "message answer", c, &TalCancelConnect);
        return ended ? *ended : TalErrorTimedOut;
    }
    std::lock_guard<std::mutex> lock(c.mu);
    return c.result;
}

// An empty return means the user declined and the caller keeps its result; a value is the outcome
// of the action chosen. Without buttons a yes or no question takes their place.
std::optional<TalErrors> Session::AnswerMessage(PendingMessage const& m) {
    for (auto const& [label, url] : m.links) Report("  Link: %s <%s>", label.c_str(), url.c_str());
    if (m.buttons.empty()) {
        std::optional<std::string> answer = console_.Ask("Continue with the login? [y/N] ");
        // Only "y", "Y" and "yes" agree. An empty line, the end of the input or any other word
        // declines, so nothing logs in by accident.
        if (!answer || (*answer != "y" && *answer != "Y" && *answer != "yes")) {
            Say("The operator message was declined; not logging in.");
            return std::nullopt;
        }
        Say("Logging in...");
        return Continue(true, m.cookie, "", "");
    }
    for (size_t i = 0; i < m.buttons.size(); ++i) {
        static char const* const kActions[] = {"log in", "cancel", "continue", "open a page"};
        int const a = m.buttons[i].action;
        // The action number comes from the message, so its range is tested before it indexes the
        // table. Other numbers are shown as "other" and choosing one ends in the default case, as
        // a cancel.
        Report("  %zu. %s (%s)", i + 1, m.buttons[i].label.c_str(), a >= 0 && a <= 3 ? kActions[a] : "other");
    }
    for (;;) {
        std::optional<std::string> answer =
            console_.Ask("Choose 1-" + std::to_string(m.buttons.size()) + " (empty to decline): ");
        if (!answer || answer->empty()) {
            Say("The operator message was declined; not logging in.");
            return std::nullopt;
        }
        char* end = nullptr;
        long const n = std::strtol(answer->c_str(), &end, 10);
        // With three buttons "2" is taken, while "2x" leaves `end` on the x, "abc" stops at once
        // and "0" or "4" is out of range, so the question is repeated. A number too large for long
        // becomes LONG_MAX and fails the range test as well.
        if (*end != '\0' || n < 1 || n > static_cast<long>(m.buttons.size())) continue;
        MessageButton const& b = m.buttons[static_cast<size_t>(n - 1)];
        switch (b.action) {
            case TalBmsActionLogin:
                Say("Logging in...");
                return Continue(true, m.cookie, "", "");
            case TalBmsActionUrl: {
                Say("Sending the answer to the operator...");
                // The answer has to succeed before the login is queued; both carry the same
                // cookie. The address and post data are passed on as the engine delivered them.
                TalErrors const r = Continue(false, m.cookie, b.url, b.postData);
                // Nothing more to show: the login follows (a further message comes back as 14).
                if (r != TalErrorSuccess) return r;
                Say("Logging in...");
                return Continue(true, m.cookie, "", "");
            }
            case TalBmsActionPopup:
                Report("Open %s in a browser, then choose again.", Printable(b.url).c_str());
                // Inside the switch this continues the enclosing loop, so the question is asked
                // again and the message stays open for another choice.
                continue;
            default:
                Say("Cancelled; not logging in.");
                // An explicit cancel gives a result of its own, unlike declining, which leaves the
                // caller's result as it was.
                return TalErrorCancelled;
        }
    }
}

ExitCode Session::Disconnect() {
    TalSupportInfo info{};
    // Read before the logout, while the network's name can still be had; a failed call leaves the
    // zeroed record and an empty name.
    TalGetSupportInfo(&info);
    std::string const ssid = PrintableField(info.ssid, sizeof info.ssid);
    // This decides only the wording. The logout is queued in either case, and "Logged out." is
    // printed later only if there was a name.
    if (ssid.empty()) {
        Say("Not associated with any network; nothing to log out of.");
    } else {
        Say("Logging out of \"%s\"...", ssid.c_str());
    }
    Completion& c = NewCompletion();
    TalErrors const queued = TalDisconnect(&OnCompleted, &c);
    if (queued != TalErrorSuccess) return Queued("logout", queued);
    // A logout that takes too long is not cancelled. Its Completion stays in the session, so a
    // late callback still has somewhere to write.
    if (!Wait(c)) {
        Fail("logout did not finish within %d seconds", options_.timeoutSeconds);
        return kExitTimedOut;
    }
    TalErrors result;
    {
        std::lock_guard<std::mutex> lock(c.mu);
        result = c.result;
    }
    if (result == TalErrorSuccess && !ssid.empty()) Report("Logged out.");
    return Finish("logout", result);
}

ExitCode Session::Update() {
    TalSupportInfo before{};
    TalGetSupportInfo(&before);
    Say("Updating the hotspot directory (directory version %s) and uploading reports...",
        before.configVersion[0] != '\0' ? before.configVersion : "unknown");
    // The engine checks the directory of its own accord when it starts. When that check has
    // already ended by now, the run queued here finds the directory not due because of it; its
    // outcome is read first so that the check this command caused is the one reported.
    TalUpdateOutcome startCheck{};
    TalGetLastUpdateOutcome(&startCheck);
    Completion& c = NewCompletion();
    TalErrors const queued = TalUpdate(&OnCompleted, &c);
    if (queued != TalErrorSuccess) return Queued("update", queued);
    TalErrors result;
    if (!Wait(c)) {
        // A cancelled update still completes, with TalErrorCancelled.
        std::optional<TalErrors> const ended = CancelAfterTimeOut("update", c, &TalCancelUpdate);
        // No end even after the cancel counts as a time-out; an update that did end goes on below,
        // where a result other than success gives kExitServer.
        if (!ended) return kExitTimedOut;
        result = *ended;
    } else {
        std::lock_guard<std::mutex> lock(c.mu);
        result = c.result;
    }
    if (result != TalErrorSuccess) {
        Fail("update failed: %s (%s)", TalErrorName(result).c_str(), TalErrorText(result).c_str());
        return kExitServer;
    }
    TalSupportInfo after{};
    TalGetSupportInfo(&after);
    // May point into `after`, so that record has to live until the reports below are printed.
    char const* const registration = after.registrationNumber[0] != '\0' ? after.registrationNumber : "not yet known";
    TalUpdateOutcome outcome{};
    TalGetLastUpdateOutcome(&outcome);
    // If the start-up check asked and found version 12 with the next check at T, and this run did
    // not ask but also shows 12 and T, the start-up outcome is reported in its place. If either
    // value differs, this run's own outcome stands.
    if (!outcome.asked && startCheck.asked && startCheck.nextCheck == outcome.nextCheck &&
        startCheck.newVersion == outcome.newVersion) {
        outcome = startCheck;  // not due only because the start-up check just asked the server
    }
    // Three cases: the server was not asked; it was asked and the version changed, 11 to 12 say;
    // or it was asked and the version stayed the same, 12 to 12.
    if (!outcome.asked) {
        Report("Directory up to date: version %d, not due for a check; next check due %s; installation "
               "registration %s.",
               outcome.newVersion, LocalTimeText(outcome.nextCheck).c_str(), registration);
    } else if (outcome.newVersion != outcome.oldVersion) {
        Report("Directory updated from version %d to %d; installation registration %s.", outcome.oldVersion,
               outcome.newVersion, registration);
    } else {
        Report("Directory up to date: version %d, the server has nothing newer; installation registration %s.",
               outcome.newVersion, registration);
    }
    return kExitOk;
}

ExitCode Session::Nearby(double latitude, double longitude, int count) {
    Say("Looking for the %d hotspots nearest to %.5f, %.5f...", count, latitude, longitude);
    Completion& c = NewCompletion();
    TalErrors const queued = TalFindClosestHotspotLocations(latitude, longitude, count, &OnHotspots, &c);
    if (queued != TalErrorSuccess) return Queued("nearby search", queued);
    if (!Wait(c)) {
        Fail("the search did not finish within %d seconds", options_.timeoutSeconds);
        return kExitTimedOut;
    }
    // Held while printing because the lines are read straight from the Completion. The action has
    // ended by now, so its callback is not kept waiting.
    std::lock_guard<std::mutex> lock(c.mu);
    if (c.result != TalErrorSuccess) {
        Fail("nearby search failed: %s (%s)", TalErrorName(c.result).c_str(), TalErrorText(c.result).c_str());
        return kExitServer;
    }
    if (c.lines.empty()) Report("No hotspots found.");
    for (std::string const& line : c.lines) Report("%s", line.c_str());
    return kExitOk;
}

ExitCode Session::Status() {
    TalNetworkStatus status = TalNetworkStatusUnknown;
    TalErrors r = TalGetNetworkStatus(&status);
    if (r == TalErrorSuccess && status == TalNetworkStatusUnknown) {
        // Just started: the first check is still to come.
        Say("Waiting for the first network check...");
        // Both return values are ignored because the query after them decides. Each wait has the
        // full time-out to itself, so together they can take about twice the configured seconds.
        DiscoverNetworks();
        WaitForStatus();
        r = TalGetNetworkStatus(&status);
        if (r == TalErrorSuccess && status == TalNetworkStatusUnknown) {
            Fail("no network status within %d seconds: the engine's first network check has not ended",
                 options_.timeoutSeconds);
            return kExitTimedOut;
        }
    }
    if (r != TalErrorSuccess) return Queued("status", r);
    TalSupportInfo info{};
    TalGetSupportInfo(&info);
    Report("Status: %s", NetworkStatusName(status).c_str());
    // Prints a field only if it holds text, so values the engine does not know leave no empty
    // line. Names are padded to 22 characters to line the values up.
    auto field = [this](char const* name, char const* value, size_t size) {
        std::string const text = PrintableField(value, size);
        if (!text.empty()) Report("  %-22s %s", name, text.c_str());
    };
    field("network (SSID):", info.ssid, sizeof info.ssid);
    field("access point:", info.apMacAddress, sizeof info.apMacAddress);
    field("IP address:", info.ipAddress, sizeof info.ipAddress);
    field("gateway:", info.gatewayIpAddress, sizeof info.gatewayIpAddress);
    field("directory version:", info.configVersion, sizeof info.configVersion);
    field("engine version:", info.engineVersion, sizeof info.engineVersion);
    field("directory group:", info.groupId, sizeof info.groupId);
    field("registration:", info.registrationNumber, sizeof info.registrationNumber);
    if (info.lastLoginError != 0) Report("  %-22s %d", "last script result:", info.lastLoginError);
    return kExitOk;
}

ExitCode Session::Visit() {
    Report("== 1. Scanning: which networks are in range, and how the directory ranks them");
    ExitCode code = Networks();
    // A failed scan or connect ends the visit here, since the later steps need a network.
    if (code != kExitOk) return code;
    Report("== 2. Connecting: the engine picks the best network, associates and logs in at the portal");
    code = Connect();
    if (code != kExitOk) return code;
    Report("== 3. Online");
    // Its exit code is not used: a status that cannot be shown does not keep the visit from
    // updating and logging out.
    Status();
    Report("== 4. Directory update, with the login reports uploaded on the way");
    // The code is kept rather than returned, so that a failed update still leads to the logout.
    ExitCode const update = Update();
    Report("== 5. Logging out");
    code = Disconnect();
    // The update's failure takes precedence over the logout's. With the update ending in
    // kExitServer and the logout in kExitOk, the visit returns kExitServer.
    return update != kExitOk ? update : code;
}

}  // namespace Skylet
