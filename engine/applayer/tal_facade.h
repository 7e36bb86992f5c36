#pragma once
// TamselApplicationLayer: an object facade over the exported Tal functions for C++ callers. It
// builds the init record from a dictionary, registers its own callbacks with itself as context
// and turns each callback into a call on its delegate; every other method forwards to one Tal
// function and answers what it answers. One process-wide instance (Shared()).
//
// Copies into the engine's buffers are bounded in bytes: credentials are handed over only when
// each is 1 to 254 bytes long (the engine's buffers hold 256 with the terminator).
//
// Threads: Shared() and every method are safe from any thread. Delegate calls arrive on the
// engine's threads (the callbacks thread, or the engine thread for credentials and captchas),
// never necessarily the caller's. The delegate pointer, the captcha cookie and the QoS progress
// function may be changed at any time; a delegate must stay alive while it is set.

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "applayer/tal_api.h"

namespace TamselAppLayer {

class TamselApplicationLayer;
struct QosProgressRelay;

// What the facade tells its delegate. Every operation does nothing unless overridden.
class TamselApplicationLayerDelegate {
public:
    virtual ~TamselApplicationLayerDelegate() = default;
    virtual void NetworkChanged(TamselApplicationLayer&, TalNetworkStatus, TalNetworkType, bool /*pop*/) {}
    virtual void ConnectProgress(TamselApplicationLayer&, TalNetworkType, int /*current*/, int /*total*/) {}
    // Fill in the user name and password (both start empty).
    virtual void GetCredentials(TamselApplicationLayer&, std::string& /*user*/, std::string& /*password*/,
                                bool /*required*/) {}
    virtual void PostAuthUrl(TamselApplicationLayer&, std::string const& /*url*/) {}
    virtual void AutoConnectStart(TamselApplicationLayer&) {}
    virtual void AutoConnectCompleted(TamselApplicationLayer&, TalErrors) {}
    // The six texts in the order image, image refresh, text, text refresh, audio, audio refresh.
    virtual void Captcha(TamselApplicationLayer&, std::string const (& /*urls*/)[6]) {}
    virtual void ConnectCompleted(TamselApplicationLayer&, TalErrors) {}
    virtual void ConnectFreeCompleted(TamselApplicationLayer&, TalErrors) {}
    virtual void DisconnectCompleted(TamselApplicationLayer&) {}
    virtual void UpdateCompleted(TalErrors) {}
    virtual void QosProgress(TamselApplicationLayer&, int /*code*/, int /*subCode*/) {}
};

class TamselApplicationLayer {
public:
    static TamselApplicationLayer& Shared();

    void SetDelegate(TamselApplicationLayerDelegate* delegate) { delegate_.store(delegate); }
    TamselApplicationLayerDelegate* Delegate() const { return delegate_.load(); }
    int CaptchaCookie() const { return captchaCookie_.load(); }
    void SetCaptchaCookie(int cookie) { captchaCookie_.store(cookie); }
    void SetQosProgressBlock(std::function<void(int, int)> block);

    // Keys "DataPath", "ClientSwVersion", "DeviceName", "AppName", "Language", "Locale"; a
    // missing one is empty. Enables free networks and tracing, then TalInitialize.
    TalErrors StartInit(std::map<std::string, std::string> const& settings);
    TalErrors Uninitialize();

    // Support information (empty when TalGetSupportInfo fails).
    std::string Ssid();
    std::string IpAddress();
    std::string GatewayIpAddress();
    std::string ClientMacAddress();
    std::string ApMacAddress();
    std::string ConfigVersion();
    std::string EngineVersion();
    std::string SccCode();
    std::string RegistrationNumber();
    std::string Brand();
    std::string GroupId();
    std::string UserAgent();
    std::string LastLoginError();
    static std::string LastLoginErrorText(int code);

    bool IsAssociatedToTamselHotspot();
    TalErrors GetNetworkStatus(TalNetworkStatus& status);
    TalErrors GetNetworkStatusString(std::string& text);
    static char const* NetworkStatusText(int status);
    TalErrors StartConnectTamsel();
    TalErrors StartConnectFree();
    TalErrors CancelConnect();
    TalErrors StartDisconnect();
    TalErrors StartUpdate(TamselApplicationLayerDelegate* target);
    TalErrors RestoreDefaults();
    TalErrors CancelUpdate();
    TalErrors SetRadioPowerOn(bool on);
    bool IsRadioPowerOn();
    std::optional<std::string> AppSettingForKey(std::string const& key);
    void SetAutoConnect(bool on);
    bool IsAutoConnectOn();
    TalErrors EnableFeature(int feature, bool on);
    bool IsFeatureEnabled(int feature);
    void CaptchaResponse(std::string const& answer, int type);
    int RunQosTest();
    int RunQosTest(std::string const& ssid, std::string const& bssid, int rssi,
                   std::function<void(int, int)> progress = nullptr);
    int GetQosParameters(std::string const& ssid, std::string const& bssid, int& interval, int& lockCount);

    // The credentials callback's copy: true when both texts fit (1 to 254 bytes) and were
    // copied with their terminators into the 256-byte buffers.
    static bool CopyCredentials(std::string const& user, std::string const& password, char* userBuffer,
                                char* passwordBuffer);

private:
    friend struct QosProgressRelay;
    TamselApplicationLayer() = default;
    // One text field of the support information, read up to its size.
    template <size_t N>
    std::string Field(char (TalSupportInfo::*field)[N]);

    std::atomic<TamselApplicationLayerDelegate*> delegate_{nullptr};
    std::atomic<int> captchaCookie_{0};
    std::mutex mu_;
    std::function<void(int, int)> qosProgress_;  // guarded by mu_
    std::string initTexts_[6];                   // guarded by mu_; the engine copies them
};

}  // namespace TamselAppLayer
