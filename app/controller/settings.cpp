/*
 * Stores the application's preferences in a QSettings file and passes credentials on to a separate
 * store, so they never enter that file. The typed setters end in setObject, which writes under mu_
 * and then tells the observer when the debug mode key was set. The getters read under the same
 * mutex; those that take a fallback also write it to the file when the key is missing. Methods
 * ending in "Locked" expect the caller to hold mu_ already.
 */
#include "controller/settings.h"

#include <QLocale>
#include <QStandardPaths>

#include <cmath>

#include "controller/app_log.h"
#include "controller/secret_credential_store.h"

namespace SkyletApp {

namespace {

constexpr double kDefaultMapLatitude = 34.03503941358318;
constexpr double kDefaultMapLongitude = -118.2637238502502;
constexpr int kDefaultMapZoom = 7;
constexpr char kDebugModeKey[] = "debugMode";

}  // namespace

QString RectToText(QRectF const& rect) {
    // QString::number formats in the C locale: "." whatever the user's locale.
    return QStringLiteral("%1 %2 %3 %4")
        .arg(QString::number(rect.x(), 'f', 6), QString::number(rect.y(), 'f', 6),
             QString::number(rect.width(), 'f', 6), QString::number(rect.height(), 'f', 6));
}

// Gives a null rectangle unless the text holds exactly four finite numbers: "10 20 300" and "10 20
// x 200" both fail. Repeated spaces do no harm, as empty parts are skipped.
QRectF RectFromText(QString const& text) {
    QStringList const parts = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    if (parts.size() != 4) return {};
    double v[4];
    QLocale const c = QLocale::c();
    for (int i = 0; i < 4; ++i) {
        bool ok = false;
        v[i] = c.toDouble(parts[i], &ok);
        if (!ok || !std::isfinite(v[i])) return {};
    }
    return QRectF(v[0], v[1], v[2], v[3]);
}

Settings::Settings(QString const& filePath, CredentialStore& credentials)
    : settings_(std::make_unique<QSettings>(filePath, QSettings::NativeFormat)), credentials_(credentials) {}

Settings& Settings::shared() {
    // Both objects are created once, on first use, and never deleted, so code that runs late in
    // the shutdown can still use them. The store comes first because the Settings constructor
    // needs it.
    static SecretCredentialStore* store = new SecretCredentialStore();
    static Settings* instance = [] {
        // The probe only works out where Qt keeps the user's file for this organisation and
        // application. The instance then opens that path through the same constructor that takes
        // an explicit file.
        QSettings probe(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("Tamsel"),
                        QStringLiteral("Tamsel Skylet"));
        return new Settings(probe.fileName(), *store);
    }();
    return *instance;
}

QString Settings::fileName() const { return settings_->fileName(); }

// The mutex is not taken here: it is a plain std::mutex, and callers that read and then write hold
// it across both steps. Locking it again would deadlock.
QVariant Settings::valueLocked(QString const& key) { return settings_->value(key); }

void Settings::writeLocked(QString const& key, QVariant const& value) {
    settings_->setValue(key, value);
    // setValue alone changes only the copy in memory; sync() writes it to the file, so that
    // status() can show an unwritable file now rather than later.
    settings_->sync();
    lastWriteOk_ = settings_->status() == QSettings::NoError;
    if (!lastWriteOk_) {
        SKYLET_LOG(QStringLiteral("Settings: cannot write %1 (status %2)")
                       .arg(settings_->fileName(), QString::number(int(settings_->status()))));
    }
}

bool Settings::lastWriteOk() {
    std::lock_guard<std::mutex> lock(mu_);
    return lastWriteOk_;
}

// Returns the fallback without storing it, so a later change of a default reaches users who never
// set the key. isValid() separates a missing key from a stored false.
bool Settings::boolOr(QString const& key, bool fallback) {
    std::lock_guard<std::mutex> lock(mu_);
    QVariant const v = valueLocked(key);
    return v.isValid() ? v.toBool() : fallback;
}

bool Settings::isAutoOpenEnabled() { return boolOr(QStringLiteral("autoOpen"), false); }
void Settings::setAutoOpenEnabled(bool on) { setBool(on, QStringLiteral("autoOpen")); }
bool Settings::isFreeAuthEnabled() { return boolOr(QStringLiteral("freeAuth"), false); }
void Settings::setFreeAuthEnabled(bool on) { setBool(on, QStringLiteral("freeAuth")); }
// Notifications, sounds and scan notices are on until switched off; the other switches read
// through boolOr here start as off.
bool Settings::isNotificationEnabled() { return boolOr(QStringLiteral("notificationsEnabled"), true); }
void Settings::setNotificationEnabled(bool on) { setBool(on, QStringLiteral("notificationsEnabled")); }
bool Settings::isSoundEnabled() { return boolOr(QStringLiteral("playSounds"), true); }
void Settings::setSoundEnabled(bool on) { setBool(on, QStringLiteral("playSounds")); }
bool Settings::isScanNotifyEnabled() { return boolOr(QStringLiteral("scanNotifyEnabled"), true); }
void Settings::setScanNotifyEnabled(bool on) { setBool(on, QStringLiteral("scanNotifyEnabled")); }
bool Settings::isEulaAccepted() { return boolOr(QStringLiteral("eulaAccepted"), false); }
// Acceptance can only be given through this method, not withdrawn.
void Settings::setEulaAccepted() { setBool(true, QStringLiteral("eulaAccepted")); }
bool Settings::isDebugEnabled() { return boolOr(QString::fromLatin1(kDebugModeKey), false); }
// Goes through setBool to setObject, which is what makes the debug mode observer hear of the
// change.
void Settings::setDebugEnabled(bool on) { setBool(on, QString::fromLatin1(kDebugModeKey)); }
bool Settings::isCaptchaAnswered() { return boolOr(QStringLiteral("captchaAnswered"), false); }
void Settings::setCaptchaAnswered(bool on) { setBool(on, QStringLiteral("captchaAnswered")); }
bool Settings::isActivated() { return boolOr(QStringLiteral("activated"), false); }
void Settings::setActivated(bool on) { setBool(on, QStringLiteral("activated")); }
void Settings::setAutoTamselEnabled(bool on) { setBool(on, QStringLiteral("autoTamsel")); }

QVariant Settings::previousBundleVersion() {
    std::lock_guard<std::mutex> lock(mu_);
    return valueLocked(QStringLiteral("PreviousBundleVersion"));
}

void Settings::setPreviousBundleVersion(QVariant const& version) {
    setObject(version, QStringLiteral("PreviousBundleVersion"));
}

std::pair<double, double> Settings::getMapCenter() {
    std::lock_guard<std::mutex> lock(mu_);
    QVariant lat = valueLocked(QStringLiteral("mapCenterLat"));
    QVariant lon = valueLocked(QStringLiteral("mapCenterLon"));
    // The two halves count only as a pair. If just a latitude of 50 is stored, both are replaced
    // by the defaults, which avoids a point made of one stored and one default coordinate. The
    // defaults are written back, so the next call finds them.
    if (!lat.isValid() || !lon.isValid()) {
        lat = kDefaultMapLatitude;
        lon = kDefaultMapLongitude;
        writeLocked(QStringLiteral("mapCenterLat"), lat);
        writeLocked(QStringLiteral("mapCenterLon"), lon);
    }
    return {lat.toDouble(), lon.toDouble()};
}

void Settings::setMapCenter(double latitude, double longitude) {
    // One lock spans both writes, so getMapCenter cannot return a new latitude with an old
    // longitude.
    std::lock_guard<std::mutex> lock(mu_);
    writeLocked(QStringLiteral("mapCenterLat"), latitude);
    writeLocked(QStringLiteral("mapCenterLon"), longitude);
}

// The first call stores the default zoom of 7 when none is saved.
int Settings::getMapZoom() { return intForKey(QStringLiteral("mapZoom"), kDefaultMapZoom); }
void Settings::setMapZoom(int zoom) { setInt(zoom, QStringLiteral("mapZoom")); }

bool Settings::isInstallFlagSet(QStringList const& arguments) {
    // Only the presence of the key counts: an "install" entry holding false still sets the flag.
    if (hasKey(QStringLiteral("install"))) return true;
    return arguments.contains(QStringLiteral("-install"));
}

QString Settings::stringForKey(QString const& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return valueLocked(key).toString();
}

// A missing key is filled with the fallback, so the first caller decides the value. After a call
// with "a" on an absent key, a call with "b" returns "a". Reading and writing under one lock keeps
// two threads from both finding the key absent.
QString Settings::stringForKey(QString const& key, QString const& fallback) {
    std::lock_guard<std::mutex> lock(mu_);
    QVariant const v = valueLocked(key);
    if (v.isValid()) return v.toString();
    writeLocked(key, fallback);
    return fallback;
}

void Settings::setString(QString const& value, QString const& key) { setObject(value, key); }

// A missing key, or a value that is not a number, reads as 0 and nothing is written.
int Settings::intForKey(QString const& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return valueLocked(key).toInt();
}

int Settings::intForKey(QString const& key, int fallback) {
    std::lock_guard<std::mutex> lock(mu_);
    QVariant const v = valueLocked(key);
    if (v.isValid()) return v.toInt();
    writeLocked(key, fallback);
    return fallback;
}

void Settings::setInt(int value, QString const& key) { setObject(value, key); }

// Unlike the overload below, this one leaves the file untouched when the key is missing.
bool Settings::boolForKey(QString const& key) { return boolOr(key, false); }

bool Settings::boolForKey(QString const& key, bool fallback) {
    std::lock_guard<std::mutex> lock(mu_);
    QVariant const v = valueLocked(key);
    if (v.isValid()) return v.toBool();
    writeLocked(key, fallback);
    return fallback;
}

void Settings::setBool(bool value, QString const& key) { setObject(value, key); }

QVariantList Settings::arrayForKey(QString const& key) {
    std::lock_guard<std::mutex> lock(mu_);
    // A missing key gives an empty list, so callers cannot tell it from a stored empty one without
    // hasKey.
    return valueLocked(key).toList();
}

void Settings::setArray(QVariantList const& value, QString const& key) { setObject(value, key); }

QVariantMap Settings::dictionaryForKey(QString const& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return valueLocked(key).toMap();
}

void Settings::setDictionary(QVariantMap const& value, QString const& key) { setObject(value, key); }

// mu_ is released before the observer runs, so the observer may read settings. observerMu_ stays
// held during the callback, so the observer must neither replace itself nor set the debug mode key
// again: either would lock that mutex twice. It is called on the thread that made the change, also
// when the value is the same as before.
void Settings::setObject(QVariant const& value, QString const& key) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        writeLocked(key, value);
    }
    if (key == QLatin1String(kDebugModeKey)) {
        std::lock_guard<std::mutex> lock(observerMu_);
        if (debugModeObserver_) debugModeObserver_(value.toBool());
    }
}

