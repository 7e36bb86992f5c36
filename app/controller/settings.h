#pragma once
// The application's one store of user settings and credentials.
//
// Settings live in a QSettings file in the native format ("$XDG_CONFIG_HOME/Tamsel/
// Tamsel Skylet.conf" for the shared instance); every write is followed by sync() and a check
// of status(). Credentials go to a CredentialStore (the desktop's secret service for the shared
// instance), never to the settings file. Window rectangles are kept as the text
// "x y width height" with six decimals and "." whatever the locale.
//
// Threads: safe from any thread; `mu_` guards the QSettings object for each read and write.

#include <QRectF>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "controller/credential_store.h"

namespace SkyletApp {

class Settings {
public:
    // A store over the settings file `filePath` (made on the first write) and `credentials`,
    // which must outlive it.
    Settings(QString const& filePath, CredentialStore& credentials);
    Settings(Settings const&) = delete;
    Settings& operator=(Settings const&) = delete;

    // The process-wide instance: the native settings file of "Tamsel"/"Tamsel Skylet" and the
    // secret service. Made on first use (thread-safe).
    static Settings& shared();

    // The settings file's path.
    QString fileName() const;

    // ---- Named settings (absent: the default, not written) ----
    bool isAutoOpenEnabled();
    void setAutoOpenEnabled(bool on);
    bool isFreeAuthEnabled();
    void setFreeAuthEnabled(bool on);
    bool isNotificationEnabled();
    void setNotificationEnabled(bool on);
    bool isSoundEnabled();
    void setSoundEnabled(bool on);
    bool isScanNotifyEnabled();
    void setScanNotifyEnabled(bool on);
    bool isEulaAccepted();
    void setEulaAccepted();
    bool isDebugEnabled();
    void setDebugEnabled(bool on);
    // Called with the new value after every write of "debugMode", on the writing thread and
    // outside the settings' lock; an empty function removes it. Setting or removing it waits for
    // a call in progress, so after removal no call runs.
    void setDebugModeObserver(std::function<void(bool)> observer);
    bool isCaptchaAnswered();
    void setCaptchaAnswered(bool on);
    bool isActivated();
    void setActivated(bool on);
    void setAutoTamselEnabled(bool on);
    QVariant previousBundleVersion();
    void setPreviousBundleVersion(QVariant const& version);
    // Latitude and longitude; the defaults are written when either is absent.
    std::pair<double, double> getMapCenter();
    void setMapCenter(double latitude, double longitude);
    // 7, written, when absent.
    int getMapZoom();
    void setMapZoom(int zoom);

    // The "install" setting exists, or one of `arguments` is "-install".
    bool isInstallFlagSet(QStringList const& arguments);

    // ---- Any key ----
    QString stringForKey(QString const& key);
    QString stringForKey(QString const& key, QString const& fallback);  // absent: stores `fallback`
    void setString(QString const& value, QString const& key);
    int intForKey(QString const& key);
    int intForKey(QString const& key, int fallback);  // absent: stores `fallback`
    void setInt(int value, QString const& key);
    bool boolForKey(QString const& key);  // absent: false
    bool boolForKey(QString const& key, bool fallback);  // absent: stores `fallback`
    void setBool(bool value, QString const& key);
    QVariantList arrayForKey(QString const& key);
    void setArray(QVariantList const& value, QString const& key);
    QVariantMap dictionaryForKey(QString const& key);
    void setDictionary(QVariantMap const& value, QString const& key);
    void setObject(QVariant const& value, QString const& key);
    bool hasKey(QString const& key);
    // Absent or malformed (not four numbers): the zero rectangle.
    QRectF rectForKey(QString const& key);
    void setRect(QRectF const& rect, QString const& key);

    // The last write's outcome: false when QSettings could not write its file.
    bool lastWriteOk();

    // ---- Credentials ----
    std::optional<QString> copyUsername();
    std::optional<QString> copyPassword();
    // False when the store refused; the previous value stays.
    bool setUsername(QString const& name);
    bool setPassword(QString const& password);
    std::optional<QString> copyKeychainValue(QString const& account);
    bool setKeychainValue(QString const& value, QString const& account);
    bool deleteKeychainKey(QString const& account);
    // Nothing is cached: every read goes to the store. Kept for callers that clear after use.
    void flushCredentials() {}

    // ---- Folders ----
    // "$XDG_DATA_HOME/Tamsel/Tamsel Skylet" (no trailing "/").
    static QString getDataDir();
    // getDataDir() + "/web_cache".
    static QString getWebCacheDir();

private:
    QVariant valueLocked(QString const& key);            // mu_ held
    void writeLocked(QString const& key, QVariant const& value);  // mu_ held
    bool boolOr(QString const& key, bool fallback);

    std::mutex mu_;
    std::unique_ptr<QSettings> settings_;  // guarded by mu_
    bool lastWriteOk_ = true;               // guarded by mu_
    CredentialStore& credentials_;
    std::mutex observerMu_;                         // held for each observer call
    std::function<void(bool)> debugModeObserver_;   // guarded by observerMu_
};

// The rectangle text ("%f %f %f %f" in the C locale) and its reader (malformed: zero).
QString RectToText(QRectF const& rect);
QRectF RectFromText(QString const& text);

}  // namespace SkyletApp
