/*
 * Records logins as ready-made report URLs in a queue file and delivers them later over HTTP. Init
 * must come first, as it sets the path and the settings the rest works with. QueueLogin only
 * writes to the queue; ReportInstallation asks the server for a registration number, and
 * SendPendingRequests sends the queued reports with it. Each operation loads the file anew under
 * fileLock_, changes it and saves it. Requests go out under sendLock_ with fileLock_ released, so
 * queueing a login does not wait for a server; where both are held, sendLock_ is taken first.
 */
#include "core/network_usage_reporter.h"

#include "core/configuration_imp.h"
#include "core/number_text.h"
#include "core/service_request_timeout.h"
#include "core/xml_queue_of_strings_on_disk.h"
#include "foundation/date_time.h"
#include "foundation/ip_config.h"
#include "foundation/os_info.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"
#include "platform/advertising_info.h"
#include "platform/cellular_info.h"

namespace QV {

namespace {

constexpr char kNetworkUsageReporterModule[] = "NUR";
// These names are the attributes' keys in the queue file: with a changed name, a value stored
// earlier is no longer found.
constexpr char kRegNo[] = "RegNo";
constexpr char kOldRegNo[] = "OldRegNo";
// Holds the URL of a registration still to be repeated, empty when there is none.
// ReportInstallation sets one of this and RegNo and empties the other.
constexpr char kRegNoUrl[] = "RegNoUrl";
constexpr char kNextLoginSequence[] = "NextLoginSequence";
constexpr char kUerSequence[] = "UerSequence";
constexpr char kNextUerCounter[] = "NextUerCounter";
// Replies of the registration and report services are short; nothing larger is read.
constexpr size_t kMaxReplyBytes = 64 * 1024;

QvString Encoded(QvString const& text) { return StringConversionUtil::UrlEncode(text, false); }

QvString Number(int value) { return StringConversionUtil::int_to_str(value); }

// The text goes into the query unencoded, so it must stay free of characters with a meaning in a
// URL.
char const* LocationStatusText(int status) {
    switch (status) {
        case 0:
            return "SUCCESS";
        case 1:
            return "NOADDRESS";
        case 2:
            return "ERROR";
        default:
            return "INDETERMINATE";
    }
}

// An attribute read as a number: absent or empty gives `fallback`.
int NumberAttribute(XmlQueueOfStringsOnDisk& queue, char const* name, int fallback) {
    QvString const value = queue.GetAttribute(name);
    return value.GetLength() == 0 ? fallback : StringConversionUtil::str_to_int(value);
}

// Searches the source, not the result, so a pattern inside `to` is not replaced again. `from` must
// not be empty, or the search would never move on. "reg=%s&user=a" with "1234" gives
// "reg=1234&user=a".
void Replace(QvString& text, char const* from, QvString const& to) {
    std::string result;
    std::string_view const source = text.View();
    std::string_view const pattern(from);
    size_t start = 0;
    for (size_t found = source.find(pattern); found != std::string_view::npos;
         found = source.find(pattern, start)) {
        result.append(source.substr(start, found - start));
        result.append(to.View());
        start = found + pattern.size();
    }
    result.append(source.substr(start));
    // Written last, because `source` is a view of the text being replaced.
    text.SetString(result.data(), static_cast<uint32_t>(result.size()));
}

}  // namespace

char const NetworkUsageReporter::kDefaultRegistrationUrl[] = "https://reports.tamsel.example/?proxy=QV_PhoneHomeReg";
char const NetworkUsageReporter::kDefaultLoginSuccessUrl[] =
    "https://reports.tamsel.example/?proxy=QV_PhoneHomeLoginRep";
char const NetworkUsageReporter::kDefaultLoginFailureUrl[] =
    "https://reports.tamsel.example/?proxy=QV_PhoneHomeLoginErr";

void NetworkUsageReporter::NetworkUsageInit::reset() {
    deviceId.Empty();
    clientSoftwareVersion.Empty();
    engineVersion.Empty();
    sccCode.Empty();
    langCode.Empty();
    // The most reports kept while none can be delivered; QueueLogin drops the oldest beyond it.
    maxQueuedReports = 100;
}

void NetworkUsageReporter::NetworkLoginUsage::reset() {
    configVersion = 0;
    brand.Empty();
    user.Empty();
    ssid.Empty();
    loginUrl.Empty();
    configUrl.Empty();
    // Zero means not known here: GetLoginGenericUrl leaves a strength or time of zero out of the
    // query, as it does an empty loginUrl and the whole location while geolocationPresent is
    // false.
    signalStrength = 0;
    associationTime = 0;
    loginTime = 0;
    loginScript.Empty();
    status = -1;
    cardMac.Empty();
    geolocationPresent = false;
    latitude = 0.0;
    longitude = 0.0;
    street.Empty();
    city.Empty();
    state.Empty();
    country.Empty();
    zip.Empty();
    horizontalError = 0.0;
}

NetworkUsageReporter::NetworkUsageReporter(Tamsel::ConfigurationImp& configuration)
    : configuration_(&configuration) {
    request_.SetMaxBodyBytes(kMaxReplyBytes);
}

// The caller holds fileLock_, and keeps it until its changes are saved; otherwise two
// load-change-save rounds could overwrite each other.
QVRESULT NetworkUsageReporter::Load(XmlQueueOfStringsOnDisk& queue) {
    QVRESULT const result = queue.Init(path_);
    if (Failed(result)) {
        QV_TRACE_ERROR(result, kNetworkUsageReporterModule, "NetworkUsageReporter failed to load %s", static_cast<char const*>(path_));
    }
    return result;
}

QVRESULT NetworkUsageReporter::Init(NetworkUsageInit const& settings, QvString const& path) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    path_ = path;
    // Makes the next use of the uer numbers read them from the file at the new path instead of
    // going on with those in memory.
    uerRead_ = false;
    settings_.reset();
    settings_ = settings;
    XmlQueueOfStringsOnDisk queue;
    return Load(queue);
}

