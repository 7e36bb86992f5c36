/*
 * Gives the events posted and observed through the state machine one shared set of names. Using
 * the constants lets the compiler catch a misspelling, where a mistyped string would simply never
 * match. Being inline, each array is a single object across all the files that include it. An
 * event's user info is not described by its type: poster and observer have to agree on the keys.
 * The list at the end repeats the names and is kept in step by hand.
 */
#pragma once
// The names of the application's events and notifications. "AppEvent_" for application and
// user events ("AppEvent_NetworkStatus_" for the network status), "TalEvent_" for engine
// results, "AppView_" for view requests, "StateMachine_" for state changes.

#include <vector>

namespace SkyletApp::Events {

inline constexpr char kInitSuccess[] = "TalEvent_InitSuccess";
inline constexpr char kInitFailure[] = "TalEvent_InitFailure";
// The delegate chooses among these names in two places: NetworkStatusEvent, from the engine's
// numeric status and mask, and refreshNetworkState, from the bridge's enumeration.
inline constexpr char kNsOnline[] = "AppEvent_NetworkStatus_Online";
inline constexpr char kNsTamselAvailable[] = "AppEvent_NetworkStatus_TamselAvailable";
// Comes from the engine's status callback; refreshNetworkState has no case that gives it.
inline constexpr char kNsFreeAvailable[] = "AppEvent_NetworkStatus_FreeAvailable";
inline constexpr char kNsNoWifiAvailable[] = "AppEvent_NetworkStatus_NoWifiAvailable";
inline constexpr char kNsWifiOff[] = "AppEvent_NetworkStatus_WifiOff";
inline constexpr char kNsUnknown[] = "AppEvent_NetworkStatus_Unknown";
// Carries "index", "total" and "ssid".
inline constexpr char kNsConnecting[] = "AppEvent_NetworkStatus_Connecting";
// A request and not a status, despite its prefix: the delegate observes it and cancels the running
// connect.
inline constexpr char kNsCancelConnect[] = "AppEvent_NetworkStatus_CancelConnect";
// Posted by the delegate itself while it handles kLogOut, before the disconnect begins.
inline constexpr char kNsLoggingOff[] = "AppEvent_NetworkStatus_LoggingOff";
inline constexpr char kTamselConnectNow[] = "AppEvent_TamselConnectNow";
inline constexpr char kFreeConnectNow[] = "AppEvent_FreeConnectNow";
inline constexpr char kFreeConnectSuccess[] = "AppEvent_FreeConnectSuccess";
inline constexpr char kFreeConnectFailure[] = "AppEvent_FreeConnectFailure";
inline constexpr char kFreeClickThruInputRequired[] = "AppEvent_FreeClickThruInputRequired";
// Ends both a successful connect and a successful login.
inline constexpr char kLoginTamselSuccess[] = "TalEvent_LoginTamselSuccess";
// Not posted when the engine reports a cancellation; the machine then returns to Initialized and
// gets a fresh network status.
inline constexpr char kLoginTamselFailure[] = "TalEvent_LoginTamselFailure";
inline constexpr char kTamselProbeFailure[] = "TalEvent_TamselProbeFailure";
inline constexpr char kDisconnectComplete[] = "TalEvent_DisconnectComplete";
// Carries six addresses, a plain and a refresh one for each of image, audio and text, such as
// "imageUrl" and "imageRefreshUrl".
inline constexpr char kCaptchaPrompt[] = "TalEvent_CaptchaPrompt";
// Expects "response" as text and "type" as an integer.
inline constexpr char kCaptchaResponse[] = "TalEvent_CaptchaResponse";
inline constexpr char kCaptchaCancel[] = "TalEvent_CaptchaCancel";
inline constexpr char kCaptchaServerError[] = "TalEvent_CaptchaServerError";
// Carries the bridge's map unchanged.
inline constexpr char kBmsMessaging[] = "AppEvent_BmsMessaging";
inline constexpr char kBmsPopup[] = "AppEvent_BmsPopup";
inline constexpr char kBmsCancel[] = "AppEvent_BmsCancel";
inline constexpr char kBmsBack[] = "AppEvent_BmsBack";
// Needs "bmsCookie" as an integer; without it the login starts with cookie 0.
inline constexpr char kBmsActionLogin[] = "AppEvent_BmsActionLogin";
// Needs "bmsCookie" too, together with "url" and "postData" as text.
inline constexpr char kBmsContinue[] = "AppEvent_BmsContinue";
inline constexpr char kBmsUrl[] = "AppEvent_BmsUrl";
inline constexpr char kEula[] = "AppEvent_Eula";
inline constexpr char kFetchAcctStatus[] = "AppEvent_FetchAcctStatus";
inline constexpr char kDisplayBmsView[] = "AppView_Display_BMSView";
// Carries the address under "url", unlike kPostBmsUrl, which has no user info.
inline constexpr char kPostAuthUrl[] = "TalEvent_PostAuthUrl";
inline constexpr char kPostBmsText[] = "TalEvent_PostBmsText";
inline constexpr char kPostBmsUrl[] = "TalEvent_PostBmsUrl";
// Carries "statusArray", "talError" and "completed", for failed requests too.
inline constexpr char kVpnAcctStatusReceived[] = "TalEvent_VpnAcctStatusReceived";
// Stands for the start, success and failure of an automatic connect alike.
inline constexpr char kNullEvent[] = "AppEvent_NullEvent";
inline constexpr char kFreeTermsOfService[] = "AppEvent_FreeTermsOfService";
inline constexpr char kFreeTermsAccept[] = "AppEvent_FreeTermsOfService_Accept";
inline constexpr char kFreeTermsDecline[] = "AppEvent_FreeTermsOfService_Decline";
inline constexpr char kHtmlViewerFaq[] = "AppEvent_HtmlViewer_FAQ";
inline constexpr char kHtmlViewerFreeHelp[] = "AppEvent_HtmlViewer_FreeHelp";
inline constexpr char kHtmlViewerAutoConnectHelp[] = "AppEvent_HtmlViewer_AutoConnectHelp";
inline constexpr char kHtmlViewerCustomerAgreement[] = "AppEvent_HtmlViewer_CustomerAgreement";
inline constexpr char kHtmlViewerBack[] = "AppEvent_HtmlViewer_BackButton";
inline constexpr char kConnectGeneralFailure[] = "AppEvent_ConnectGeneralFailure";
// Resets the machine to Initialized before the status is read again, whereas kMenuPopupWifi only
// reads the status.
inline constexpr char kRefreshNetworkViewState[] = "AppEvent_RefreshNetworkViewState";
inline constexpr char kMenuPopupWifi[] = "AppEvent_MenuPopup_Wifi";
inline constexpr char kMenuPopupFaq[] = "AppEvent_MenuPopup_FAQ";
inline constexpr char kMenuPopupSecureMe[] = "AppEvent_MenuPopup_SecureMe";
inline constexpr char kAppMenuPressed[] = "AppEvent_AppMenuPressed";
inline constexpr char kAccount[] = "AppEvent_Account";
inline constexpr char kContactUs[] = "AppEvent_ContactUs";
inline constexpr char kFreeLoginOnAsk[] = "AppEvent_FreeLoginOnAsk";
inline constexpr char kSearch[] = "AppEvent_Search";
inline constexpr char kAbout[] = "AppEvent_About";
inline constexpr char kShowSkylet[] = "AppEvent_ShowSkylet";
inline constexpr char kLogOut[] = "AppEvent_LogOut";
inline constexpr char kTurnWifiOn[] = "AppEvent_TurnWifiOn";
inline constexpr char kUpdateConfigurationFile[] = "AppEvent_UpdateConfigurationFile";
inline constexpr char kAppExit[] = "AppEvent_AppExit";
// Leads to a network status event, while kEulaDisagree quits the application just as kAppExit
// does.
inline constexpr char kEulaAgree[] = "AppEvent_EulaAgree";
inline constexpr char kEulaDisagree[] = "AppEvent_EulaDisagree";
inline constexpr char kStateWillChange[] = "StateMachine_StateWillChange";
inline constexpr char kStateDidChange[] = "StateMachine_StateDidChange";

// Every name above, for observers of all notifications (the debug tools, tests).
inline std::vector<char const*> const& AllEventNames() {
    // Built on the first call, which the language makes thread-safe, and shared from then on, so
    // the returned reference stays valid until the program ends. A name added above must be added
    // here as well, or observers that register through this list will miss it.
    static std::vector<char const*> const all = {
        kInitSuccess,
        kInitFailure,
        kNsOnline,
        kNsTamselAvailable,
        kNsFreeAvailable,
        kNsNoWifiAvailable,
        kNsWifiOff,
        kNsUnknown,
        kNsConnecting,
        kNsCancelConnect,
        kNsLoggingOff,
        kTamselConnectNow,
        kFreeConnectNow,
        kFreeConnectSuccess,
        kFreeConnectFailure,
        kFreeClickThruInputRequired,
        kLoginTamselSuccess,
        kLoginTamselFailure,
        kTamselProbeFailure,
        kDisconnectComplete,
        kCaptchaPrompt,
        kCaptchaResponse,
        kCaptchaCancel,
        kCaptchaServerError,
        kBmsMessaging,
        kBmsPopup,
        kBmsCancel,
        kBmsBack,
        kBmsActionLogin,
        kBmsContinue,
        kBmsUrl,
        kEula,
        kFetchAcctStatus,
        kDisplayBmsView,
        kPostAuthUrl,
        kPostBmsText,
        kPostBmsUrl,
        kVpnAcctStatusReceived,
        kNullEvent,
        kFreeTermsOfService,
        kFreeTermsAccept,
        kFreeTermsDecline,
        kHtmlViewerFaq,
        kHtmlViewerFreeHelp,
        kHtmlViewerAutoConnectHelp,
        kHtmlViewerCustomerAgreement,
        kHtmlViewerBack,
        kConnectGeneralFailure,
        kRefreshNetworkViewState,
        kMenuPopupWifi,
        kMenuPopupFaq,
        kMenuPopupSecureMe,
        kAppMenuPressed,
        kAccount,
        kContactUs,
        kFreeLoginOnAsk,
        kSearch,
        kAbout,
        kShowSkylet,
        kLogOut,
        kTurnWifiOn,
        kUpdateConfigurationFile,
        kAppExit,
        kEulaAgree,
        kEulaDisagree,
        kStateWillChange,
        kStateDidChange,
    };
    return all;
}

}  // namespace SkyletApp::Events
