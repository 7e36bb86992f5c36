/*
 * Connects the state machine with the engine bridge in both directions. Observers registered at
 * start-up turn user events into bridge calls, and the bridge's callbacks turn engine results into
 * posted events. Several callbacks follow their result with refreshNetworkState, so that the
 * machine first learns what happened and then which network state it is in. Window work goes
 * through the hooks pointer, which is tested for null before use. The observers have to be in
 * place before the engine starts, because results can arrive during the start.
 */
#include "app_delegate.h"

#include <QUrl>

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/gui_dispatch.h"
#include "controller/settings.h"
#include "controller/state_machine.h"

namespace SkyletApp {

namespace {

using namespace Events;

QString S(char const* name) { return QString::fromLatin1(name); }

// Both Tamsel failure callbacks compare the engine's error with this value: a match leads back to
// the current network's state instead of posting a failure.
constexpr int kTalCancelled = 6;

}  // namespace

// Only statuses 3 and 4 look at the mask, and bits 1 and 2 are tested before 4 and 8. A mask of 5
// (1 and 4) therefore gives kNsTamselAvailable, 12 gives kNsFreeAvailable, and 0 gives
// kNsNoWifiAvailable. Each path returns a non-null name, so the caller posts the result without a
// test.
char const* NetworkStatusEvent(int status, int networkTypes) {
    switch (status) {
    case 1:
    case 2:
        return kNsOnline;
    case 3:
    case 4:
        if (networkTypes & (1 | 2)) return kNsTamselAvailable;
        if (networkTypes & (4 | 8)) return kNsFreeAvailable;
        return kNsNoWifiAvailable;
    case 5:
        return kNsWifiOff;
    default:
        return kNsUnknown;
    }
}

// The machine, bridge and settings are kept as references and the hooks as a plain pointer, none
// of them owned, so they must outlive this object. The observers capture `this`, so the delegate
// in turn must live as long as the machine can deliver events.
AppDelegate::AppDelegate(StateMachine& machine, EngineBridge& bridge, Settings& settings, AppUiHooks* hooks)
    : machine_(machine), bridge_(bridge), settings_(settings), hooks_(hooks) {}

// QStringLiteral accepts only a string literal, so the macro must expand to one at compile time.
QString AppDelegate::searchUrl() { return QStringLiteral(SKYLET_SEARCH_URL); }

void AppDelegate::post(char const* event) { machine_.postEvent(S(event)); }

void AppDelegate::applicationDidFinishLaunching(QStringList const& arguments,
                                                std::function<void()> const& startEngine) {
    if (settings_.isInstallFlagSet(arguments)) {
        SKYLET_LOG(QStringLiteral("Installing"));
        if (hooks_) hooks_->install();
    }
    // The views come before the observers and the engine, so an event posted during start-up finds
    // them already built.
    if (hooks_) hooks_->initViews();
    initEventHandlers();
    // Each run begins with the captcha unanswered; the connect callbacks clear the flag again when
    // an attempt ends.
    settings_.setCaptchaAnswered(false);
    // Calling an empty std::function would throw, hence the test.
    if (startEngine) startEngine();
    if (hooks_ && settings_.boolForKey(QStringLiteral("ShowMainGuiAtLaunch"), true)) hooks_->showMainWindowAtLaunch();
}

void AppDelegate::initEventHandlers() {
    // A second registration would add another set of observers, and one user event could then
    // start the same engine request twice.
    if (handlersRegistered_) return;
    handlersRegistered_ = true;
    auto on = [this](char const* event, std::function<void(Notification const&)> handler) {
        machine_.addObserver(S(event), std::move(handler));
    };
    // User events come from the GUI thread; whatever touches widgets goes there in any case.
    auto onGui = [this, on](char const* event, std::function<void()> handler) {
        // The handler is captured by value because the observer outlives this function, and the
        // block needs its own copy if it runs after the observer has returned.
        on(event, [handler](Notification const&) { performBlock(handler); });
    };
    onGui(kAppExit, [this] { if (hooks_) hooks_->quit(); });
    onGui(kShowSkylet, [this] { if (hooks_) hooks_->bringAppToTop(); });
    onGui(kSearch, [this] { if (hooks_) hooks_->openUrl(searchUrl()); });
    on(kTamselConnectNow, [this](Notification const&) { bridge_.startConnectTamsel(); });
    on(kFreeConnectNow, [this](Notification const&) { bridge_.startConnectFree(); });
    on(kLogOut, [this](Notification const&) {
        // Posted before the disconnect starts, so that the machine hears of the logging off ahead
        // of kDisconnectComplete.
        post(kNsLoggingOff);
        bridge_.startDisconnect();
    });
    on(kTurnWifiOn, [this](Notification const&) { bridge_.startTurnOnWifi(); });
    // Agreeing needs no engine request: the network event posted by the refresh is what moves the
    // application on.
    on(kEulaAgree, [this](Notification const&) { refreshNetworkState(); });
    onGui(kEulaDisagree, [this] { if (hooks_) hooks_->quit(); });
    on(kCaptchaResponse, [this](Notification const& n) {
        // An event without user info is read as an empty map, so the bridge gets an empty response
        // and type 0.
        QVariantMap const info = n.userInfo.value_or(QVariantMap());
        bridge_.captchaResponse(info.value(QStringLiteral("response")).toString(),
                                info.value(QStringLiteral("type")).toInt());
    });
    on(kNsCancelConnect, [this](Notification const&) {
        SKYLET_LOG(QStringLiteral("User is cancelling Connect."));
        // Nothing is posted here. When a Tamsel attempt ends with kTalCancelled, its failure
        // callback brings the machine back to the network state.
        bridge_.cancelConnect();
    });
    on(kMenuPopupWifi, [this](Notification const&) { refreshNetworkState(); });
    onGui(kAbout, [this] { if (hooks_) hooks_->showAbout(); });
    onGui(kUpdateConfigurationFile, [this] { if (hooks_) hooks_->runDirectoryUpdate(); });
    on(kBmsContinue, [this](Notification const& n) {
        // Absent keys become cookie 0 and empty strings, as with the captcha response.
        QVariantMap const info = n.userInfo.value_or(QVariantMap());
        bridge_.bmsContinueWithCookie(info.value(QStringLiteral("bmsCookie")).toInt(),
                                      info.value(QStringLiteral("url")).toString(),
                                      info.value(QStringLiteral("postData")).toString());
    });
    on(kBmsActionLogin, [this](Notification const& n) {
        bridge_.startLoginTamselWithBmsCookie(n.userInfo.value_or(QVariantMap()).value(QStringLiteral("bmsCookie")).toInt());
    });
    on(kRefreshNetworkViewState, [this](Notification const&) { refreshNetworkAndViewState(); });
}

// Maps the bridge's own enumeration, not the numeric codes NetworkStatusEvent takes; a change to
// the meaning of one mapping usually concerns the other too.
void AppDelegate::refreshNetworkState() {
    // Stays null for a value outside the enumeration, and then nothing is posted. Leaving out a
    // default case lets the compiler warn about an enumerator added later.
    char const* event = nullptr;
    switch (bridge_.getNetworkStatus()) {
    case NetworkStatus::Unknown: event = kNsUnknown; break;
    case NetworkStatus::Online:
    case NetworkStatus::TamselOnline: event = kNsOnline; break;
    case NetworkStatus::Offline: event = kNsNoWifiAvailable; break;
    case NetworkStatus::TamselAvailable: event = kNsTamselAvailable; break;
    case NetworkStatus::WifiOff: event = kNsWifiOff; break;
    }
    if (event != nullptr) post(event);
}

void AppDelegate::refreshNetworkAndViewState() {
    // The state is reset first so that the network event is handled from Initialized, not from
    // whatever connecting or login state the machine was in.
    machine_.changeState(AppState::Initialized, QStringLiteral("refreshNetworkAndViewState"));
    refreshNetworkState();
}

void AppDelegate::openOutsideUrl(QUrl const& url) {
    QString const scheme = url.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        SKYLET_LOG(QStringLiteral("Not opening an address that is not http or https: %1").arg(url.toString()));
        return;
    }
    if (hooks_) {
        QString const text = url.toString();
        // The text is captured by value, since `url` is the caller's reference and may be gone
        // when the block runs.
        performBlock([this, text] { hooks_->openUrl(text); });
    }
}