// Replaces the earlier observer, and an empty function turns the notice off. The current value is
// not reported on registration, so a caller that needs it has to read isDebugEnabled.
void Settings::setDebugModeObserver(std::function<void(bool)> observer) {
    std::lock_guard<std::mutex> lock(observerMu_);
    debugModeObserver_ = std::move(observer);
}

bool Settings::hasKey(QString const& key) {
    std::lock_guard<std::mutex> lock(mu_);
    return settings_->contains(key);
}

// A key that was never set reads as empty text, which RectFromText turns into a null rectangle.
QRectF Settings::rectForKey(QString const& key) { return RectFromText(stringForKey(key)); }

void Settings::setRect(QRectF const& rect, QString const& key) { setString(RectToText(rect), key); }

std::optional<QString> Settings::copyUsername() { return copyKeychainValue(QString::fromLatin1(kUsernameAccount)); }
std::optional<QString> Settings::copyPassword() { return copyKeychainValue(QString::fromLatin1(kPasswordAccount)); }

bool Settings::setUsername(QString const& name) { return setKeychainValue(name, QString::fromLatin1(kUsernameAccount)); }

bool Settings::setPassword(QString const& password) {
    return setKeychainValue(password, QString::fromLatin1(kPasswordAccount));
}

// Credential calls do not take mu_, so a slow credential store does not hold up threads that read
// ordinary settings.
std::optional<QString> Settings::copyKeychainValue(QString const& account) { return credentials_.Copy(account); }

bool Settings::setKeychainValue(QString const& value, QString const& account) {
    return credentials_.Store(account, value);
}

bool Settings::deleteKeychainKey(QString const& account) { return credentials_.Remove(account); }

// Only builds the path; the folder is not created here, so code that writes into it must make sure
// it exists.
QString Settings::getDataDir() {
    return QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) +
           QStringLiteral("/Tamsel/Tamsel Skylet");
}

QString Settings::getWebCacheDir() { return getDataDir() + QStringLiteral("/web_cache"); }

}  // namespace SkyletApp
