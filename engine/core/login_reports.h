#pragma once
// Tamsel::LoginReports: the engine's side of installation registration and login reports. It
// owns the reporter of "nur.xml", mirrors the registration number into the hotspot directory's
// header, records the outcome of each login as a report, and decides when the queue is flushed:
//   - after a successful login only when "FlushNUR" is on;
//   - after a directory update (force) whenever reporting ("EnabeNUR") is on.
// A flush first registers the installation when it has no number yet.
//
// Threads: any thread; the reporter serialises its file and its requests (see
// network_usage_reporter.h). The HTTP requests block the calling thread; CancelCurrentRequest
// (from any thread) makes the one in flight fail.

#include "core/network_usage_reporter.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {
class DataStore;
class GeocodeFinder;
}  // namespace QV

namespace Tamsel {

class ConfigurationImp;

class LoginReports {
public:
    // The engine version the registration checks (at most 32 characters).
    static constexpr char kEngineVersion[] = "5.6.409.0";

    // Neither is owned; both outlive this object.
    LoginReports(QV::DataStore& store, ConfigurationImp& configuration);
    LoginReports(LoginReports const&) = delete;
    LoginReports& operator=(LoginReports const&) = delete;

    // Loads dataPath + "nur.xml" (created when missing). 0, or 1 after tracing the failure.
    int InitNUR(char const* dataPath, char const* clientSoftwareVersion, char const* deviceId, char const* langCode,
                char const* sccCode);
    // Puts `regNo` into the directory header when the header has none. The header read's
    // result.
    QVRESULT SetRegNoInDatastore(QV::QvString const& regNo);
    // Queues the report of one login: its SSID and user, the login URL the script kept, the
    // association time and signal strength the caller gave, the script's run time (ms), name and
    // status code. A successful login then flushes when "FlushNUR" is on. The queueing result
    // (nothing is queued when the directory header cannot be read).
    QVRESULT ReportLoginSuccessFailure(QV::GeocodeFinder& geocoder, QV::QvString const& ssid, QV::QvString const& user,
                                       QV::QvString const& loginUrl, int associationTime, int signalStrength,
                                       int runTimeMs, QV::QvString const& scriptName, int statusCode, bool failure);
    // Registers when needed and sends the queue (see the class comment). True when the flush
    // failed.
    bool SendNURPendingItems(char const* member, bool force);

    void CancelCurrentRequest() { reporter_.CancelCurrentRequest(); }
    QV::NetworkUsageReporter& Reporter() { return reporter_; }

private:
    QV::DataStore* store_;
    ConfigurationImp* configuration_;
    QV::NetworkUsageReporter reporter_;
};

}  // namespace Tamsel