// Builds the report's URL and also takes a login sequence number, which it advances in `queue`.
// That change is in memory until the caller saves, so the caller must hold fileLock_ from its load
// to its save.
QVRESULT NetworkUsageReporter::GetLoginGenericUrl(bool success, NetworkLoginUsage& usage, QvString& url,
                                                  XmlQueueOfStringsOnDisk& queue) {
    QvString registration = queue.GetAttribute(kRegNo);
    if (registration.GetLength() == 0) {
        QV_TRACE_ERROR(QV_E_FAIL, kNetworkUsageReporterModule,
                       "NetworkUsageReporter::GetLoginGenericUrl: Registration code is not available yet, storing the "
                       "login report...");
        // Filled in when the report is sent.
        registration = "%s";
    }
    // Everything here is fixed at the time of the login, systemdate included; the time of sending
    // is added as currentdate by SendPendingRequests.
    QvString query = QvString("event=NETLOGIN&reg=") + registration + "&user=" + Encoded(usage.user) +
                     "&SSID=" + Encoded(usage.ssid) + "&brand=" + Encoded(usage.brand) +
                     "&SCC=" + Encoded(settings_.sccCode) +
                     "&systemdate=" + Encoded(DateTime::GetNURFormattedSystemDate()) +
                     "&swv=" + Encoded(settings_.clientSoftwareVersion) + "&cfv=" + Number(usage.configVersion) +
                     "&cfu=" + Encoded(usage.configUrl) + "&loginscript=" + Encoded(usage.loginScript);
    if (usage.signalStrength > 0) {
        query += QvString("&sigstr=") + Number(usage.signalStrength);
    }
    if (usage.associationTime > 0) {
        query += QvString("&assoctime=") + Number(usage.associationTime);
    }
    if (usage.loginTime > 0) {
        query += QvString("&logintime=") + Number(usage.loginTime);
    }
    IPConfig::IPConfigParams ip;
    // Without an IP configuration the report goes out lacking these fields rather than failing.
    if (Succeeded(IPConfig::GetConfigParameters(ip))) {
        query += QvString("&ipaddr=") + Encoded(ip.IPAddress) + "&ipmask=" + Encoded(ip.NetMask) +
                 "&ipdhcp=" + Encoded(ip.DHCPIPAddress) + "&ipdns=" + Encoded(ip.DNSIPAddress) +
                 "&gwip=" + Encoded(ip.GatewayIPAddress);
        if (ip.APMac.GetLength() > 0) {
            query += QvString("&apmac=") + Encoded(ip.APMac);
        }
    }
    query += QvString("&cardmac=") + Encoded(usage.cardMac);
    QvString const advertisingId = AdvertisingInfo::GetId();
    if (advertisingId.GetLength() > 0) {
        query += QvString("&adid=") + Encoded(advertisingId);
    }
    // The status is part of failure reports alone.
    if (!success) {
        query += QvString("&status=") + Number(usage.status);
    }
    if (usage.loginUrl.GetLength() > 0) {
        query += QvString("&login_url=") + Encoded(usage.loginUrl);
    }
    if (usage.geolocationPresent) {
        query += QvString("&latitude=") + Tamsel::NumberText::Fixed(usage.latitude, 6) +
                 "&longitude=" + Tamsel::NumberText::Fixed(usage.longitude, 6) + "&street=" + Encoded(usage.street) +
                 "&city=" + Encoded(usage.city) + "&state=" + Encoded(usage.state) +
                 "&cntry=" + Encoded(usage.country) + "&zip=" + Encoded(usage.zip) +
                 "&loc_status=" + LocationStatusText(usage.locationStatus);
        if (usage.horizontalError > 0.0) {
            query += QvString("&hpe=") + Tamsel::NumberText::Fixed(usage.horizontalError, 6);
        }
    }
    query += QvString("&carrier=") + Encoded(CellularInfo::CarrierName());

    // The first login sends 1 and stores 2 for the next one.
    QvString sequence = queue.GetAttribute(kNextLoginSequence);
    if (sequence.GetLength() == 0) {
        sequence = "1";
    }
    query += QvString("&login_seq=") + sequence;
    queue.AddAttributes(kNextLoginSequence, Number(StringConversionUtil::str_to_int(sequence) + 1));

    QvString base = configuration_->GetUrl(success ? Tamsel::ConfigurationImp::kLoginSuccessUrl
                                                   : Tamsel::ConfigurationImp::kLoginFailureUrl);
    if (base.GetLength() == 0) {
        base = success ? kDefaultLoginSuccessUrl : kDefaultLoginFailureUrl;
    }
    // Joined with "&", so a configured URL must already contain a "?" with a first parameter, as
    // the defaults do.
    url = base + "&" + query;
    return QV_OK;
}

