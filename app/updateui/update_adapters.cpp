/*
 * Lets the updater, written with standard C++ types, use the application's Qt-based bridge and
 * settings. Each call converts its arguments, forwards them and converts the answer back, keeping
 * no state of its own. A missing value becomes an empty string, an empty optional or an invalid
 * date, depending on what the caller tests for.
 */
#include "update_adapters.h"

#include <QDateTime>

#include "controller/app_log.h"
#include "controller/credential_store.h"

namespace SkyletApp {
namespace {

QString Q(const std::string& s) { return QString::fromStdString(s); }

// An absent time gives an invalid QDateTime, while 0 is a real time, the start of 1970 in UTC.
QDateTime Date(const std::optional<int64_t>& seconds) {
    return seconds ? QDateTime::fromSecsSinceEpoch(*seconds, Qt::UTC) : QDateTime();
}

}  // namespace

std::string BridgeUpdateServices::AppSetting(const std::string& key) {
    // A missing setting and an empty one look the same to the caller; the page cache falls back to
    // its built-in address for both.
    auto const value = bridge_.appSettingForKey(Q(key));
    return value ? value->toStdString() : std::string();
}

std::string BridgeUpdateServices::UserAgent() { return bridge_.supportInfo().userAgent.toStdString(); }

void BridgeUpdateServices::ReportUpdate(const UpdateReport& report) {
    bridge_.reportUpdate(Q(report.kind), Q(report.url), Q(report.result), Q(report.detail), Date(report.start),
                         Date(report.next));
}

void BridgeUpdateServices::Log(const std::string& line) { AppLog(Q(line), "software_updater.cpp", 0); }

UpdateIdentity BridgeUpdateServices::Identity() {
    SupportInfo const info = bridge_.supportInfo();
    return {info.brand.toStdString(), info.registrationNumber.toStdString(), info.sccCode.toStdString()};
}

// Times are kept as decimal text, as SetTime writes them. Text that does not parse as a whole
// number counts as no time, so the page cache treats that page as due.
std::optional<int64_t> SettingsUpdateStore::Time(const std::string& key) {
    if (!settings_.hasKey(Q(key))) return std::nullopt;
    bool ok = false;
    qint64 const value = settings_.stringForKey(Q(key)).toLongLong(&ok);
    if (!ok) return std::nullopt;
    return value;
}

void SettingsUpdateStore::SetTime(const std::string& key, int64_t seconds) {
    settings_.setString(QString::number(seconds), Q(key));
}

bool SettingsUpdateStore::Flag(const std::string& key, bool fallback) { return settings_.boolForKey(Q(key), fallback); }

std::optional<std::string> SettingsUpdateStore::Copy(const std::string& account) {
    auto const value = settings_.copyKeychainValue(Q(account));
    // Keeps a missing entry apart from one that holds an empty string.
    if (!value) return std::nullopt;
    return value->toStdString();
}

bool SettingsUpdateStore::Store(const std::string& account, const std::string& value) {
    // The settings call takes the value first and the account second, the reverse of this method;
    // both are strings, so the compiler would not notice a swap.
    return settings_.setKeychainValue(Q(value), Q(account));
}

}  // namespace SkyletApp
