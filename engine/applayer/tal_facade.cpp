/*
 * Puts a C++ object in front of the C-style Tal functions. Requests go down with a static callback
 * and a context pointer; the callback later turns that pointer back into the facade and calls the
 * delegate, if one is set. StartInit registers the lasting callbacks (network changes, progress,
 * credentials, captcha, automatic connection), while connect, disconnect, update and QoS calls
 * each pass their own. The delegate pointer and captcha cookie are atomics; the init texts and the
 * QoS block share one mutex. The cookie links two calls: OnCaptcha stores it and CaptchaResponse
 * sends it back.
 */
#include "applayer/tal_facade.h"

#include <cstring>

#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kTalFacadeModule = "TAL";
constexpr size_t kCredentialBuffer = 256;

// The cast is unchecked, so a callback may use this only if it was registered with the facade
// itself as context. OnUpdateCompleted is registered with a delegate instead and must not.
TamselApplicationLayer& Facade(void* context) { return *static_cast<TamselApplicationLayer*>(context); }

void OnNetworkChange(TalNetworkStatus status, TalNetworkType type, bool pop, void* context) {
    TamselApplicationLayer& f = Facade(context);
    // The pointer is loaded once into d, so a SetDelegate(nullptr) on another thread cannot make
    // it null between the test and the call. A call already under way still uses the old delegate,
    // which must stay alive until it returns. The other callbacks follow the same pattern.
    if (auto* d = f.Delegate()) d->NetworkChanged(f, status, type, pop);
}

void OnConnectProgress(TalNetworkType type, int index, int count, void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->ConnectProgress(f, type, index, count);
}

bool OnGetCredentials(bool required, char* user, char* password, void* context) {
    TamselApplicationLayer& f = Facade(context);
    std::string u, p;
    // Without a delegate both texts stay empty, CopyCredentials refuses them, and the engine is
    // told false with its buffers untouched.
    if (auto* d = f.Delegate()) d->GetCredentials(f, u, p, required);
    return TamselApplicationLayer::CopyCredentials(u, p, user, password);
}

void OnPostAuthUrl(char const* url, void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->PostAuthUrl(f, url ? url : "");
}

void OnAutoConnectStart(void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->AutoConnectStart(f);
}

void OnAutoConnectCompleted(TalErrors result, void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->AutoConnectCompleted(f, result);
}

void OnCaptcha(char const* image, char const* imageRefresh, char const* audio, char const* audioRefresh,
               char const* text, char const* textRefresh, int cookie, void* context) {
    TamselApplicationLayer& f = Facade(context);
    // Stored before the delegate is told, so that the delegate can call CaptchaResponse from
    // inside Captcha and already send the new cookie.
    f.SetCaptchaCookie(cookie);
    auto s = [](char const* t) { return std::string(t ? t : ""); };
    // The parameters arrive with audio before text, but the delegate's array has text at 2 and 3
    // and audio at 4 and 5. Keep this reordering when touching either side. A null becomes an
    // empty text, since a std::string must not be built from null.
    std::string const urls[6] = {s(image), s(imageRefresh), s(text), s(textRefresh), s(audio), s(audioRefresh)};
    if (auto* d = f.Delegate()) d->Captcha(f, urls);
}

void OnConnectTamselCompleted(TalErrors result, void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->ConnectCompleted(f, result);
}

void OnConnectFreeCompleted(TalErrors result, void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->ConnectFreeCompleted(f, result);
}

// The result is dropped, so the delegate hears that the disconnect has ended but not whether it
// succeeded.
void OnDisconnectCompleted(TalErrors, void* context) {
    TamselApplicationLayer& f = Facade(context);
    if (auto* d = f.Delegate()) d->DisconnectCompleted(f);
}

void OnUpdateCompleted(TalErrors result, void* context) {
    // The context is the target given to StartUpdate, not the facade. A null target is allowed and
    // means that nobody is told; any other must live until the update completes.
    if (context) static_cast<TamselApplicationLayerDelegate*>(context)->UpdateCompleted(result);
}

}  // namespace