// Makes no request. The new report and the advanced sequence number are saved together, so the
// file does not hold one without the other.
QVRESULT NetworkUsageReporter::QueueLogin(bool success, NetworkLoginUsage& usage) {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    XmlQueueOfStringsOnDisk queue;
    QVRESULT result = Load(queue);
    if (Failed(result)) {
        return result;
    }
    QvString url;
    result = GetLoginGenericUrl(success, usage, url, queue);
    if (!success) {
        url += "&reqtype=ERROR";
    }
    // At least one, so that the newest report always finds a place even with a limit of zero or
    // less.
    int const limit = settings_.maxQueuedReports > 0 ? settings_.maxQueuedReports : 1;
    // A loop, because the limit may have been lowered since the file was written: with 120 reports
    // and a limit of 100, 21 are dropped and the new one makes 100.
    while (queue.Size() >= limit) {
        queue.Remove(0);
    }
    // Goes to the end, and SendPendingRequests starts at index 0, so reports are delivered oldest
    // first.
    queue.Append(url);
    // Off the login's path: the next load under fileLock_ reads it back from the writer's queue.
    queue.SaveInBackground();
    return result;
}

QVRESULT NetworkUsageReporter::QueueLoginSuccess(NetworkLoginUsage& usage) { return QueueLogin(true, usage); }

