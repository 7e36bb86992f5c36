/*
 * Holds the state table as two switches without state of their own: ProcessEvent answers an event
 * with a successor and posts, and EntryPosts answers an entry with posts. Nothing is posted or
 * changed here; the caller applies what comes back. Many rows look first at whether user info came
 * along, because one event name can lead to different answers with and without it. Within a row
 * the tests run from top to bottom and the first match returns.
 */
#include "controller/app_states.h"

#include <initializer_list>

#include "controller/app_events.h"

namespace SkyletApp {

namespace {

using namespace Events;

// Matches the whole name, case included, reading the constant as Latin-1.
bool Is(QString const& event, char const* name) { return event == QLatin1String(name); }

bool IsAny(QString const& event, std::initializer_list<char const*> names) {
    for (char const* name : names) {
        if (Is(event, name)) return true;
    }
    return false;
}

// The incoming event, posted again as it came.
Notification Repost(QString const& event, std::optional<QVariantMap> const& userInfo) { return {event, userInfo}; }

// Carries no user info, so a row that receives it takes its branch for events without info.
Notification Plain(char const* name) { return {QString::fromLatin1(name), std::nullopt}; }

// Moves and posts nothing. To(state) still names a successor, so it is not the same answer as
// None().
StateDecision To(AppState successor) { return {successor, {}}; }
StateDecision RepostTo(std::optional<AppState> successor, QString const& event,
                       std::optional<QVariantMap> const& userInfo) {
    return {successor, {Repost(event, userInfo)}};
}
// Leaves the successor empty, which hands the choice to the machine's own rules instead of holding
// the state.
StateDecision None() { return {std::nullopt, {}}; }

// A network-status event's state, for the rows that map them alike.
std::optional<AppState> NetworkState(QString const& event) {
    if (Is(event, kNsWifiOff)) return AppState::WifiOff;
    if (Is(event, kNsTamselAvailable)) return AppState::TamselWifiAvailable;
    if (Is(event, kNsFreeAvailable)) return AppState::FreeWifiAvailable;
    if (Is(event, kNsOnline)) return AppState::Connected;
    if (Is(event, kNsNoWifiAvailable)) return AppState::NoWifiAvailable;
    // Other events give an empty result, which a caller must test or rule out before
    // dereferencing.
    return std::nullopt;
}

}  // namespace

QString StateClassName(AppState state) {
    switch (state) {
    case AppState::Uninitialized: return QStringLiteral("StateUninitialized");
    case AppState::Initialized: return QStringLiteral("StateInitialized");
    case AppState::StartupFailed: return QStringLiteral("StateStartupFailed");
    case AppState::WifiOff: return QStringLiteral("StateWifiOff");
    case AppState::NoWifiAvailable: return QStringLiteral("StateNoWifiAvailable");
    case AppState::TamselWifiAvailable: return QStringLiteral("StateTamselWifiAvailable");
    case AppState::FreeWifiAvailable: return QStringLiteral("StateFreeWifiAvailable");
    case AppState::FreeTermsOfService: return QStringLiteral("StateFreeTermsOfService");
    case AppState::HtmlViewer: return QStringLiteral("StateHtmlViewer");
    case AppState::Connecting: return QStringLiteral("StateConnecting");
    case AppState::Connected: return QStringLiteral("StateConnected");
    case AppState::ConnectFailure: return QStringLiteral("StateConnectFailure");
    case AppState::Captcha: return QStringLiteral("StateCaptcha");
    case AppState::BMS: return QStringLiteral("StateBMS");
    case AppState::BmsPopup: return QStringLiteral("StateBmsPopup");
    case AppState::BmsUrl: return QStringLiteral("StateBmsUrl");
    case AppState::Eula: return QStringLiteral("StateEula");
    case AppState::Offline: return QStringLiteral("StateOffline");
    case AppState::FreeLoginOnAsk: return QStringLiteral("StateFreeLoginOnAsk");
    }
    // Reached only by a value outside the enumeration, such as a cast integer. The switch has no
    // default, so a compiler that checks enum switches can report a new state without a name.
    return QStringLiteral("NulL State Class!!!");
}

std::vector<AppState> const& AllAppStates() {
    // Built once, on the first call, and valid until the program ends. The list is kept by hand: a
    // new enumerator must be added here too, and no switch warning will ask for it.
    static std::vector<AppState> const all = {
        AppState::Uninitialized,       AppState::Initialized,       AppState::StartupFailed,
        AppState::WifiOff,             AppState::NoWifiAvailable,   AppState::TamselWifiAvailable,
        AppState::FreeWifiAvailable,   AppState::FreeTermsOfService, AppState::HtmlViewer,
        AppState::Connecting,          AppState::Connected,         AppState::ConnectFailure,
        AppState::Captcha,             AppState::BMS,               AppState::BmsPopup,
        AppState::BmsUrl,              AppState::Eula,              AppState::Offline,
        AppState::FreeLoginOnAsk};
    return all;
}

// Example: FreeWifiAvailable with kFreeConnectNow and no info gives Connecting plus the same event
// as a post; with info it gives FreeWifiAvailable and that post.
StateDecision ProcessEvent(AppState state, QString const& event, std::optional<QVariantMap> const& userInfo) {
    // Only presence counts: an empty map is still user info.
    bool const withInfo = userInfo.has_value();
    // Every state's fallback: post the event again and stay.
    StateDecision const base = RepostTo(state, event, userInfo);
    switch (state) {
    case AppState::Uninitialized:
        if (withInfo) return base;
        if (Is(event, kInitSuccess)) return To(AppState::Initialized);
        if (Is(event, kInitFailure)) return To(AppState::StartupFailed);
        // Unlike the fallback, this consumes the event: the state stays and nothing is posted on.
        return To(state);

    case AppState::Initialized:
        if (withInfo) return base;
        if (auto next = NetworkState(event)) return To(*next);
        return base;

    case AppState::WifiOff:
        if (withInfo) return base;
        // Passed on without a successor, so the request is posted while the machine's own rules
        // settle the state.
        if (Is(event, kTurnWifiOn)) return RepostTo(std::nullopt, event, userInfo);
        if (Is(event, kNsOnline)) return To(AppState::Connected);
        if (Is(event, kNsTamselAvailable)) return To(AppState::TamselWifiAvailable);
        if (Is(event, kNsFreeAvailable)) return To(AppState::FreeWifiAvailable);
        return None();

    case AppState::NoWifiAvailable:
        if (withInfo) return base;
        // A repeated report holds the state explicitly; falling through to None() would leave it
        // to the machine's rules.
        if (Is(event, kNsNoWifiAvailable)) return To(state);
        if (Is(event, kNsTamselAvailable)) return To(AppState::TamselWifiAvailable);
        if (Is(event, kNsFreeAvailable)) return To(AppState::FreeWifiAvailable);
        if (Is(event, kNsOnline)) return To(AppState::Connected);
        return None();

    case AppState::TamselWifiAvailable:
        if (withInfo) return base;
        if (Is(event, kNsOnline)) return To(AppState::Connected);
        if (Is(event, kNsWifiOff)) return To(AppState::WifiOff);
        if (Is(event, kTamselConnectNow)) return RepostTo(AppState::Connecting, event, userInfo);
        return None();

    case AppState::FreeWifiAvailable:
        if (withInfo) return base;
        if (Is(event, kFreeConnectNow)) return RepostTo(AppState::Connecting, event, userInfo);
        if (Is(event, kFreeTermsOfService)) return RepostTo(AppState::FreeTermsOfService, event, userInfo);
        if (Is(event, kNsWifiOff)) return To(AppState::WifiOff);
        if (Is(event, kNsOnline)) return To(AppState::Connected);
        return None();

    case AppState::FreeTermsOfService:
        if (withInfo) return base;
        if (Is(event, kFreeConnectNow)) return RepostTo(AppState::Connecting, event, userInfo);
        // Accepting is translated into the connect request that FreeWifiAvailable also passes on,
        // so both ways into Connecting post the same event.
        if (Is(event, kFreeTermsAccept)) return {AppState::Connecting, {Plain(kFreeConnectNow)}};
        if (Is(event, kFreeTermsDecline)) return {AppState::FreeWifiAvailable, {Plain(kNsFreeAvailable)}};
        // The pages share one viewer state, so the reposted event is what tells which page was
        // asked for.
        if (IsAny(event, {kHtmlViewerFaq, kHtmlViewerFreeHelp, kHtmlViewerAutoConnectHelp,
                          kHtmlViewerCustomerAgreement})) {
            return RepostTo(AppState::HtmlViewer, event, userInfo);
        }
        return None();

    case AppState::HtmlViewer:
        if (withInfo) return base;
        // The terms state is the only row that leads to the viewer, so going back needs no
        // remembered origin.
        if (Is(event, kHtmlViewerBack)) return To(AppState::FreeTermsOfService);
        return None();

    case AppState::Connecting:
        // Tested before the split on user info, so a menu press is consumed during a connect in
        // either form.
        if (Is(event, kAppMenuPressed)) return To(state);
        if (!withInfo) {
            if (Is(event, kCaptchaPrompt)) return To(AppState::Captcha);
            if (IsAny(event, {kNsOnline, kLoginTamselSuccess, kFreeConnectSuccess})) return To(AppState::Connected);
            if (IsAny(event, {kFreeConnectFailure, kLoginTamselFailure})) return To(AppState::ConnectFailure);
            return None();
        }
        // With info the fallback differs as well: an unlisted event holds Connecting, where
        // without info it gives no successor.
        if (Is(event, kLoginTamselFailure)) return To(AppState::ConnectFailure);
        if (Is(event, kBmsMessaging)) return RepostTo(AppState::BMS, event, userInfo);
        if (Is(event, kNsConnecting)) return base;
        if (Is(event, kCaptchaPrompt)) return To(AppState::Captcha);
        return To(state);

    case AppState::Captcha:
        // The answer counts only with info and the cancel only without it; a cancel that carries
        // info holds the state.
        if (withInfo) {
            if (Is(event, kCaptchaResponse)) return RepostTo(AppState::Connecting, event, userInfo);
            return To(state);
        }
        if (Is(event, kCaptchaCancel)) return To(AppState::TamselWifiAvailable);
        return To(state);

    case AppState::BMS:
        if (withInfo) {
            if (Is(event, kBmsPopup)) return RepostTo(AppState::BmsPopup, event, userInfo);
            // With info a cancel moves to the popup; without info, further down, it names no
            // successor and asks for a network view refresh.
            if (IsAny(event, {kBmsCancel, kBmsUrl})) return To(AppState::BmsPopup);
            if (IsAny(event, {kTamselConnectNow, kBmsActionLogin})) {
                return RepostTo(AppState::Connecting, event, userInfo);
            }
            return None();
        }
        if (Is(event, kTamselConnectNow)) return RepostTo(AppState::Connecting, event, userInfo);
        if (Is(event, kNsTamselAvailable)) return To(state);
        if (Is(event, kMenuPopupWifi)) return {state, {Plain(kDisplayBmsView)}};
        if (Is(event, kBmsCancel)) return {std::nullopt, {Plain(kRefreshNetworkViewState)}};
        return None();

    case AppState::BmsPopup:
        if (Is(event, kBmsBack)) {
            // Built directly and not with Plain(), which would drop the info that has to go back
            // with the view request.
            return {AppState::BMS, {Notification{QString::fromLatin1(kDisplayBmsView), userInfo}}};
        }
        return None();

    case AppState::BmsUrl:
        if (!withInfo && Is(event, kBmsBack)) return To(AppState::TamselWifiAvailable);
        return None();

    case AppState::Eula:
        if (withInfo) return base;
        if (Is(event, kEulaAgree)) return To(AppState::Initialized);
        // Reposted while the state stays, so others can act on the refusal or exit; other events
        // without info are consumed.
        if (IsAny(event, {kEulaDisagree, kAppExit})) return base;
        return To(state);

    case AppState::Connected:
        // The dereference relies on NetworkState knowing each name listed here; a name added to
        // this list needs a test there as well.
        if (IsAny(event, {kNsWifiOff, kNsTamselAvailable, kNsFreeAvailable})) return To(*NetworkState(event));
        return None();

    case AppState::ConnectFailure:
        if (Is(event, kMenuPopupWifi)) return {state, {Plain(kRefreshNetworkViewState)}};
        // A network coming into range does not replace the failure: the state is held and nothing
        // is posted.
        if (IsAny(event, {kNsFreeAvailable, kNsTamselAvailable})) return To(state);
        // A login can fail at the script's limit while the portal lets the user in after all:
        // the failure stays on screen only while the user is not online.
        if (!withInfo && Is(event, kNsOnline)) return To(AppState::Connected);
        return None();

    case AppState::StartupFailed:
    case AppState::Offline:
    case AppState::FreeLoginOnAsk:
        return base;
    }
    return base;
}

// Example: Connected receives kNsWifiOff without info. ProcessEvent gives WifiOff and no posts,
// and the entry into WifiOff then gives one post, kNsWifiOff.
std::vector<Notification> EntryPosts(AppState state, QString const& event, std::optional<QVariantMap> const& userInfo,
                                     bool freeAuthEnabled) {
    bool const withInfo = userInfo.has_value();
    switch (state) {
    case AppState::Initialized:
    case AppState::Connecting:
    case AppState::Connected:
        if (withInfo) return {};
        // These states post the event that led in, so its name can differ from one entry to the
        // next.
        return {Repost(event, userInfo)};
    case AppState::WifiOff:
        return withInfo ? std::vector<Notification>{} : std::vector<Notification>{Plain(kNsWifiOff)};
    case AppState::NoWifiAvailable:
        return withInfo ? std::vector<Notification>{} : std::vector<Notification>{Plain(kNsNoWifiAvailable)};
    case AppState::TamselWifiAvailable:
        // The name is fixed whatever led here: a captcha cancelled without info enters through
        // kCaptchaCancel, yet the post is kNsTamselAvailable.
        return withInfo ? std::vector<Notification>{} : std::vector<Notification>{Plain(kNsTamselAvailable)};
    case AppState::FreeWifiAvailable:
        return withInfo ? std::vector<Notification>{} : std::vector<Notification>{Plain(kNsFreeAvailable)};
    case AppState::FreeTermsOfService:
        if (withInfo) return {};
        // With the setting on, the post is the event that the FreeTermsOfService row of
        // ProcessEvent answers with a move to Connecting, so the terms need no answer.
        return {Plain(freeAuthEnabled ? kFreeConnectNow : kFreeTermsOfService)};
    case AppState::Captcha:
    case AppState::BmsPopup:
    case AppState::BmsUrl:
        // The info is kept: Connecting moves to Captcha without a post, so this one is what
        // carries the prompt's data on.
        return {Repost(event, userInfo)};
    case AppState::ConnectFailure:
        // Different failures are posted under one name; the info, if there is some, still holds
        // the details.
        return {Notification{QString::fromLatin1(kConnectGeneralFailure), userInfo}};
    case AppState::Uninitialized:
    case AppState::StartupFailed:
    case AppState::HtmlViewer:
    case AppState::BMS:
    case AppState::Eula:
    case AppState::Offline:
    case AppState::FreeLoginOnAsk:
        return {};
    }
    return {};
}

}  // namespace SkyletApp