// The QoS progress goes to the block when one is set, else to the delegate.
struct QosProgressRelay {
    // This is a member of a struct, unlike the other callbacks, because the facade's header names
    // the struct as a friend; that gives it access to mu_ and qosProgress_.
    static void OnProgress(int code, int subCode, void* context) {
        TamselApplicationLayer& f = Facade(context);
        QV_TRACE_INFO(kTalFacadeModule, "qosProgressCallback: %d, %d", code, subCode);
        std::function<void(int, int)> block;
        {
            // The block is copied under the lock and called after it is released. It may therefore
            // call SetQosProgressBlock itself, which would deadlock if the mutex were still held,
            // and the copy stays valid if another thread replaces the block meanwhile.
            std::lock_guard<std::mutex> lock(f.mu_);
            block = f.qosProgress_;
        }
        if (block) {
            block(code, subCode);
        } else if (auto* d = f.Delegate()) {
            d->QosProgress(f, code, subCode);
        }
    }
};

TamselApplicationLayer& TamselApplicationLayer::Shared() {
    static TamselApplicationLayer* instance = new TamselApplicationLayer();  // thread-safe, never destroyed
    return *instance;
}

void TamselApplicationLayer::SetQosProgressBlock(std::function<void(int, int)> block) {
    std::lock_guard<std::mutex> lock(mu_);
    // An empty function clears the block, and progress goes to the delegate again.
    qosProgress_ = std::move(block);
}

bool TamselApplicationLayer::CopyCredentials(std::string const& user, std::string const& password, char* userBuffer,
                                             char* passwordBuffer) {
    // The limit is 256 - 2 = 254 bytes: a text of 254 takes 255 with its terminator, and one of
    // 255 is refused. Bytes count, not characters, so 130 two-byte UTF-8 characters (260 bytes) do
    // not fit.
    auto fits = [](std::string const& s) { return !s.empty() && s.size() <= kCredentialBuffer - 2; };
    // Both texts are checked before either is copied, so a refusal never leaves a user name
    // without its password in the buffers.
    if (!userBuffer || !passwordBuffer || !fits(user) || !fits(password)) return false;
    std::memcpy(userBuffer, user.c_str(), user.size() + 1);
    std::memcpy(passwordBuffer, password.c_str(), password.size() + 1);
    return true;
}

TalErrors TamselApplicationLayer::StartInit(std::map<std::string, std::string> const& settings) {
    auto value = [&](char const* key) {
        auto it = settings.find(key);
        return it == settings.end() ? std::string() : it->second;
    };
    TalInit init{};
    {
        std::lock_guard<std::mutex> lock(mu_);
        // The separator is always appended: "/data/tal" becomes "/data/tal/", and a missing key
        // gives "/".
        initTexts_[0] = value("DataPath") + "/";
        initTexts_[1] = value("ClientSwVersion");
        initTexts_[2] = value("DeviceName");
        initTexts_[3] = value("AppName");
        initTexts_[4] = value("Language");
        initTexts_[5] = value("Locale");
        // The record only borrows its texts. It points into the member strings, so the pointers
        // are taken after the last assignment, and the strings outlive this block.
        init = TalInit{initTexts_[0].c_str(), initTexts_[1].c_str(), initTexts_[2].c_str(),
                       initTexts_[3].c_str(), initTexts_[4].c_str(), initTexts_[5].c_str()};
    }
    TalEnableFeature(TalFeatureFreeNetworks, true);
    TalEnableFeature(TalFeatureTracing, true);
    // The three null arguments are the bms, postAuth and ask callbacks, for which the facade has
    // no handler. Passing this as context requires the facade to outlive the engine's use of it,
    // which holds because Shared() never destroys it.
    TalErrors const r = TalInitialize(&init, &OnNetworkChange, &OnConnectProgress, nullptr, &OnGetCredentials,
                                      nullptr, &OnPostAuthUrl, &OnAutoConnectStart, &OnAutoConnectCompleted,
                                      &OnCaptcha, nullptr, this);
    QV_TRACE_INFO(kTalFacadeModule, "tal init result: %d", static_cast<int>(r));
    return r;
}