// ---- Bridge delegate ----

void AppDelegate::tamselApplicationLayerInitSuccess(EngineBridge&) {
    // The result goes out before the network status; in the other order the machine would get a
    // network event before knowing that initialisation had ended.
    post(kInitSuccess);
    refreshNetworkState();
}

void AppDelegate::tamselApplicationLayerInitFailure(EngineBridge&) {
    post(kInitFailure);
    refreshNetworkState();
}

void AppDelegate::tamselApplicationLayerNetworkStatus(EngineBridge&, int status, int networkTypes, bool) {
    post(NetworkStatusEvent(status, networkTypes));
}

void AppDelegate::tamselApplicationLayerConnectingNetwork(EngineBridge&, int index, int total) {
    // The callback has no network name, so the SSID is read from the bridge's support information
    // at the moment of posting.
    machine_.postEvent(S(kNsConnecting), {{QStringLiteral("index"), index},
                                          {QStringLiteral("total"), total},
                                          {QStringLiteral("ssid"), bridge_.supportInfo().ssid}});
}

// Connecting and logging in report success with the same event, so observers need not know which
// request led to it.
void AppDelegate::tamselApplicationLayerConnectTamselSuccess(EngineBridge&) {
    settings_.setCaptchaAnswered(false);
    post(kLoginTamselSuccess);
}

void AppDelegate::tamselApplicationLayerConnectTamselFailure(EngineBridge&, int talError) {
    // Cleared whatever the error, cancellation included, so the next attempt does not inherit an
    // old answer.
    settings_.setCaptchaAnswered(false);
    if (talError == kTalCancelled) {
        refreshNetworkAndViewState();
    } else {
        post(kLoginTamselFailure);
    }
}