QVRESULT NetworkUsageReporter::QueueLoginFailure(NetworkLoginUsage& usage) { return QueueLogin(false, usage); }

// A reply counts as a number when the request succeeded, the body is within the length limit and
// holds digits alone: "48213" passes, "48213" with a line break after it does not. The digits
// matter because the number is later put into report URLs without encoding.
bool NetworkUsageReporter::RegistrationRequestFailed(HttpResponse const& response) {
    if (!response.Succeeded() || response.body.GetLength() > kMaxRegistrationLength) {
        return true;
    }
    for (char c : response.body.View()) {
        if (c < '0' || c > '9') {
            QV_TRACE_ERROR(QV_E_FAIL, kNetworkUsageReporterModule,
                           "NetworkUsageReporter::RegistrationRequestFailed HTTP response: %i %s  to registration "
                           "contained invalid data",
                           static_cast<int>(response.status.code), static_cast<char const*>(response.status.reason));
            return true;
        }
    }
    return false;
}

// Works in three steps: build the URL under fileLock_, send it under sendLock_ alone, then load
// the file again and store the outcome.
QVRESULT NetworkUsageReporter::ReportInstallation(QvString const& member, QvString const& brand, int, QvString const&) {
    QvString url;
    {
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        XmlQueueOfStringsOnDisk queue;
        QVRESULT const loaded = Load(queue);
        if (Failed(loaded)) {
            return loaded;
        }
        // A URL left by an attempt that failed is sent again as it stands; the arguments of this
        // call are then not used.
        url = queue.GetAttribute(kRegNoUrl);
        if (url.GetLength() == 0) {
            QvString const os = OSInfo::GetOSInfo();
            // Checked before anything is sent or stored, so a refused call leaves the file as it
            // was. The limits apply to the raw texts, before encoding makes them longer.
            if (settings_.engineVersion.GetLength() > 32 || settings_.deviceId.GetLength() >= 255 ||
                os.GetLength() > 64 || member.GetLength() >= 255) {
                return QV_E_INVALIDARG;
            }
            QvString query = QvString("brand=") + Encoded(brand) + "&SCC=" + Encoded(settings_.sccCode) +
                             "&os=" + Encoded(os) + "&swv=" + Encoded(settings_.clientSoftwareVersion) +
                             "&ps=" + (member.GetLength() > 0 ? "1" : "0") + "&dis=" + Encoded(settings_.deviceId) +
                             "&lang=" + settings_.langCode;
            if (member.GetLength() > 0) {
                query += QvString("&member=") + Encoded(member);
            }
            QvString const oldRegistration = queue.GetAttribute(kOldRegNo);
            if (oldRegistration.GetLength() > 0) {
                query += QvString("&oldreg=") + oldRegistration;
            }
            QvString base = configuration_->GetUrl(Tamsel::ConfigurationImp::kInstallationUrl);
            if (base.GetLength() == 0) {
                base = kDefaultRegistrationUrl;
            }
            url = base + "&" + query;
        }
    }

    HttpResponse response;
    QVRESULT sent;
    {
        // request_ is shared with SendPendingRequests, and its state must not be reset under a
        // request that is still running.
        std::lock_guard<std::mutex> sending(sendLock_);
        sent = MakeHTTPRequest(url, response);
    }
    bool accepted = false;
    if (Failed(sent)) {
        QV_TRACE_ERROR(sent, kNetworkUsageReporterModule, "NetworkUsageReporter::ReportInstallation HTTP send failed with Status: %i %s ",
                       static_cast<int>(response.status.code), static_cast<char const*>(response.status.reason));
    } else {
        accepted = !RegistrationRequestFailed(response);
    }

    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    // Loaded afresh: logins may have been queued during the request, and saving the earlier copy
    // would lose them.
    XmlQueueOfStringsOnDisk queue;
    QVRESULT const loaded = Load(queue);
    if (Failed(loaded)) {
        return loaded;
    }
    if (accepted) {
        QV_TRACE(0, kNetworkUsageReporterModule, kTraceInformation,
                 "NetworkUsageReporter::ReportInstallation Successfully registered installation, received number: %s ",
                 static_cast<char const*>(response.body));
        queue.AddAttributes(kRegNo, response.body);
        queue.AddAttributes(kRegNoUrl, QvString());
    } else {
        // Keeps the URL so that SendPendingRequests can repeat the registration. With RegNo
        // emptied, logins queued from now on carry the "%s" placeholder until a number arrives.
        queue.AddAttributes(kRegNoUrl, url);
        queue.AddAttributes(kRegNo, QvString());
    }
    // A failed save is logged and does not change the result, which is that of the request.
    QVRESULT const saved = queue.Save();
    if (Failed(saved)) {
        QV_TRACE_ERROR(saved, kNetworkUsageReporterModule, "NetworkUsageReporter::ReportInstallation failed to save %s",
                       static_cast<char const*>(path_));
    }
    return sent;
}

