/*
 * Request overrides turn their arguments into one line and hand it to Add; a test reads the lines
 * back with Calls. Queries such as isWifiON copy an answer field out through Get and leave no
 * line. One non-recursive mutex guards both the lines and the answers, so no override calls Add or
 * Get while it holds the lock.
 */
#pragma once
// An engine bridge that records every request as one line ("startConnectTamsel",
// "bmsContinueWithCookie 7 <url> <postData>", ...) and answers the queries from fields the test
// sets. For tests of the screens, the delegate and the updater without an engine.
// Threads: safe from any thread.

#include <QStringList>

#include <mutex>

#include "controller/engine_bridge.h"

namespace SkyletAppTest {

class RecordingBridge : public SkyletApp::EngineBridge {
public:
    void startConnectTamsel() override { Add(QStringLiteral("startConnectTamsel")); }
    void startConnectFree() override { Add(QStringLiteral("startConnectFree")); }
    void startLoginTamselWithBmsCookie(int cookie) override {
        Add(QStringLiteral("startLoginTamselWithBmsCookie %1").arg(cookie));
    }
    void bmsContinueWithCookie(int cookie, QString const& url, QString const& postData) override {
        // One arg call with three values fills the places in a single pass. In chained calls, an
        // escape such as %3A inside url would be read as the place %3 and replaced by postData.
        Add(QStringLiteral("bmsContinueWithCookie %1 %2 %3").arg(QString::number(cookie), url, postData));
    }
    void captchaResponse(QString const& answer, int kind) override {
        Add(QStringLiteral("captchaResponse %1 %2").arg(answer, QString::number(kind)));
    }
    void cancelConnect() override { Add(QStringLiteral("cancelConnect")); }
    void startDisconnect() override { Add(QStringLiteral("startDisconnect")); }
    void startUpdateWithDelegate(SkyletApp::EngineBridgeUpdateDelegate* delegate) override {
        {
            // The block ends before Add, which locks the same mutex. The pointer is stored first,
            // so a test that sees the line also finds the delegate set.
            std::lock_guard<std::mutex> lock(mu_);
            updateDelegate = delegate;
        }
        Add(QStringLiteral("startUpdateWithDelegate"));
    }
    void cancelUpdate() override { Add(QStringLiteral("cancelUpdate")); }
    bool resetDirectory() override {
        // Recorded whatever the answer, so a reset that reports failure shows up in Calls too.
        Add(QStringLiteral("resetDirectory"));
        return Get(resetSucceeds);
    }
    void startTurnOnWifi() override { Add(QStringLiteral("startTurnOnWifi")); }
    bool isWifiON() override { return Get(wifiOn); }
    int startServiceStatusRequest() override {
        Add(QStringLiteral("startServiceStatusRequest"));
        return 0;
    }
    void reportUiReason(QString const& reason, bool useScanList) override {
        Add(QStringLiteral("reportUiReason %1 %2").arg(reason, useScanList ? "1" : "0"));
    }
    void reportUpdate(QString const& kind, QString const& url, QString const& result, QString const& detail,
                      QDateTime const& start, QDateTime const& next) override {
        // Both times are written as whole seconds since the epoch; fractions of a second are lost.
        Add(QStringLiteral("reportUpdate %1 %2 %3 %4 %5 %6")
                .arg(kind, url, result, detail, QString::number(start.toSecsSinceEpoch()),
                     QString::number(next.toSecsSinceEpoch())));
    }
    void setAutoConnect(bool enabled) override { Add(QStringLiteral("setAutoConnect %1").arg(enabled ? 1 : 0)); }
    std::optional<QString> appSettingForKey(QString const& key) override {
        std::lock_guard<std::mutex> lock(mu_);
        auto it = serverSettings.find(key);
        // A missing key gives nullopt, while a key set to an empty string gives that empty string.
        if (it == serverSettings.end()) return std::nullopt;
        return *it;
    }
    bool isFreeDisabled() override { return Get(freeDisabled); }
    SkyletApp::NetworkStatus getNetworkStatus() override { return Get(status); }
    SkyletApp::SupportInfo supportInfo() override { return Get(support); }
    bool logoutAddressKnown() override { return Get(logoutAddress); }
    QString offeredNetworkName() override { return Get(offered); }
    QStringList allNetworkSSIDs() override { return Get(ssids); }
    void registerCaptiveNetworks() override { Add(QStringLiteral("registerCaptiveNetworks")); }

    QStringList Calls() {
        std::lock_guard<std::mutex> lock(mu_);
        return calls_;
    }
    void ClearCalls() {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.clear();
    }

    // Answers, set by the test (under Set) before or while the code under test runs.
    template <typename F>
    void Set(F&& change) {
        // The change runs with mu_ held, so it must touch the fields directly: calling a method
        // that locks, such as Calls or isWifiON, would lock mu_ twice on one thread.
        std::lock_guard<std::mutex> lock(mu_);
        change(*this);
    }
    bool wifiOn = true;
    bool resetSucceeds = true;
    bool freeDisabled = false;
    SkyletApp::NetworkStatus status = SkyletApp::NetworkStatus::Unknown;
    SkyletApp::SupportInfo support;
    bool logoutAddress = true;  // logoutAddressKnown()
    QString offered;  // offeredNetworkName()
    QStringList ssids;
    QMap<QString, QString> serverSettings;
    // Holds the delegate of the latest startUpdateWithDelegate; cancelUpdate leaves it in place.
    // Not owned.
    SkyletApp::EngineBridgeUpdateDelegate* updateDelegate = nullptr;

private:
    void Add(QString const& line) {
        std::lock_guard<std::mutex> lock(mu_);
        calls_.append(line);
    }
    // Takes the field by reference so that the copy is made under the lock; a by-value parameter
    // would read the field before it.
    template <typename T>
    T Get(T const& field) {
        std::lock_guard<std::mutex> lock(mu_);
        return field;
    }

    std::mutex mu_;
    QStringList calls_;  // guarded by mu_; the answer fields above too
};

}  // namespace SkyletAppTest
