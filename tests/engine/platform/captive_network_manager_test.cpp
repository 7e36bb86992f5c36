// Captive-network registration through a provider loaded at run time: the calls reach it, the SSID
// is declared before each association, and a missing provider makes every call a failing no-op.

#include "platform/captive_network_manager.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <malloc.h>

#include <cstdlib>
#include <cstring>

#include "platform/simulated_wifi_backend.h"
#include "platform/wifi_utils.h"

namespace {

using QV::CaptiveNetworkManager;

// Reaches the provider's own log (the same loaded copy the manager uses).
struct ProviderLog {
    ProviderLog() : handle(dlopen(FAKE_CAPTIVE_NETWORK_LIBRARY, RTLD_NOW)) {
        log = reinterpret_cast<char const* (*)()>(dlsym(handle, "fake_cn_log"));
        note = reinterpret_cast<void (*)(char const*)>(dlsym(handle, "fake_cn_note"));
        reset = reinterpret_cast<void (*)()>(dlsym(handle, "fake_cn_reset"));
        reset();
    }
    ~ProviderLog() { dlclose(handle); }
    std::string Text() const { return log(); }
    void* handle;
    char const* (*log)();
    void (*note)(char const*);
    void (*reset)();
};

TEST(CaptiveNetworkManagerTest, PassesCallsToTheProvider) {
    ProviderLog provider;
    CaptiveNetworkManager cn(FAKE_CAPTIVE_NETWORK_LIBRARY);
    ASSERT_TRUE(cn.IsLoaded());
    EXPECT_TRUE(cn.SetSupportedSSIDs({"Alpha", "Beta"}));
    EXPECT_TRUE(cn.SetSupportedSSIDs({}));  // an empty list is passed on unchanged
    EXPECT_TRUE(cn.MarkPortalOnline("wlan0"));
    EXPECT_FALSE(cn.MarkPortalOffline("eth9"));  // the provider's own answer
    EXPECT_EQ(cn.SupportedInterfaces(), (std::vector<std::string>{"wlan0", "wlan1"}));
    EXPECT_EQ(provider.Text(), "ssids:Alpha,Beta;ssids:;online;offline");
}

// A list longer than the manager keeps is cut, and every entry of it is freed all the same.
TEST(CaptiveNetworkManagerTest, ALongInterfaceListIsCutWithoutALeak) {
    ProviderLog provider;
    auto setCount = reinterpret_cast<void (*)(size_t)>(dlsym(provider.handle, "fake_cn_set_interface_count"));
    ASSERT_NE(setCount, nullptr);
    CaptiveNetworkManager cn(FAKE_CAPTIVE_NETWORK_LIBRARY);
    size_t const kept = CaptiveNetworkManager::kMaxInterfaces;
    setCount(kept + 1000);
    cn.SupportedInterfaces();  // the first call sets up what stays allocated for the process
    // Under the address sanitizer heap figures read 0 and its leak check takes over.
    size_t const before = mallinfo2().uordblks;
    {
        auto const names = cn.SupportedInterfaces();
        ASSERT_EQ(names.size(), kept);
        EXPECT_EQ(names.back(), "wlan" + std::to_string(kept - 1));
    }
    size_t const after = mallinfo2().uordblks;
    setCount(2);
    EXPECT_LE(after, before + 1000) << "the entries past the kept ones leaked";
}

TEST(CaptiveNetworkManagerTest, TheProvidersRefusalOfTheSsidsIsPassedOn) {
    ProviderLog provider;
    CaptiveNetworkManager cn(FAKE_CAPTIVE_NETWORK_LIBRARY);
    EXPECT_FALSE(cn.SetSupportedSSIDs({"Refused", "Other"}));
    EXPECT_TRUE(cn.SetSupportedSSIDs({"Other"}));
    EXPECT_EQ(provider.Text(), "ssids:Refused,Other;ssids:Other");
}

TEST(CaptiveNetworkManagerTest, WithoutTheProviderEveryCallFailsQuietly) {
    CaptiveNetworkManager cn("/nonexistent/libcaptivenetwork.so");
    EXPECT_FALSE(cn.IsLoaded());
    EXPECT_FALSE(cn.SetSupportedSSIDs({"Alpha"}));
    EXPECT_FALSE(cn.MarkPortalOnline("wlan0"));
    EXPECT_FALSE(cn.MarkPortalOffline("wlan0"));
    EXPECT_TRUE(cn.SupportedInterfaces().empty());
}

TEST(CaptiveNetworkManagerTest, UnloadForgetsTheResolvedSymbols) {
    ProviderLog provider;
    CaptiveNetworkManager cn(FAKE_CAPTIVE_NETWORK_LIBRARY);
    EXPECT_TRUE(cn.SetSupportedSSIDs({"A"}));
    cn.Unload();
    EXPECT_FALSE(cn.SetSupportedSSIDs({"B"}));  // no call through a stale pointer
    ASSERT_TRUE(cn.Load());
    EXPECT_TRUE(cn.SetSupportedSSIDs({"C"}));
    EXPECT_EQ(provider.Text(), "ssids:A;ssids:C");
}

// Logs association requests into the provider's log, so the order of the two calls shows.
class LoggingBackend final : public QV::WifiBackend {
public:
    LoggingBackend(std::unique_ptr<QV::WifiBackend> inner, ProviderLog& log) : inner_(std::move(inner)), log_(log) {}
    bool AcquireInterface() override { return inner_->AcquireInterface(); }
    bool HasInterface() override { return inner_->HasInterface(); }
    std::optional<bool> IsPowerOn() override { return inner_->IsPowerOn(); }
    int SetPower(bool on) override { return inner_->SetPower(on); }
    bool CurrentLink(QV::WifiLinkInfo& link) override { return inner_->CurrentLink(link); }
    int Scan(std::vector<QV::WifiScanEntry>& out) override { return inner_->Scan(out); }
    bool Associate(QV::WifiScanEntry const& target, char const* key) override {
        log_.note(("associate:" + target.ssid).c_str());
        return inner_->Associate(target, key);
    }
    void SetChangeHandler(ChangeHandler handler) override { inner_->SetChangeHandler(std::move(handler)); }

private:
    std::unique_ptr<QV::WifiBackend> inner_;
    ProviderLog& log_;
};

TEST(CaptiveNetworkManagerTest, WifiUtilsDeclaresTheSsidBeforeEachAssociation) {
    ProviderLog provider;
    setenv("TAMSEL_CAPTIVE_NETWORK_LIBRARY", FAKE_CAPTIVE_NETWORK_LIBRARY, 1);
    ASSERT_TRUE(CaptiveNetworkManager::Shared().IsLoaded());
    std::string error;
    auto sim = QV::SimulatedWifiBackend::FromText("ap ssid=Target bssid=02:00:00:00:00:01 security=open", error);
    QV::WifiUtils wifi(std::make_unique<LoggingBackend>(std::move(sim), provider));
    auto list = wifi.CopyWifiNetworks();
    ASSERT_TRUE(list && list->size() == 1);
    EXPECT_TRUE(wifi.Associate((*list)[0], nullptr));
    EXPECT_EQ(provider.Text(), "ssids:Target;associate:Target");
}

}  // namespace