void AppDelegate::tamselApplicationLayerConnectTamselProbeFailure(EngineBridge&) { post(kTamselProbeFailure); }
void AppDelegate::tamselApplicationLayerConnectFreeSuccess(EngineBridge&) { post(kFreeConnectSuccess); }
// The error code is not carried on; observers learn only that the attempt failed.
void AppDelegate::tamselApplicationLayerConnectFreeFailure(EngineBridge&, int) { post(kFreeConnectFailure); }
void AppDelegate::tamselApplicationLayerConnectFreeClickThroughUserInputRequired(EngineBridge&) {
    post(kFreeClickThruInputRequired);
}
void AppDelegate::tamselApplicationLayerLoginTamselSuccess(EngineBridge&) { post(kLoginTamselSuccess); }

// Treats cancellation as the connect failure does, but leaves the captcha flag as it is.
void AppDelegate::tamselApplicationLayerLoginTamselFailure(EngineBridge&, int talError) {
    if (talError == kTalCancelled) {
        refreshNetworkAndViewState();
    } else {
        post(kLoginTamselFailure);
    }
}

void AppDelegate::tamselApplicationLayerDisconnectComplete(EngineBridge&) {
    post(kDisconnectComplete);
    refreshNetworkState();
}

// The three auto-connect callbacks post the same neutral event, so an observer cannot tell start,
// success and failure apart.
void AppDelegate::tamselApplicationLayerAutoConnectStart(EngineBridge&) { post(kNullEvent); }
void AppDelegate::tamselApplicationLayerAutoConnectSuccess(EngineBridge&) { post(kNullEvent); }
void AppDelegate::tamselApplicationLayerAutoConnectFailure(EngineBridge&) { post(kNullEvent); }

void AppDelegate::tamselApplicationLayerShowBms(EngineBridge&, QVariantMap const& userInfo) {
    machine_.postEvent(S(kBmsMessaging), userInfo);
}

void AppDelegate::tamselApplicationLayerCaptcha(EngineBridge&, QUrl const& imageUrl, QUrl const& imageRefreshUrl,
                                                QUrl const& audioUrl, QUrl const& audioRefreshUrl, QUrl const& textUrl,
                                                QUrl const& textRefreshUrl) {
    // The addresses travel as QUrl values under these exact keys, which observers must spell the
    // same way.
    machine_.postEvent(S(kCaptchaPrompt), {{QStringLiteral("imageUrl"), imageUrl},
                                           {QStringLiteral("imageRefreshUrl"), imageRefreshUrl},
                                           {QStringLiteral("audioUrl"), audioUrl},
                                           {QStringLiteral("audioRefreshUrl"), audioRefreshUrl},
                                           {QStringLiteral("textUrl"), textUrl},
                                           {QStringLiteral("textRefreshUrl"), textRefreshUrl}});
}

void AppDelegate::tamselApplicationLayerPostBmsUrl(EngineBridge&, QUrl const& url) {
    // The event carries no address; the page is opened separately, after the scheme check.
    post(kPostBmsUrl);
    openOutsideUrl(url);
}

void AppDelegate::tamselApplicationLayerPostBmsText(EngineBridge&, QString const&, double) { post(kPostBmsText); }

void AppDelegate::tamselApplicationLayerPostAuthUrl(EngineBridge&, QUrl const& url) {
    // Here the address goes to the observers inside the event, and nothing is opened.
    machine_.postEvent(S(kPostAuthUrl), {{QStringLiteral("url"), url}});
}

void AppDelegate::tamselApplicationLayerServiceStatusCompleted(EngineBridge&, bool completed, int talError,
                                                               QVariantList const& results) {
    if (completed) {
        SKYLET_LOG(QStringLiteral("Service status received:"));
        for (QVariant const& entry : results) {
            // An entry that is not a map converts to an empty one and is logged as type 0 and
            // state 0.
            QVariantMap const m = entry.toMap();
            SKYLET_LOG(QStringLiteral("    Service Type:  %1").arg(m.value(QStringLiteral("type")).toInt()));
            SKYLET_LOG(QStringLiteral("    Service State: %1").arg(m.value(QStringLiteral("state")).toInt()));
        }
    } else {
        SKYLET_LOG(QStringLiteral("Service error status received: %1").arg(talError));
    }
    // Posted on failure as well, so observers must check "completed" before relying on
    // "statusArray".
    machine_.postEvent(S(kVpnAcctStatusReceived), {{QStringLiteral("statusArray"), results},
                                                   {QStringLiteral("talError"), talError},
                                                   {QStringLiteral("completed"), completed}});
}

void AppDelegate::tamselApplicationLayerUpdateSuccess(EngineBridge& bridge) {
    // Runs with or without hooks, and before the user is told of the success.
    bridge.registerCaptiveNetworks();
    if (hooks_) performBlock([this] { hooks_->alertUpdate(true); });
}

void AppDelegate::tamselApplicationLayerUpdateFailure(EngineBridge&) {
    if (hooks_) performBlock([this] { hooks_->alertUpdate(false); });
}

}  // namespace SkyletApp