// Repeats an open registration first, then sends the reports in order until one fails, then
// removes the delivered ones from the file. It works on a copy of the queue, so fileLock_ is free
// while requests run.
QVRESULT NetworkUsageReporter::SendPendingRequests() {
    // One delivery at a time: a second one would send the same reports again.
    std::lock_guard<std::mutex> sending(sendLock_);

    QvString resendUrl;
    QvString registration;
    QvArray<QvString> reports;
    {
        std::lock_guard<std::recursive_mutex> lock(fileLock_);
        XmlQueueOfStringsOnDisk queue;
        QVRESULT const loaded = Load(queue);
        if (Failed(loaded)) {
            return loaded;
        }
        resendUrl = queue.GetAttribute(kRegNoUrl);
        registration = queue.GetAttribute(kRegNo);
        for (int i = 0; i < queue.Size(); ++i) {
            reports.Append(queue[i]);
        }
    }

    bool resent = false;
    // Comes before the reports because they need the number it brings. If it fails nothing has
    // been delivered, and the file stays as it is for the next call.
    if (resendUrl.GetLength() > 0) {
        HttpResponse response;
        QVRESULT const sent = MakeHTTPRequest(resendUrl, response);
        if (Failed(sent) || RegistrationRequestFailed(response)) {
            return QV_NUR_E_REGISTRATION;
        }
        QV_TRACE(0, kNetworkUsageReporterModule, kTraceInformation,
                 "NetworkUsageReporter::SendPendingRequests Failed installation report resent successfully");
        // The new number is used for the reports below at once, before it is stored.
        registration = response.body;
        resent = true;
    }

    // A report sent without a number would reach the server with an empty "reg": it waits.
    QVRESULT result = QV_OK;
    int delivered = 0;
    if (registration.GetLength() == 0) {
        result = reports.Size() > 0 ? QV_NUR_E_NOT_REGISTERED : QV_OK;
    } else {
        for (int i = 0; i < reports.Size(); ++i) {
            // A copy: the number and the date go into it, while reports[i] keeps the text as
            // queued, which the removal below compares with the file.
            QvString url = reports[i];
            // Changes nothing in a report that was queued when a number was already known.
            Replace(url, "%s", registration);
            url += QvString("&currentdate=") + Encoded(DateTime::GetNURFormattedSystemDate());
            HttpResponse response;
            QVRESULT const sent = MakeHTTPRequest(url, response);
            if (Failed(sent)) {
                result = sent;
                break;
            }
            // A report counts as delivered when the reply has exactly the length of an
            // acknowledgement; what it says is not looked at. Anything else leaves this report and
            // the later ones queued.
            if (!response.Succeeded() || response.body.GetLength() != kAcknowledgementLength) {
                result = QV_E_FAIL;
                break;
            }
            ++delivered;
        }
        // One delivered report makes the call a success even when a later one failed; the rest
        // wait for the next call.
        if (delivered > 0) {
            result = QV_OK;
        }
    }

    // Nothing to change in the file, so it is neither loaded nor written again.
    if (!resent && delivered == 0) {
        return result;
    }
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    XmlQueueOfStringsOnDisk queue;
    QVRESULT const loaded = Load(queue);
    if (Failed(loaded)) {
        return loaded;
    }
    // ReportInstallation may have stored another outcome in the meantime. The number is kept just
    // when the file still holds the URL it answers.
    if (resent && queue.GetAttribute(kRegNoUrl) == resendUrl) {
        queue.AddAttributes(kRegNo, registration);
        queue.AddAttributes(kRegNoUrl, QvString());
    }
    // The queue may have changed while the reports were out (a new report at the end, the
    // oldest dropped from a full queue): remove exactly the texts that were delivered.
    for (int i = 0; i < delivered; ++i) {
        for (int j = 0; j < queue.Size(); ++j) {
            // Each delivered report removes one match at most, and one that is already gone is
            // passed over. With A, B, C, D queued and A, B delivered, while A was dropped and E
            // added, C, D, E remain.
            if (queue[j] == reports[i]) {
                queue.Remove(j);
                break;
            }
        }
    }
    // Off the caller's path: a crash before it lands sends the delivered reports once more, as a
    // crash between the delivery and a synchronous save would.
    queue.SaveInBackground();
    return result;
}

