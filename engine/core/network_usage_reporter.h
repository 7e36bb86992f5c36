#pragma once
// QV::NetworkUsageReporter: registers the installation with the operator's registration
// service, keeps the registration number, turns every login attempt into a login report (one
// GET query), keeps unsent reports in "nur.xml" and delivers them in order. It also keeps the
// application layer's usage-event counters in the same file.
//
// "nur.xml" (XmlQueueOfStringsOnDisk): the queued report URLs, and the root attributes
// "RegNo", "OldRegNo", "RegNoUrl", "NextLoginSequence", "UerSequence", "NextUerCounter".
// No queue is kept in memory: each operation loads the file, changes it and saves it. A queued
// login report and the removal of delivered ones are saved through the background writer
// (background_file_writes.h; a load reads a save still on its way); the registration and the
// reserved counter blocks are saved before the call returns. The
// usage-event numbers are the exception: they are counted in memory, with blocks of them
// reserved in the file (see uerCounter_).
//
// Threads: any thread. fileLock_ (recursive) covers every load-change-save of "nur.xml" (the
// queue, the registration attributes and the counters alike), and each save replaces the file
// atomically, so no update is lost to another and no reader sees half a file. The HTTP
// requests run outside fileLock_: a send works on a snapshot and re-locks to record the
// outcome. sendLock_ keeps two deliveries (or a delivery and a registration) from running at
// once. CancelCurrentRequest takes no lock.
//
// Results are QVRESULT words (negative = failure) unless said otherwise; nothing throws.

#include <cstdint>
#include <mutex>
#include <utility>

#include "foundation/http_response.h"
#include "foundation/stoppable_http_request.h"
#include "foundation/linux_http_request.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace Tamsel {
class ConfigurationImp;
}

namespace QV {

class XmlQueueOfStringsOnDisk;

class NetworkUsageReporter {
public:
    static constexpr char kFileName[] = "nur.xml";
    // Built-in endpoints, used when the configuration names none. The reporter adds "&".
    static char const kDefaultRegistrationUrl[];
    static char const kDefaultLoginSuccessUrl[];
    static char const kDefaultLoginFailureUrl[];
    // Longest registration reply accepted (all digits).
    static constexpr uint32_t kMaxRegistrationLength = 256;
    // Length of a delivery acknowledgement.
    static constexpr uint32_t kAcknowledgementLength = 64;

    struct NetworkUsageInit {
        NetworkUsageInit() { reset(); }
        void reset();

        QvString deviceId;
        QvString clientSoftwareVersion;
        QvString engineVersion;
        QvString sccCode;
        QvString langCode;
        int32_t maxQueuedReports = 100;
    };

    struct NetworkLoginUsage {
        NetworkLoginUsage() { reset(); }
        void reset();

        int32_t configVersion;
        QvString brand;
        QvString user;
        QvString ssid;
        QvString loginUrl;
        QvString configUrl;
        int32_t signalStrength;
        int32_t associationTime;
        int32_t loginTime;
        QvString loginScript;
        int32_t status;
        QvString cardMac;
        bool geolocationPresent;
        double latitude;
        double longitude;
        QvString street;
        QvString city;
        QvString state;
        QvString country;
        QvString zip;
        double horizontalError;
        int32_t locationStatus = 3;  // 0 SUCCESS, 1 NOADDRESS, 2 ERROR, 3 INDETERMINATE
    };

    // `configuration` (not owned) gives the endpoints and the cellular switch.
    explicit NetworkUsageReporter(Tamsel::ConfigurationImp& configuration);
    NetworkUsageReporter(NetworkUsageReporter const&) = delete;
    NetworkUsageReporter& operator=(NetworkUsageReporter const&) = delete;

    // Keeps the path and the settings, loads the file once (creating it when missing).
    QVRESULT Init(NetworkUsageInit const& settings, QvString const& path);

    // Queue one report (the oldest is dropped from a full queue). The load's result.
    QVRESULT QueueLoginSuccess(NetworkLoginUsage& usage);
    QVRESULT QueueLoginFailure(NetworkLoginUsage& usage);

    // Registers the installation, or resends a registration that failed before. The send's
    // result (not negative also when the reply was refused: the URL is then kept in
    // "RegNoUrl"); QV_E_INVALIDARG when a value is too long to send (nothing changes).
    QVRESULT ReportInstallation(QvString const& member, QvString const& brand, int unused, QvString const& unused2);

    // Resends a pending registration, then delivers the queued reports oldest first, stopping
    // at the first that is not acknowledged. Not negative once a report was delivered (or
    // there was none); QV_NUR_E_REGISTRATION when the resend failed; QV_NUR_E_NOT_REGISTERED
    // when there is no registration number to send the reports with; else the failure of the
    // first report.
    QVRESULT SendPendingRequests();

    // Makes the request in flight fail. Any thread, no lock.
    void CancelCurrentRequest();
    // Before the first request: while `check` says so, a request ends at once as cancelled
    // instead of starting (a cancel made before its start would be forgotten).
    void SetStopCheck(StoppableHttpRequest<LinuxHttpRequest>::StopCheck check) { request_.SetStopCheck(std::move(check)); }

    bool HasRegistrationNumber();
    QvString GetRegistrationNumber();
    // -1 when the file cannot be loaded.
    int GetNextLoginSequence();
    int GetNumberOfPendingItems();
    int GetUerConnectSequence();
    void IncrementUerConnectSequence();
    int GetAndIncrementUerCounter();

    // Judges a registration reply: true (refused) unless status 200 and a body of at most 256
    // decimal digits (an empty body is accepted).
    static bool RegistrationRequestFailed(HttpResponse const& response);

private:
    // Loads "nur.xml" into `queue`; the caller holds fileLock_.
    QVRESULT Load(XmlQueueOfStringsOnDisk& queue);
    QVRESULT GetLoginGenericUrl(bool success, NetworkLoginUsage& usage, QvString& url, XmlQueueOfStringsOnDisk& queue);
    QVRESULT QueueLogin(bool success, NetworkLoginUsage& usage);
    // One GET with the reporter's request object; the caller holds sendLock_.
    QVRESULT MakeHTTPRequest(QvString const& url, HttpResponse& response);
    // Reads the usage-event numbers from the file once (the caller holds fileLock_).
    QVRESULT ReadUerNumbers();
    // Load, set attribute `name` to `value`, save (the caller holds fileLock_).
    QVRESULT StoreUerNumber(char const* name, int value);

    Tamsel::ConfigurationImp* configuration_;
    std::recursive_mutex fileLock_;  // every load-change-save of path_; guards settings_, path_
    NetworkUsageInit settings_;
    QvString path_;
    // Usage-event numbers, handed out from memory (all under fileLock_). The file holds the end
    // of a block of numbers reserved ahead ("NextUerCounter": no counter from there on was
    // handed out; "UerSequence": no sequence above it was used) and is written only when a
    // block is used up, not once per event. A crash skips the rest of a block; no number is
    // ever handed out twice.
    static constexpr int kUerBlock = 64;
    bool uerRead_ = false;
    int uerCounter_ = 0;       // the next event counter
    int uerCounterEnd_ = 0;    // "NextUerCounter" as stored
    int uerSequence_ = 0;      // the current connect sequence
    int uerSequenceEnd_ = 0;   // "UerSequence" as stored
    std::mutex sendLock_;            // one exchange sequence at a time; guards request_ use
    StoppableHttpRequest<LinuxHttpRequest> request_;  // Cancel from any thread
};

}  // namespace QV
