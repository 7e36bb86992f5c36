/*
 * Joins the application to the C engine. Requests such as a connect, a login or a log out become
 * Tal calls; the answers come back through plain functions that recover the bridge from their
 * context pointer and end in a call on `delegate_`. startInit() prepares the data folder, hands
 * over the callbacks and ties the debug setting and the trace sink to the engine; stop() cuts
 * those ties before it shuts the engine down. An operator message or a captcha brings a cookie
 * that goes back with the user's answer. Callbacks may arrive on an engine thread, so a delegate
 * must not assume the GUI thread.
 */
#include "controller/tamsel_application_layer.h"

#include <QUrl>
#include <QVariantList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "applayer/tal_api.h"
#include "applayer/tal_bms_options.h"
#include "controller/app_log.h"
#include "controller/gui_dispatch.h"
#include "controller/localized.h"
#include "controller/operator_message.h"
#include "controller/settings.h"
#include "core/qv_api.h"
#include "datafolder/data_folder.h"
#include "foundation/platform_identity.h"
#include "platform/captive_network_manager.h"

namespace TamselAppLayer {

namespace {

using SkyletApp::AppLog;

// startInit() joins the three numbers with the build padded to four digits: 5, 8 and 257 give
// "5.8.0257".
constexpr int kVersionMajor = 5;
constexpr int kVersionMinor = 8;
constexpr int kVersionBuild = 257;

// The cast is valid because the context handed over with these callbacks is `this`. TalUpdate() is
// the exception: its context is an UpdateRequest and must not go through here.
TamselApplicationLayer* Bridge(void* context) { return static_cast<TamselApplicationLayer*>(context); }

// An operator connect or login that stopped for the user (a message shown, a captcha asked) or
// without a result: nothing to show yet.
bool EndsWithoutResultToShow(int code) {
    // The operator connect and login completions return on these codes without calling the
    // delegate. The free connect and the log out do not ask here, so there the same codes would be
    // reported as failures.
    return code == TalErrorUpdate12 || code == TalErrorMessageShown || code == TalErrorCaptchaRequired;
}

// A request the engine refused gets no completion. Busy has a result of its own on the way: the
// connect or disconnect under way reports its outcome through the network status. Any other
// refusal (the engine not started, a message or captcha answered after a newer one came) is the
// request's result, so the screen that waits for it moves on.
bool RefusedWithoutCompletion(TalErrors result) { return result != TalErrorSuccess && result != TalErrorBusy; }

// A null pointer gives a null QString, so an optional engine string can go straight into a log
// line or a QUrl.
QString Text(char const* text) { return text ? QString::fromUtf8(text) : QString(); }
bool Empty(char const* text) { return text == nullptr || *text == '\0'; }

// ---- The engine's callbacks: each hands over to the bridge passed as context ----
void NetworkChangeCallback(TalNetworkStatus status, TalNetworkType type, bool pop, void* context) {
    Bridge(context)->onNetworkChange(int(status), int(type), pop);
}
void ConnectProgressCallback(TalNetworkType, int index, int total, void* context) {
    Bridge(context)->onConnectProgress(index, total);
}
void BmsCallback(bool serverAvailable, bool loginError, char const* title, char const* message,
                 TalBmsButtonOption* buttons, int buttonCount, TalBmsLinkOption* links, int linkCount, int cookie,
                 void* context) {
    Bridge(context)->onOperatorMessage(serverAvailable, loginError, title, message, buttons, buttonCount, links,
                                       linkCount, cookie);
}
bool CredentialsCallback(bool, char* userName, char* password, void* context) {
    return Bridge(context)->onCredentials(userName, password);
}
void PostAuthCallback(char const* first, char const*, char const*, int displayTime, char const*, char const* text,
                      char const* url, void* context) {
    Bridge(context)->onPostAuth(first, text, url, displayTime);
}
void PostAuthUrlCallback(char const* url, void* context) { Bridge(context)->onPostAuthUrl(url); }
void AutoConnectStartCallback(void* context) { Bridge(context)->onAutoConnectStart(); }
void AutoConnectCompletedCallback(TalErrors code, void* context) { Bridge(context)->onAutoConnectCompleted(code); }
void CaptchaCallback(char const* image, char const* imageRefresh, char const* audio, char const* audioRefresh,
                     char const* text, char const* textRefresh, int cookie, void* context) {
    Bridge(context)->onCaptcha(image, imageRefresh, audio, audioRefresh, text, textRefresh, cookie);
}
// The context comes back constant; it is the bridge handed to the engine.
void AskCallback(int code, int32_t kind, char const* prompt, int timeout, char* response, void const* context) {
    // The answer is made an empty, terminated string before the context is tested, so the engine
    // has something valid to read even when there is no bridge to ask.
    if (response == nullptr) return;
    response[0] = '\0';
    if (context == nullptr) return;
    Bridge(const_cast<void*>(context))->onAsk(code, int(kind), prompt, timeout, response);
}
void ConnectTamselCompletedCallback(TalErrors code, void* context) { Bridge(context)->onConnectTamselCompleted(code); }
void ConnectFreeCompletedCallback(TalErrors code, void* context) { Bridge(context)->onConnectFreeCompleted(code); }
void LoginTamselCompletedCallback(TalErrors code, void* context) { Bridge(context)->onLoginTamselCompleted(code); }
void DisconnectCompletedCallback(TalErrors code, void* context) { Bridge(context)->onDisconnectCompleted(code); }
void ServiceStatusCallback(TalErrors code, TalServiceStatus* entries, int count, void* context) {
    Bridge(context)->onServiceStatus(code, entries, count);
}

// The update's context is the update delegate; the bridge that answers is the shared one's
// stand-in passed along with it.
struct UpdateRequest {
    TamselApplicationLayer* bridge;
    SkyletApp::EngineBridgeUpdateDelegate* delegate;
};
void UpdateCompleteCallback(TalErrors code, void* context) {
    // The request is freed at the end of this call, after the delegate has been told. An accepted
    // update must therefore complete exactly once.
    auto* request = static_cast<UpdateRequest*>(context);
    SKYLET_LOG(QStringLiteral("updateCompleteCallback: %1").arg(int(code)));
    if (request->delegate != nullptr) {
        if (code == TalErrorSuccess) {
            request->delegate->tamselApplicationLayerUpdateSuccess(*request->bridge);
        } else {
            request->delegate->tamselApplicationLayerUpdateFailure(*request->bridge);
        }
    }
    delete request;
}

}  // namespace

// The registrar gets two functions: one collects the names from the engine's directory, the other
// passes them to the captive network manager. The first captures `this`, so the registrar has to
// be stopped before the bridge is gone; stop() does so on both of its paths.
TamselApplicationLayer::TamselApplicationLayer(SkyletApp::Settings& settings)
    : settings_(settings),
      registrar_(
          [this] {
              std::vector<std::string> ssids;
              for (QString const& ssid : allNetworkSSIDs()) ssids.push_back(ssid.toStdString());
              return ssids;
          },
          [](std::vector<std::string> const& ssids) {
              SKYLET_LOG(QStringLiteral("Registering captive networks..."));
              QV::CaptiveNetworkManager::Shared().SetSupportedSSIDs(ssids);
              SKYLET_LOG(QStringLiteral("Registering captive networks...done."));
          }) {}

TamselApplicationLayer::~TamselApplicationLayer() { stop(); }

TamselApplicationLayer& TamselApplicationLayer::shared() {
    // The pointer is not deleted, so static destruction at exit cannot remove the bridge under a
    // running callback. The destructor's stop() does not run for this instance either: ending the
    // engine takes an explicit stop().
    static TamselApplicationLayer* bridge = new TamselApplicationLayer(SkyletApp::Settings::shared());
    return *bridge;
}

int TamselApplicationLayer::startInit() {
    SKYLET_LOG(QStringLiteral("startInit"));
    // An empty member means the default folder. onOperatorMessage() chooses the data folder by the
    // same rule, and the two must agree because the price page is looked for below it.
    QString const data = dataDirectory_.isEmpty() ? SkyletApp::Settings::getDataDir() : dataDirectory_;
    QString const stock =
        stockDirectory_.isEmpty() ? SkyletApp::Localized::resourceDirectory() + QStringLiteral("/stock") : stockDirectory_;
    SKYLET_LOG(QStringLiteral("resourceDirectory: %1").arg(stock));
    SKYLET_LOG(QStringLiteral("dataDirectory: %1").arg(data));
    Skylet::DataFolderResult const seeded = Skylet::PrepareDataFolder(data.toStdString(), stock.toStdString());
    for (std::string const& name : seeded.copied) {
        SKYLET_LOG(QStringLiteral("Copying data file: %1").arg(QString::fromStdString(name)));
    }
    if (!seeded.ok) SKYLET_LOG(QStringLiteral("Data folder: %1").arg(QString::fromStdString(seeded.error)));

    char version[32];
    std::snprintf(version, sizeof version, "%d.%d.%04d", kVersionMajor, kVersionMinor, kVersionBuild);
    // TalInit carries bare char pointers, so the texts are kept in members whose storage outlasts
    // this call. When the folder could not be made, the path merely fills the structure, as the
    // engine is not started then.
    initDataPath_ = seeded.ok ? seeded.path : data.toStdString() + "/";
    initVersion_ = version;
    initDevice_ = QV::kPlatformInitName;
    initAppName_ = "Tamsel Wi-Fi";
    initLanguage_ = "en";
    initLocale_ = "en-US";
    TalInit init{initDataPath_.c_str(), initVersion_.c_str(), initDevice_.c_str(),
                 initAppName_.c_str(),  initLanguage_.c_str(), initLocale_.c_str()};

    // Switched before the start, so that the start itself is traced; later changes of the setting
    // reach the running engine through the observer set below.
    if (settings_.isDebugEnabled()) TalEnableFeature(TalFeatureTracing, true);
    TalEnableFeature(TalFeatureServerMessages, true);
    // Both settings are needed: with auto-open on but the free networks' terms not accepted in
    // advance, auto-connect is switched off.
    setAutoConnect(settings_.isAutoOpenEnabled() && settings_.isFreeAuthEnabled());

    // Comes before TalInitialize(), which hands the engine the callbacks: from then on one of them
    // may need the GUI thread.
    SkyletApp::resetGuiDispatch();
    // A data folder that could not be made is no start: the engine would write elsewhere.
    TalErrors const result =
        seeded.ok ? TalInitialize(&init, NetworkChangeCallback, ConnectProgressCallback, BmsCallback,
                                  CredentialsCallback, PostAuthCallback, PostAuthUrlCallback, AutoConnectStartCallback,
                                  AutoConnectCompletedCallback, CaptchaCallback, AskCallback, this)
                  : TalErrorGeneral;
    SKYLET_LOG(QStringLiteral("tal init result: %1").arg(int(result)));
    // The sink and the observer call into the engine, so they are set once it runs, and `started_`
    // tells stop() that they have to be taken down. After a failed start neither is set.
    if (result == TalErrorSuccess) {
        started_ = true;
        SkyletApp::SetAppTraceSink([](QString const& line) { TalTrace(line.toUtf8().constData()); });
        settings_.setDebugModeObserver([](bool on) { TalEnableFeature(TalFeatureTracing, on); });
    }
    if (delegate_ != nullptr) {
        if (result == TalErrorSuccess) {
            delegate_->tamselApplicationLayerInitSuccess(*this);
        } else {
            delegate_->tamselApplicationLayerInitFailure(*this);
        }
    }
    // Sent after the delegate has heard the outcome, and for a failed start as well.
    reportUiReason(QStringLiteral("SKYLET_START"), false);
    return int(result);
}

void TamselApplicationLayer::stop() {
    // exchange() lets one caller through even when two threads stop at once. A later call, or one
    // without a successful start, finds false and just stops the registrar, so the destructor may
    // follow an explicit stop().
    if (!started_.exchange(false)) {
        registrar_.stop();
        return;
    }
    // An engine thread may wait for the GUI thread inside a callback; free it before joining.
    SkyletApp::releaseGuiWaiters();
    // Removing the observer waits for a call in progress, so a settings write on another thread
    // cannot reach TalEnableFeature() after the shutdown. The trace sink calls the engine too and
    // is likewise detached before TalUninitialize().
    settings_.setDebugModeObserver({});
    SkyletApp::SetAppTraceSink({});
    TalUninitialize();
    // The engine's stop ended the script that held the engine lock: a read in progress returns.
    registrar_.stop();
}

// ---- Requests ----

void TamselApplicationLayer::startConnectTamsel() {
    // The network types are bit flags, hence the cast back to the enum after joining them. A
    // refusal goes through the same function as a real completion, on the calling thread and
    // before this method returns, so a caller must be ready for the delegate call inside its own
    // request.
    TalErrors const r =
        TalConnect(TalNetworkType(TalNetworkTamsel | TalNetworkTamselProbe), ConnectTamselCompletedCallback, this);
    if (RefusedWithoutCompletion(r)) onConnectTamselCompleted(r);
}

void TamselApplicationLayer::startConnectFree() {
    TalErrors const r = TalConnect(TalNetworkType(TalNetworkFree | TalNetworkUnknown), ConnectFreeCompletedCallback, this);
    if (RefusedWithoutCompletion(r)) onConnectFreeCompleted(r);
}

void TamselApplicationLayer::startLoginTamselWithBmsCookie(int cookie) {
    TalErrors const r = TalLogin(cookie, LoginTamselCompletedCallback, this);
    if (RefusedWithoutCompletion(r)) onLoginTamselCompleted(r);
}

void TamselApplicationLayer::bmsContinueWithCookie(int cookie, QString const& url, QString const& postData) {
    // This carries on an operator connect, so the outcome is reported as that of a connect and not
    // of a login. The UTF-8 copies are temporaries that live until the call returns.
    TalErrors const r = TalBmsContinue(cookie, url.toUtf8().constData(), postData.toUtf8().constData(),
                                       ConnectTamselCompletedCallback, this);
    if (RefusedWithoutCompletion(r)) onConnectTamselCompleted(r);
}

void TamselApplicationLayer::captchaResponse(QString const& answer, int kind) {
    // The cookie is the one onCaptcha() stored last; the caller does not supply it. The outcome is
    // again that of an operator connect.
    TalErrors const r = TalCaptchaResponse(captchaCookie_.load(), TalCaptchaTypes(CaptchaTypeToTalCaptchaType(kind)),
                                           answer.toUtf8().constData(), ConnectTamselCompletedCallback, this);
    if (RefusedWithoutCompletion(r)) onConnectTamselCompleted(r);
}

void TamselApplicationLayer::cancelConnect() { TalCancelConnect(); }

void TamselApplicationLayer::startDisconnect() {
    TalErrors const r = TalDisconnect(DisconnectCompletedCallback, this);
    if (RefusedWithoutCompletion(r)) onDisconnectCompleted(r);
}

void TamselApplicationLayer::startUpdateWithDelegate(SkyletApp::EngineBridgeUpdateDelegate* delegate) {
    // Once the engine accepts, UpdateCompleteCallback() owns the request; until then it belongs to
    // this method. Unlike in the connects, Busy counts as a refusal here, so this delegate hears
    // of a failure while another update is running.
    auto* request = new UpdateRequest{this, delegate};
    if (TalUpdate(UpdateCompleteCallback, request) != TalErrorSuccess) {
        // Not started: no completion will come.
        delete request;
        if (delegate != nullptr) delegate->tamselApplicationLayerUpdateFailure(*this);
    }
}

void TamselApplicationLayer::cancelUpdate() { TalCancelUpdate(); }

bool TamselApplicationLayer::resetDirectory() { return TalRestoreDefaults() == TalErrorSuccess; }

void TamselApplicationLayer::startTurnOnWifi() {
    TalSetRadioPowerOn(true);
    reportUiReason(QStringLiteral("WIFI_ON"), false);
}

bool TamselApplicationLayer::isWifiON() {
    // Starts as false, so a query that fails without setting it reads as switched off.
    bool on = false;
    TalIsRadioPowerOn(&on);
    return on;
}

// The engine's code is returned as it is and a refusal produces no completion here, unlike in the
// connects. The caller has to look at the result to know whether to wait.
int TamselApplicationLayer::startServiceStatusRequest() { return int(TalFetchServiceStatus(ServiceStatusCallback, this)); }

void TamselApplicationLayer::reportUiReason(QString const& reason, bool useScanList) {
    TalReportUiReason(reason.toUtf8().constData(), useScanList);
}

void TamselApplicationLayer::reportUpdate(QString const& kind, QString const& url, QString const& result,
                                          QString const& detail, QDateTime const& start, QDateTime const& next) {
    TalReportUpdate(kind.toUtf8().constData(), url.toUtf8().constData(), result.toUtf8().constData(),
                    detail.toUtf8().constData(), long(start.toSecsSinceEpoch()), long(next.toSecsSinceEpoch()));
}

void TamselApplicationLayer::setAutoConnect(bool enabled) { TalEnableFeature(TalFeatureAutoConnect, enabled); }

std::optional<QString> TamselApplicationLayer::appSettingForKey(QString const& key) {
    char buffer[1024] = {};
    // One less than the buffer's size, so the last zeroed byte remains as the terminator of a
    // value that fills the rest. A failed lookup gives nullopt, which keeps it apart from a
    // setting that is present but empty.
    int length = 1023;
    if (TalGetServerSetting(key.toUtf8().constData(), buffer, &length) != TalErrorSuccess) return std::nullopt;
    return SkyletApp::FixedFieldText(buffer, sizeof buffer - 1);
}

bool TamselApplicationLayer::isFreeDisabled() {
    // Either source can disable the free networks: the engine's feature switch or the server's
    // setting. `enabled` starts as true, so a failed query is not taken for a disabled feature and
    // the setting decides; a missing setting means not disabled.
    bool enabled = true;
    if (TalIsFeatureEnabled(TalFeatureFreeNetworks, &enabled) == TalErrorSuccess && !enabled) return true;
    std::optional<QString> const setting = appSettingForKey(QStringLiteral("/client/free-login/"));
    return setting && *setting == QLatin1String("Disable");
}

SkyletApp::NetworkStatus TamselApplicationLayer::getNetworkStatus() {
    TalNetworkStatus status = TalNetworkStatusUnknown;
    if (TalGetNetworkStatus(&status) != TalErrorSuccess) return SkyletApp::NetworkStatus::Unknown;
    // The two enums are matched by number, so a value outside the known range becomes Unknown
    // before the cast, not a NetworkStatus without a name.
    if (status < TalNetworkStatusUnknown || status > TalWifiOff) return SkyletApp::NetworkStatus::Unknown;
    return SkyletApp::NetworkStatus(int(status));
}

SkyletApp::SupportInfo TamselApplicationLayer::supportInfo() {
    TalSupportInfo raw;
    // Zeroed first, so a field the engine leaves alone reads as empty. The texts are fixed-size
    // arrays, which is why each is read with its own size; a failed query returns a SupportInfo
    // with its default values.
    std::memset(&raw, 0, sizeof raw);
    SkyletApp::SupportInfo info;
    if (TalGetSupportInfo(&raw) != TalErrorSuccess) return info;
    using SkyletApp::FixedFieldText;
    info.ssid = FixedFieldText(raw.ssid, sizeof raw.ssid);
    info.ipAddress = FixedFieldText(raw.ipAddress, sizeof raw.ipAddress);
    info.gatewayIpAddress = FixedFieldText(raw.gatewayIpAddress, sizeof raw.gatewayIpAddress);
    info.clientMac = FixedFieldText(raw.clientMacAddress, sizeof raw.clientMacAddress);
    info.bssid = FixedFieldText(raw.apMacAddress, sizeof raw.apMacAddress);
    info.directoryVersion = FixedFieldText(raw.configVersion, sizeof raw.configVersion);
    info.engineVersion = FixedFieldText(raw.engineVersion, sizeof raw.engineVersion);
    info.sccCode = FixedFieldText(raw.sccCode, sizeof raw.sccCode);
    info.registrationNumber = FixedFieldText(raw.registrationNumber, sizeof raw.registrationNumber);
    info.brand = FixedFieldText(raw.brand, sizeof raw.brand);
    info.groupId = FixedFieldText(raw.groupId, sizeof raw.groupId);
    info.userAgent = FixedFieldText(raw.userAgent, sizeof raw.userAgent);
    info.lastLoginError = raw.lastLoginError;
    return info;
}

bool TamselApplicationLayer::logoutAddressKnown() {
    bool known = false;
    // A failed query counts as no known address, whatever `known` holds by then.
    return TalHasLogoutUrlInPersistedEnv(&known) == TalErrorSuccess && known;
}

QString TamselApplicationLayer::offeredNetworkName() {
    char name[33] = {};  // an SSID is at most 32 bytes
    int length = sizeof name;
    if (TalGetOfferedNetworkName(name, &length) != TalErrorSuccess) return QString();
    return SkyletApp::FixedFieldText(name, sizeof name);
}

QStringList TamselApplicationLayer::allNetworkSSIDs() {
    // The directory may grow between the two calls: ask again with the new count a few times.
    int count = 0;
    // With a null buffer this asks just for the count, so "too small" is the expected answer.
    // Other results, success with nothing to list included, give an empty list.
    if (QvGetAllNetworks(nullptr, &count) != QvErrBufferTooSmall) return {};
    for (int attempt = 0; attempt < 4 && count > 0; ++attempt) {
        std::vector<QvNetwork> networks(static_cast<size_t>(count));
        // Example: the count was 100 and the directory has since grown to 104. The call then
        // reports "too small" with 104 in `filled`, and the next round allocates 104 entries.
        // After four such rounds the result is an empty list.
        int filled = count;
        QvErrors const result = QvGetAllNetworks(networks.data(), &filled);
        if (result == QvErrBufferTooSmall) {
            count = filled;
            continue;
        }
        if (result != QvSuccess) return {};
        QStringList ssids;
        // Bounded by both numbers, so a reported count above the allocated one cannot lead past
        // the vector's end.
        for (int i = 0; i < filled && i < count; ++i) {
            ssids << SkyletApp::FixedFieldText(networks[size_t(i)].ssid, sizeof networks[size_t(i)].ssid);
        }
        return ssids;
    }
    return {};
}

void TamselApplicationLayer::registerCaptiveNetworks() { registrar_.request(); }

// ---- Callbacks ----

void TamselApplicationLayer::onNetworkChange(int status, int types, bool pop) {
    SKYLET_LOG(QStringLiteral("networkChangeCallback: networkStatus: %1, networkType: %2, popNotification: %3")
                   .arg(status)
                   .arg(types)
                   .arg(pop ? 1 : 0));
    if (delegate_ != nullptr) delegate_->tamselApplicationLayerNetworkStatus(*this, status, types, pop);
}

void TamselApplicationLayer::onAsk(int code, int kind, char const* prompt, int timeout, char* response) {
    response[0] = '\0';
    SKYLET_LOG(QStringLiteral("onAsk: code %1, kind %2, timeout %3").arg(code).arg(kind).arg(timeout));
    if (delegate_ == nullptr) return;
    // The engine needs the answer when this callback returns, so the delegate is asked directly
    // and the calling thread waits for as long as the answer takes.
    QString const answer = delegate_->tamselApplicationLayerOnAsk(*this, Text(prompt), code, kind, timeout);
    // The engine's answer buffer holds 256 bytes with the NUL. The answer goes as UTF-8 (ASCII
    // unchanged), cut before a character that would not fit whole.
    QByteArray const utf8 = answer.toUtf8();
    // Example: 150 two-byte characters make 300 bytes, so the length starts at 255. The byte at
    // 255 is the second half of a character, the loop steps back to 254, and 127 whole characters
    // are copied. An answer that fits is not shortened.
    size_t length = std::min(size_t(utf8.size()), kAskAnswerBufferSize - 1);
    while (length > 0 && length < size_t(utf8.size()) && (uint8_t(utf8[qsizetype(length)]) & 0xC0) == 0x80) --length;
    std::memcpy(response, utf8.constData(), length);
    response[length] = '\0';
}

TalAskMsgCallback TamselApplicationLayer::askCallback() { return AskCallback; }

void TamselApplicationLayer::onConnectProgress(int index, int total) {
    if (delegate_ != nullptr) delegate_->tamselApplicationLayerConnectingNetwork(*this, index, total);
}

void TamselApplicationLayer::onOperatorMessage(bool serverAvailable, bool loginError, char const* title,
                                               char const* message, TalBmsButtonOption const* buttons,
                                               int buttonCount, TalBmsLinkOption const* links, int linkCount,
                                               int cookie) {
    // Stored ahead of the delegate test, so the latest cookie is kept even while nobody listens.
    bmsCookie_ = cookie;
    // A null array or a negative count is treated as an empty list, so the tests and the filling
    // below can rely on the counts.
    if (buttons == nullptr || buttonCount < 0) buttonCount = 0;
    if (links == nullptr || linkCount < 0) linkCount = 0;
    QVariantMap dictionary{{QStringLiteral("serverAvailable"), serverAvailable},
                           {QStringLiteral("loginErrorResponse"), loginError}};
    if (delegate_ == nullptr) return;
    // The device limit comes as one fixed text without title, buttons or links. It has to be
    // tested first: with `serverAvailable` and `loginError` both false the next test would take it
    // for the offline case, and otherwise the missing title would drop it.
    if (Empty(title) && buttonCount == 0 && linkCount == 0 && message != nullptr &&
        std::strcmp(message, SkyletApp::kDeviceLimitMessage) == 0) {
        SkyletApp::MakeDeviceLimitMessage(dictionary, accountUrl_);
        delegate_->tamselApplicationLayerShowBms(*this, dictionary);
        return;
    }
    // Without a server and without a login error, the price page from the data folder stands in
    // for the message. A login error without a server goes on to the ordinary test below.
    if (!serverAvailable && !loginError) {
        dictionary[QStringLiteral("bmsCookie")] = cookie;
        QString const data = dataDirectory_.isEmpty() ? SkyletApp::Settings::getDataDir() : dataDirectory_;
        SkyletApp::MakeOfflinePricingMessage(dictionary, data + QStringLiteral("/web_cache/pricing.html"));
        delegate_->tamselApplicationLayerShowBms(*this, dictionary);
        return;
    }
    // An ordinary message needs a title and at least one button. One with a title and links but no
    // button, for example, ends here without a delegate call.
    if (!Empty(title) && buttonCount > 0) {
        SkyletApp::FillOperatorMessage(dictionary, title, message, buttons, buttonCount, links, linkCount, cookie);
        delegate_->tamselApplicationLayerShowBms(*this, dictionary);
    }
}

bool TamselApplicationLayer::onCredentials(char* userName, char* password) {
    if (userName == nullptr || password == nullptr) return false;
    std::optional<QString> const user = settings_.copyUsername();
    std::optional<QString> const secret = settings_.copyPassword();
    // Missing and empty are treated alike, and both values must be there: a user name without a
    // password returns false and leaves the engine's buffers untouched.
    if (!user || !secret || user->isEmpty() || secret->isEmpty()) return false;
    QByteArray const userUtf8 = user->toUtf8();
    QByteArray const secretUtf8 = secret->toUtf8();
    // The engine's buffers hold 255 bytes and the NUL; a cut credential would only be refused
    // by the portal, so a longer one is not handed over at all.
    if (size_t(userUtf8.size()) >= kCredentialBufferSize || size_t(secretUtf8.size()) >= kCredentialBufferSize) {
        SKYLET_LOG(QStringLiteral("Credentials: the stored user name or password is longer than %1 bytes")
                       .arg(kCredentialBufferSize - 1));
        return false;
    }
    // The extra byte is the NUL that QByteArray keeps behind its data. A name of 255 bytes thus
    // takes 256 and just fits, while one of 256 bytes was turned away above.
    std::memcpy(userName, userUtf8.constData(), size_t(userUtf8.size()) + 1);
    std::memcpy(password, secretUtf8.constData(), size_t(secretUtf8.size()) + 1);
    return true;
}

void TamselApplicationLayer::onPostAuth(char const* text, char const* secondText, char const* url, int displayTime) {
    if (delegate_ == nullptr) return;
    // One call shows at most one thing: the address wins over the second text, and the second text
    // over the first. When the three are empty, the delegate is not called.
    if (!Empty(url)) {
        delegate_->tamselApplicationLayerPostBmsUrl(*this, QUrl(Text(url)));
    } else if (!Empty(secondText)) {
        delegate_->tamselApplicationLayerPostBmsText(*this, Text(secondText), double(displayTime));
    } else if (!Empty(text)) {
        delegate_->tamselApplicationLayerPostBmsText(*this, Text(text), double(displayTime));
    }
}

void TamselApplicationLayer::onPostAuthUrl(char const* url) {
    // A null address reaches the delegate as an empty QUrl and is not dropped, unlike an empty one
    // in onPostAuth().
    if (delegate_ != nullptr) delegate_->tamselApplicationLayerPostAuthUrl(*this, QUrl(Text(url)));
}

void TamselApplicationLayer::onAutoConnectStart() {
    SKYLET_LOG(QStringLiteral("talAutoConnectStartCallback"));
    if (delegate_ != nullptr) delegate_->tamselApplicationLayerAutoConnectStart(*this);
}

void TamselApplicationLayer::onAutoConnectCompleted(int code) {
    if (delegate_ == nullptr) return;
    // The delegate learns just success or failure here; the engine's code is not passed on.
    if (code == TalErrorSuccess) {
        delegate_->tamselApplicationLayerAutoConnectSuccess(*this);
    } else {
        delegate_->tamselApplicationLayerAutoConnectFailure(*this);
    }
}

void TamselApplicationLayer::onCaptcha(char const* image, char const* imageRefresh, char const* audio,
                                       char const* audioRefresh, char const* text, char const* textRefresh,
                                       int cookie) {
    SKYLET_LOG(QStringLiteral("Captcha image: %1").arg(Text(image)));
    SKYLET_LOG(QStringLiteral("Captcha image refresh: %1").arg(Text(imageRefresh)));
    // Stored before the delegate is told, because the answer may come back at once through
    // captchaResponse(), which reads this cookie.
    captchaCookie_ = cookie;
    if (delegate_ == nullptr) return;
    delegate_->tamselApplicationLayerCaptcha(*this, QUrl(Text(image)), QUrl(Text(imageRefresh)), QUrl(Text(audio)),
                                             QUrl(Text(audioRefresh)), QUrl(Text(text)), QUrl(Text(textRefresh)));
}

void TamselApplicationLayer::onConnectTamselCompleted(int code) {
    SKYLET_LOG(QStringLiteral("connectTamselCompletedCallback: %1").arg(code));
    if (delegate_ == nullptr || EndsWithoutResultToShow(code)) return;
    if (code == TalErrorSuccess) {
        delegate_->tamselApplicationLayerConnectTamselSuccess(*this);
    } else if (code == TalErrorProbeNegative) {
        delegate_->tamselApplicationLayerConnectTamselProbeFailure(*this);
    } else {
        delegate_->tamselApplicationLayerConnectTamselFailure(*this, code);
    }
}

void TamselApplicationLayer::onConnectFreeCompleted(int code) {
    SKYLET_LOG(QStringLiteral("connectFreeCompletedCallback: %1").arg(code));
    if (delegate_ == nullptr) return;
    if (code == TalErrorSuccess) {
        delegate_->tamselApplicationLayerConnectFreeSuccess(*this);
    } else if (code == TalErrorUserInputRequired) {
        delegate_->tamselApplicationLayerConnectFreeClickThroughUserInputRequired(*this);
    } else {
        if (code == TalErrorTimedOut) SKYLET_LOG(QStringLiteral("TalError: TalErrorTimedOut"));
        delegate_->tamselApplicationLayerConnectFreeFailure(*this, code);
    }
}

void TamselApplicationLayer::onLoginTamselCompleted(int code) {
    SKYLET_LOG(QStringLiteral("loginTamselCompletedCallback: %1").arg(code));
    if (delegate_ == nullptr || EndsWithoutResultToShow(code)) return;
    if (code == TalErrorSuccess) {
        delegate_->tamselApplicationLayerLoginTamselSuccess(*this);
    } else {
        delegate_->tamselApplicationLayerLoginTamselFailure(*this, code);
    }
}

// A log out that failed left the user logged in: reporting it as complete would hide the way to
// try again and tell the user nothing.
void TamselApplicationLayer::onDisconnectCompleted(int code) {
    SKYLET_LOG(QStringLiteral("disconnectCompletedCallback: %1").arg(code));
    if (delegate_ == nullptr) return;
    if (code == TalErrorSuccess) {
        delegate_->tamselApplicationLayerDisconnectComplete(*this);
    } else {
        // The code goes along because the text shown for a failed log out depends on it, as in
        // LogOutFailureText().
        delegate_->tamselApplicationLayerDisconnectFailure(*this, code);
    }
}

void TamselApplicationLayer::onServiceStatus(int code, TalServiceStatus const* entries, int count) {
    SKYLET_LOG(QStringLiteral("serviceStatusCallback: %1").arg(code));
    // A null array or a negative count gives an empty list. The delegate is called for a failed
    // request as well, with the code and whatever entries came, so a screen that waits for the
    // result gets one.
    if (entries == nullptr || count < 0) count = 0;
    QVariantList results;
    for (int i = 0; i < count; ++i) {
        results.append(QVariantMap{{QStringLiteral("type"), int(entries[i].type)},
                                   {QStringLiteral("state"), int(entries[i].state)}});
    }
    if (delegate_ != nullptr) {
        delegate_->tamselApplicationLayerServiceStatusCompleted(*this, code == TalErrorSuccess, code, results);
    }
}

}  // namespace TamselAppLayer
