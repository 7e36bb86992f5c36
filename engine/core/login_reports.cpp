/*
 * Turns login outcomes into queued reports and decides when the queue is sent. A report combines
 * the caller's login data with the directory header and, where it can be had, the client's
 * location. A flush first sees to the registration number, then sends what is pending. That number
 * lives both in the reporter and in the directory header; a flush that passes the configuration
 * switches copies it from the reporter to a header that lacks it.
 */
#include "core/login_reports.h"

#include "core/configuration_imp.h"
#include "core/data_store.h"
#include "foundation/tracer.h"
#include "platform/geocode_finder.h"

namespace Tamsel {

namespace {

constexpr char kLoginReportsModule[] = "ENGC";

}  // namespace

LoginReports::LoginReports(QV::DataStore& store, ConfigurationImp& configuration)
    : store_(&store), configuration_(&configuration), reporter_(configuration) {}

int LoginReports::InitNUR(char const* dataPath, char const* clientSoftwareVersion, char const* deviceId,
                          char const* langCode, char const* sccCode) {
    QV::NetworkUsageReporter::NetworkUsageInit settings;
    settings.deviceId = QV::QvString(deviceId);
    settings.clientSoftwareVersion = QV::QvString(clientSoftwareVersion);
    settings.engineVersion = kEngineVersion;
    settings.sccCode = QV::QvString(sccCode);
    settings.langCode = QV::QvString(langCode);
    // The file name is appended as it is, so `dataPath` must bring its own trailing separator:
    // "/data/" gives "/data/nur.xml".
    QVRESULT const result =
        reporter_.Init(settings, QV::QvString(dataPath) + QV::NetworkUsageReporter::kFileName);
    if (QV::Failed(result)) {
        QV_TRACE_CODE(result);
        return 1;
    }
    return 0;
}

QVRESULT LoginReports::SetRegNoInDatastore(QV::QvString const& regNo) {
    QV::Configuration header;
    QVRESULT const result = store_->GetConfigurationData(header);
    // Both lengths matter: a number already in the header is not replaced, and an empty one is not
    // written.
    if (QV::Succeeded(result) && header.registrationNumber.GetLength() == 0 && regNo.GetLength() > 0) {
        QV_TRACE(0, kLoginReportsModule, QV::kTraceInformation,
                 "EngineCommonImp::SetRegNoInDatastore() nur.xml has a reg no, but datastore doesn't, dat files were "
                 "deleted but nur.xml wasn't deleted perhaps, adding regno to datastore again...");
        store_->SetRegistrationNumber(regNo);
    }
    return result;
}

QVRESULT LoginReports::ReportLoginSuccessFailure(QV::GeocodeFinder& geocoder, QV::QvString const& ssid,
                                                 QV::QvString const& user, QV::QvString const& loginUrl,
                                                 int associationTime, int signalStrength, int runTimeMs,
                                                 QV::QvString const& scriptName, int statusCode, bool failure) {
    QV::Configuration header;
    QVRESULT result = store_->GetConfigurationData(header);
    if (QV::Failed(result)) {
        QV_TRACE_CODE(result);
        return result;
    }
    QV::NetworkUsageReporter::NetworkLoginUsage usage;
    usage.ssid = ssid;
    usage.user = user;
    usage.brand = header.groupid;
    usage.configVersion = header.ver;
    usage.configUrl = header.url;
    usage.loginUrl = loginUrl;
    usage.associationTime = associationTime;
    usage.signalStrength = signalStrength;
    usage.loginTime = runTimeMs;
    usage.loginScript = scriptName;
    usage.status = statusCode;

    QV::GeocodeFinder::ClientGeocodeData geocode;
    // The location is optional: when it cannot be had, the report is still queued. The status is 0
    // for found, 1 for no address, 2 for a geocoding error and 3 for indeterminate; on other
    // results it keeps the value `usage` was created with.
    QVRESULT const located = geocoder.FetchClientGeocode(geocode);
    if (located == QV::QV_OK) {
        usage.geolocationPresent = true;
        usage.latitude = geocode.latitude;
        usage.longitude = geocode.longitude;
        usage.street = geocode.street;
        usage.city = geocode.city;
        usage.state = geocode.state;
        usage.country = geocode.country;
        usage.zip = geocode.zip;
        usage.horizontalError = geocode.horizontalError;
        usage.locationStatus = 0;
        QV_TRACE(0, kLoginReportsModule, QV::kTraceInformation, "EngineCommonImp::ReportLoginSuccessFailure geocode %s, %s, %s",
                 static_cast<char const*>(geocode.city), static_cast<char const*>(geocode.state),
                 static_cast<char const*>(geocode.country));
    } else if (located == QV::QV_E_GEOCODE_ERROR) {
        usage.locationStatus = 2;
    } else if (located == QV::QV_E_GEOCODE_NO_ADDRESS) {
        usage.locationStatus = 1;
    } else if (located == QV::QV_E_GEOCODE_INDETERMINATE) {
        usage.locationStatus = 3;
    }

    result = failure ? reporter_.QueueLoginFailure(usage) : reporter_.QueueLoginSuccess(usage);
    // Queueing comes first so that this report can go out with the flush. The flush result is
    // dropped: the caller learns whether the report was queued, not whether it was sent.
    if (QV::Succeeded(result) && !failure) {
        SendNURPendingItems(user, false);
    } else {
        QV_TRACE_CODE(result);
    }
    return result;
}

bool LoginReports::SendNURPendingItems(char const* member, bool force) {
    // Force overrides the flush setting but not the reporting switch: with reporting on and
    // flushing off, a forced call goes on and an unforced one stops; with reporting off both stop.
    // False here means that nothing failed, not that something was sent.
    if (!configuration_->IsNetworkUsageReportingOn() || !(configuration_->FlushNetworkUsageReports() || force)) {
        return false;
    }
    if (!reporter_.HasRegistrationNumber()) {
        QV::Configuration header;
        if (QV::Failed(store_->GetConfigurationData(header))) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kLoginReportsModule, "EngineCommonImp::SendNURPendingItems _dataStore.GetConfigurationData failed");
            // Registration goes ahead without the header; the reset discards whatever the failed
            // read may have filled in, so default values are passed.
            header = QV::Configuration();
        }
        QVRESULT const registered =
            reporter_.ReportInstallation(QV::QvString(member), header.groupid, header.ver, header.url);
        // A failed registration does not end the flush: pending reports are still tried below, and
        // a later flush registers again while the reporter has no number.
        if (QV::Failed(registered)) {
            QV_TRACE_ERROR(registered, kLoginReportsModule, "EngineCommonImp::SendNURPendingItems _nur->ReportInstallation failed");
        } else {
            QV::QvString const number = reporter_.GetRegistrationNumber();
            if (number.GetLength() > 0) {
                store_->SetRegistrationNumber(number);
            }
        }
    } else {
        SetRegNoInDatastore(reporter_.GetRegistrationNumber());
    }
    // Checked after the registration step, which therefore runs even when no report is waiting.
    if (reporter_.GetNumberOfPendingItems() <= 0) {
        return false;
    }
    QV_TRACE(0, kLoginReportsModule, QV::kTraceInformation, "EngineCommonImp::SendNURPendingItems...");
    QVRESULT const sent = reporter_.SendPendingRequests();
    QV_TRACE(sent, kLoginReportsModule, QV::Failed(sent) ? QV::kTraceError : QV::kTraceInformation,
             "EngineCommonImp::SendNURPendingItems Pending requests on NUR were sent");
    return QV::Failed(sent);
}

}  // namespace Tamsel