TalErrors TamselApplicationLayer::Uninitialize() {
    TalErrors const r = TalUninitialize();
    QV_TRACE_INFO(kTalFacadeModule, "tal init result: %d", static_cast<int>(r));
    return r;
}

// N is deduced from the array member, so each field brings its own size. Each call fetches the
// whole record again, so two getters called in a row may describe different moments.
template <size_t N>
std::string TamselApplicationLayer::Field(char (TalSupportInfo::*field)[N]) {
    TalSupportInfo info{};
    if (TalGetSupportInfo(&info) != TalErrorSuccess) return std::string();
    char const* text = info.*field;
    // strnlen stops at N, so a field that fills its array without a terminator is still read
    // within bounds.
    return std::string(text, strnlen(text, N));
}

std::string TamselApplicationLayer::Ssid() { return Field(&TalSupportInfo::ssid); }
std::string TamselApplicationLayer::IpAddress() { return Field(&TalSupportInfo::ipAddress); }
std::string TamselApplicationLayer::GatewayIpAddress() { return Field(&TalSupportInfo::gatewayIpAddress); }
std::string TamselApplicationLayer::ClientMacAddress() { return Field(&TalSupportInfo::clientMacAddress); }
std::string TamselApplicationLayer::ApMacAddress() { return Field(&TalSupportInfo::apMacAddress); }
std::string TamselApplicationLayer::ConfigVersion() { return Field(&TalSupportInfo::configVersion); }
std::string TamselApplicationLayer::EngineVersion() { return Field(&TalSupportInfo::engineVersion); }
std::string TamselApplicationLayer::SccCode() { return Field(&TalSupportInfo::sccCode); }
std::string TamselApplicationLayer::RegistrationNumber() { return Field(&TalSupportInfo::registrationNumber); }
std::string TamselApplicationLayer::Brand() { return Field(&TalSupportInfo::brand); }
std::string TamselApplicationLayer::GroupId() { return Field(&TalSupportInfo::groupId); }
std::string TamselApplicationLayer::UserAgent() { return Field(&TalSupportInfo::userAgent); }

std::string TamselApplicationLayer::LastLoginErrorText(int code) {
    if (code == 100) return "Radius Reject (100)";
    if (code == 150) return "Success (150)";
    return "Unknown Error (" + std::to_string(code) + ")";
}

std::string TamselApplicationLayer::LastLoginError() {
    TalSupportInfo info{};
    if (TalGetSupportInfo(&info) != TalErrorSuccess) return std::string();
    return LastLoginErrorText(info.lastLoginError);
}

char const* TamselApplicationLayer::NetworkStatusText(int status) {
    switch (status) {
        case TalOnline: return "You are online";
        case TalTamselOnline: return "You are connected to a Tamsel Hotspot";
        case TalOffline:
        case TalTamselOffline: return "You are offline";
        case TalWifiOff: return "Wifi radio is off";
        default: return "Network status is unknown";
    }
}

bool TamselApplicationLayer::IsAssociatedToTamselHotspot() {
    TalNetworkStatus status = TalNetworkStatusUnknown;
    if (TalGetNetworkStatus(&status) != TalErrorSuccess) return false;
    // Both online states count, and a failed query above counts as not associated.
    return status == TalOnline || status == TalTamselOnline;
}

TalErrors TamselApplicationLayer::GetNetworkStatus(TalNetworkStatus& status) { return TalGetNetworkStatus(&status); }

TalErrors TamselApplicationLayer::GetNetworkStatusString(std::string& text) {
    TalNetworkStatus status = TalNetworkStatusUnknown;
    TalErrors const r = TalGetNetworkStatus(&status);
    // On failure the caller's text keeps its earlier content, so check the result before using it.
    if (r == TalErrorSuccess) text = NetworkStatusText(status);
    return r;
}

TalErrors TamselApplicationLayer::StartConnectTamsel() {
    // Network types are bits that can be combined: 1 | 2 asks for 3. The OR yields an int, hence
    // the cast back to the enum.
    return TalConnect(static_cast<TalNetworkType>(TalNetworkTamsel | TalNetworkTamselProbe), &OnConnectTamselCompleted,
                      this);
}