// The caller holds sendLock_, since the one request_ object serves every request. The result tells
// whether the exchange took place; callers judge the reply in `response` themselves.
QVRESULT NetworkUsageReporter::MakeHTTPRequest(QvString const& url, HttpResponse& response) {
    request_.Reset();
    HttpRequestParams params;
    params.method = kHttpMethodGet;
    params.userAgent = UasUtil::GetUAS();
    params.url = url;
    // Redirects are not followed, so callers judge the reply of the very URL they passed.
    params.followLocation = false;
    params.certificateFlags = 0;
    params.timeoutSeconds = Tamsel::ServiceRequestTimeout::Seconds();
    request_.SetRequestParams(params);
    QV_TRACE(0, kNetworkUsageReporterModule, kTraceInformation, "NetworkUsageReporter::MakeHTTPRequest( %s )", static_cast<char const*>(url));
    QVRESULT const result = request_.Send(response, nullptr, configuration_->GetEnableCellularDataUsage());
    if (Failed(result)) {
        QV_TRACE_ERROR(result, kNetworkUsageReporterModule, "NetworkUsageReporter::MakeHTTPRequest HTTP send failed with Status: %i %s ",
                       static_cast<int>(response.status.code), static_cast<char const*>(response.status.reason));
    }
    return result;
}

// Takes no lock on purpose of reaching a running request: sendLock_ is held for as long as that
// request lasts, and waiting for it would cancel nothing.
void NetworkUsageReporter::CancelCurrentRequest() { request_.Cancel(); }

// Also false when the queue file cannot be loaded, as GetRegistrationNumber then returns an empty
// text.
bool NetworkUsageReporter::HasRegistrationNumber() { return GetRegistrationNumber().GetLength() > 0; }

QvString NetworkUsageReporter::GetRegistrationNumber() {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    XmlQueueOfStringsOnDisk queue;
    if (Failed(Load(queue))) {
        return QvString();
    }
    return queue.GetAttribute(kRegNo);
}

// Shows the number the next queued login will carry without taking it: 1 before the first login,
// -1 when the file cannot be loaded.
int NetworkUsageReporter::GetNextLoginSequence() {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    XmlQueueOfStringsOnDisk queue;
    if (Failed(Load(queue))) {
        return -1;
    }
    return NumberAttribute(queue, kNextLoginSequence, 1);
}

