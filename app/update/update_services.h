#pragma once
// What the update machinery (page cache, updater, installer) needs of the rest of the
// application, as small plain-C++ interfaces: the time, the engine bridge's few services and a
// store for dates and flags. The Qt application adapts its engine bridge and settings to
// these; tests pass fakes. Implementations must be safe from any thread: the updater and the
// page cache call them from their background threads.

#include <cstdint>
#include <optional>
#include <string>

namespace SkyletApp {

// The application's time source. Only the system one reads the real clock.
class TimeSource {
public:
    virtual ~TimeSource() = default;
    // Wall-clock seconds since 1970-01-01 UTC.
    virtual int64_t NowSeconds() = 0;
};

// The real clock.
TimeSource& SystemTimeSource();

// One update report for the engine's usage-event reporter.
struct UpdateReport {
    std::string kind;    // "SOFTWAREUPDATE" or "OFFLINE_PRICING"
    std::string url;
    std::string result;  // "SUCCESS", "FAILURE", "UPTODATE", "CANCEL"...
    std::string detail;
    std::optional<int64_t> start;  // seconds since 1970
    std::optional<int64_t> next;
};

// The engine bridge's services that the update machinery uses.
class UpdateBridge {
public:
    virtual ~UpdateBridge() = default;
    // The server-provided setting at `key` ("/client/pricing/url/"); empty when none.
    virtual std::string AppSetting(const std::string& key) = 0;
    // The engine's user agent.
    virtual std::string UserAgent() = 0;
    virtual void ReportUpdate(const UpdateReport& report) = 0;
    // One application log line (never holds a password).
    virtual void Log(const std::string& line) = 0;
};

// Dates the update machinery keeps between runs, in the user's settings.
class UpdateSettings {
public:
    virtual ~UpdateSettings() = default;
    // Seconds since 1970 stored under `key`, or nothing.
    virtual std::optional<int64_t> Time(const std::string& key) = 0;
    virtual void SetTime(const std::string& key, int64_t seconds) = 0;
    // The flag under `key`; when absent, `fallback` is stored and returned.
    virtual bool Flag(const std::string& key, bool fallback) = 0;
};

// The user's operator credentials ("Username", "Password" accounts of the credential store).
class UpdateCredentials {
public:
    virtual ~UpdateCredentials() = default;
    virtual std::optional<std::string> Copy(const std::string& account) = 0;
    // False when the store refused (the old value stays).
    virtual bool Store(const std::string& account, const std::string& value) = 0;
};

}  // namespace SkyletApp