TalErrors TamselApplicationLayer::StartConnectFree() {
    // Here the bits are 4 | 8 = 12, and a separate callback lets the delegate tell this completion
    // from that of StartConnectTamsel.
    return TalConnect(static_cast<TalNetworkType>(TalNetworkFree | TalNetworkUnknown), &OnConnectFreeCompleted, this);
}

TalErrors TamselApplicationLayer::CancelConnect() { return TalCancelConnect(); }
TalErrors TamselApplicationLayer::StartDisconnect() { return TalDisconnect(&OnDisconnectCompleted, this); }
TalErrors TamselApplicationLayer::StartUpdate(TamselApplicationLayerDelegate* target) {
    return TalUpdate(&OnUpdateCompleted, target);
}
TalErrors TamselApplicationLayer::RestoreDefaults() { return TalRestoreDefaults(); }
TalErrors TamselApplicationLayer::CancelUpdate() { return TalCancelUpdate(); }
TalErrors TamselApplicationLayer::SetRadioPowerOn(bool on) { return TalSetRadioPowerOn(on); }

bool TamselApplicationLayer::IsRadioPowerOn() {
    // Starts as false, so a failed query that writes nothing reads as radio off.
    bool on = false;
    TalIsRadioPowerOn(&on);
    return on;
}

std::optional<std::string> TamselApplicationLayer::AppSettingForKey(std::string const& key) {
    char value[1024] = {};
    // The engine is offered 1023 of the 1024 bytes. The array starts zeroed, so the last byte
    // stays as terminator. A failure gives nullopt, which callers can tell from a setting that is
    // present but empty.
    int length = static_cast<int>(sizeof(value)) - 1;
    if (TalGetServerSetting(key.c_str(), value, &length) != TalErrorSuccess) return std::nullopt;
    return std::string(value, strnlen(value, sizeof(value) - 1));
}

void TamselApplicationLayer::SetAutoConnect(bool on) { TalEnableFeature(TalFeatureAutoConnect, on); }

bool TamselApplicationLayer::IsAutoConnectOn() { return IsFeatureEnabled(TalFeatureAutoConnect); }

TalErrors TamselApplicationLayer::EnableFeature(int feature, bool on) {
    return TalEnableFeature(static_cast<TalFeature>(feature), on);
}

bool TamselApplicationLayer::IsFeatureEnabled(int feature) {
    bool on = false;
    TalIsFeatureEnabled(static_cast<TalFeature>(feature), &on);
    return on;
}

void TamselApplicationLayer::CaptchaResponse(std::string const& answer, int type) {
    // The answer goes with the cookie of the latest captcha, or 0 if none has arrived. Completion
    // is reported through the delegate's ConnectCompleted, as for StartConnectTamsel.
    TalCaptchaResponse(CaptchaCookie(), static_cast<TalCaptchaTypes>(type), answer.c_str(), &OnConnectTamselCompleted,
                       this);
}

int TamselApplicationLayer::RunQosTest() { return TalTestQOS(this, &QosProgressRelay::OnProgress); }

int TamselApplicationLayer::RunQosTest(std::string const& ssid, std::string const& bssid, int rssi,
                                       std::function<void(int, int)> progress) {
    // The block stays set after the test, so a later run without one still reports to it rather
    // than to the delegate; an empty progress here does not clear it.
    if (progress) SetQosProgressBlock(std::move(progress));
    return TalTestQosEx(this, &QosProgressRelay::OnProgress, ssid.c_str(), bssid.c_str(), rssi);
}

int TamselApplicationLayer::GetQosParameters(std::string const& ssid, std::string const& bssid, int& interval,
                                             int& lockCount) {
    // TalQosParameters expects pointers to pointers, so these locals add the extra level and the
    // values land directly in interval and lockCount.
    int* first = &interval;
    int* second = &lockCount;
    return TalQosParameters(ssid.c_str(), bssid.c_str(), &first, &second);
}

}  // namespace TamselAppLayer