// -1 stands for a file that cannot be loaded, as opposed to 0 for an empty queue.
int NetworkUsageReporter::GetNumberOfPendingItems() {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    XmlQueueOfStringsOnDisk queue;
    if (Failed(Load(queue))) {
        return -1;
    }
    return queue.Size();
}

int NetworkUsageReporter::GetUerConnectSequence() {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    return Failed(ReadUerNumbers()) ? -1 : uerSequence_;
}

// Reserves numbers in blocks, so the file is written once per kUerBlock steps. If the block were
// 10 and the file held 1, the first call would store 11 and go to 2; the calls up to 11 write
// nothing, and the next stores 21. After a restart counting goes on from the stored 11, so numbers
// may be skipped but are not used twice.
void NetworkUsageReporter::IncrementUerConnectSequence() {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (Failed(ReadUerNumbers())) {
        return;
    }
    if (uerSequence_ + 1 > uerSequenceEnd_) {
        // Stored before the limit in memory is raised: if the save fails, the sequence stays where
        // it was and no unreserved number is used.
        QVRESULT const saved = StoreUerNumber(kUerSequence, uerSequence_ + kUerBlock);
        if (Failed(saved)) {
            QV_TRACE_ERROR(saved, kNetworkUsageReporterModule, "NetworkUsageReporter::IncrementUerConnectSequence failed to save");
            return;
        }
        uerSequenceEnd_ = uerSequence_ + kUerBlock;
    }
    ++uerSequence_;
}

int NetworkUsageReporter::GetAndIncrementUerCounter() {
    std::lock_guard<std::recursive_mutex> lock(fileLock_);
    if (Failed(ReadUerNumbers())) {
        return -1;
    }
    // The end is exclusive here, unlike the sequence's, because the file holds the next counter to
    // give out rather than the last one used. With a block of 10 and a start at 1, the file gets
    // 11 and the calls return 1 to 10 before the next write.
    if (uerCounter_ >= uerCounterEnd_) {
        QVRESULT const saved = StoreUerNumber(kNextUerCounter, uerCounter_ + kUerBlock);
        if (Failed(saved)) {
            QV_TRACE_ERROR(saved, kNetworkUsageReporterModule, "NetworkUsageReporter::GetAndIncrementUerCounter failed to save");
            return -1;
        }
        uerCounterEnd_ = uerCounter_ + kUerBlock;
    }
    return uerCounter_++;
}

// Reads the file once after each Init; later calls work on the numbers in memory. The caller holds
// fileLock_, which guards these members too.
QVRESULT NetworkUsageReporter::ReadUerNumbers() {
    if (uerRead_) {
        return QV_OK;
    }
    XmlQueueOfStringsOnDisk queue;
    QVRESULT const loaded = Load(queue);
    if (Failed(loaded)) {
        return loaded;
    }
    if (queue.GetAttribute(kUerSequence).GetLength() == 0) {
        queue.AddAttributes(kUerSequence, "1");
        queue.Save();
    }
    // What the file holds was possibly handed out already (the end of a reserved block, or
    // the last sequence used): counting goes on from there.
    uerSequence_ = NumberAttribute(queue, kUerSequence, 1);
    // An end equal to the start means nothing is reserved yet, so the first increment writes to
    // the file before it gives out a number.
    uerSequenceEnd_ = uerSequence_;
    uerCounter_ = NumberAttribute(queue, kNextUerCounter, 1);
    uerCounterEnd_ = uerCounter_;
    // Set after a successful load, so a failed one is tried again at the next call.
    uerRead_ = true;
    return QV_OK;
}

// Loads the whole file first, because the numbers share it with the queued reports and saving
// writes them all back. The save is synchronous: the block must be stored before a number from it
// is used.
QVRESULT NetworkUsageReporter::StoreUerNumber(char const* name, int value) {
    XmlQueueOfStringsOnDisk queue;
    QVRESULT const loaded = Load(queue);
    if (Failed(loaded)) {
        return loaded;
    }
    queue.AddAttributes(name, Number(value));
    return queue.Save();
}

}  // namespace QV
