#pragma once
// NetworksUsageReporterEx: records what the connection manager does (associations, logins,
// internet checks, probes, user-interface reasons, timed operations, updates) as JSON event
// records, queues them in "nurext.dat" and uploads them in batches by HTTP POST.
//
// Queue file ("nurext.dat", and its ".bak" while being sent): no header; records of a 32-bit length in host byte order followed by that many bytes of one JSON
// event object. A record cut short at the end of a file (a crash during an append) is dropped
// alone: the whole records before it are kept, counted and sent.
//
// Records are queued before the installation has a registration number: they carry the
// placeholder "@@@@_REGNO_@@@@", replaced at send time with the number from NurExEvents; until
// the number exists (plain digits) nothing is sent. "currentdate" carries a placeholder replaced
// with the send date.
//
// Every free text (user, SSID, statuses, reasons, names, URLs, identity texts) is JSON-escaped
// exactly once, where the record is written: callers pass raw text. The request lists of login
// and check events are JSON array members made by the engine and are placed as they are.
//
// Sending moves the record file aside to the backup and uploads the backup. The backup is never
// rewritten: after each accepted batch its send mark (usage_send_mark.h) records durably how far
// the server took it, and the backup is dropped once all of it was taken. A send cut short (a
// cancel, a failed batch, a crash) leaves the backup and a mark naming exactly what the server
// accepted, and the next send, in this process or the next, sends the rest of the backup first; a
// crash resends at most the batch whose answer was on its way. A backup without a mark (or with
// one that does not fit it) is sent whole. Events queued during an upload go to the fresh record
// file: nothing is lost.
//
// Threads: the Queue* operations from any thread (engine, check, application); SendPendingRequests
// from the updater thread only; CancelCurrentRequest from any thread. `fileMu_` (the file lock)
// guards the record file, the object and the file on disk, and is held only to append a record
// or to move the file aside, never during an upload: queuing never waits on the network. The
// backup and its mark belong to the sending thread. `countMu_` guards the record count. The file
// lock is taken before the count lock, never the other way round. Initialize and Uninitialize
// must not overlap a send.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

#include "applayer/nur_ex_events.h"
#include "applayer/usage_reporter_host.h"
#include "applayer/usage_send_mark.h"
#include "foundation/initialize_check.h"
#include "foundation/linux_file.h"
#include "foundation/linux_http_request.h"
#include "foundation/qv_array.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "foundation/wifi_card_adapter.h"
#include "foundation/wifi_network.h"

namespace TamselAppLayer {

class NetworksUsageReporterEx : public QV::InitializeCheck {
public:
    // Identity text limits in bytes; longer texts are cut (at a UTF-8 character boundary).
    static constexpr uint32_t kBrandMax = 48;
    static constexpr uint32_t kOsInfoMax = 64;
    static constexpr uint32_t kClientVersionMax = 24;
    static constexpr uint32_t kEngineVersionMax = 32;
    static constexpr uint32_t kSccMax = 32;
    // Largest record accepted from a queue file; a longer length word marks the file corrupt.
    static constexpr uint32_t kMaxRecordBytes = 1024 * 1024;

    static constexpr char const* kRegPlaceholder = "@@@@_REGNO_@@@@";
    static constexpr char const* kDatePlaceholder = "@@@@-@@-@@ @@:@@:@@ -@@@@";

    // Neither pointer is owned; both must outlive the reporter. `adapter` may be null (then no
    // event can be built); `host` must not be.
    NetworksUsageReporterEx(QV::WiFiCardAdapter* adapter, UsageReporterHost* host);
    virtual ~NetworksUsageReporterEx();
    NetworksUsageReporterEx(NetworksUsageReporterEx const&) = delete;
    NetworksUsageReporterEx& operator=(NetworksUsageReporterEx const&) = delete;

    // Stores the paths and identity, counts the queued records (record file and backup; a cut
    // last record is cut off the record file) and opens the record file for appending. 0 also
    // when already initialised; 0x80000000 when the record file cannot be opened. With
    // `stepSequence`, a usage connect sequence above 1 is advanced. `events` may be null.
    QVRESULT Initialize(QV::QvString const& path, QV::QvString const& url, QV::QvString const& brand,
                        QV::QvString const& osInfo, QV::QvString const& clientVersion,
                        QV::QvString const& engineVersion, QV::QvString const& scc, bool stepSequence,
                        NurExEvents* events);
    // Cancels a running upload and closes the record file. 0x80000000 when not initialised.
    QVRESULT Uninitialize();

    // Queue one event. 0 also when the event is skipped (kind disabled, record limit reached,
    // no user name); 0x80000000 when not initialised, no event can be built or the write failed
    // (then the file is as before the call). Texts may be null where a char pointer is taken.
    QVRESULT QueueAssociationEvent(QV::QvString const& user, int associationTime, int ipNegotiationTime,
                                   int dnsResolutionTime, QV::QvString const& status, QV::QvString const& ssid);
    QVRESULT QueueLoginEvent(QV::QvString const& user, int loginTime, int scriptStatusCode,
                             QV::QvString const& scriptName, QV::QvString const& loginUrl,
                             QV::QvString const& groupId, QV::QvString const& loginStatus,
                             QV::QvString const& requestList);
    QVRESULT QueueCheckEvent(QV::QvString const& user, QV::QvString const& checkStatus,
                             QV::QvString const& requestList, QV::QvArray<QV::WiFiNetwork> const& scanList);
    QVRESULT QueueProbeEvent(QV::QvString const& user, int probeStatus, int probeTime);
    QVRESULT QueueUiEvent(QV::QvString const& user, QV::QvString const& reason,
                          QV::QvArray<QV::WiFiNetwork> const& scanList);
    QVRESULT QueuePerformanceRecord(QV::QvString const& user, QV::QvString const& operationType,
                                    QV::QvString const& operationResult, char const* failureReason,
                                    int operationTime, int signalCount,
                                    QV::QvArray<QV::WiFiNetwork> const& scanList);
    QVRESULT QueueUpdateEvent(QV::QvString const& user, QV::QvString const& updateService, QV::QvString const& url,
                              QV::QvString const& result, QV::QvString const& newVersion,
                              QV::QvString const& started, QV::QvString const& nextAttempt,
                              QV::QvArray<QV::WiFiNetwork> const& scanList);

    // Sends the backup left by an earlier send (always), then moves the record file aside and
    // sends it (without `force`, only when it holds at least a batch). 0 when everything queued
    // was delivered (or dropped as refused with 400, or as a corrupt file); 0x80000000 when
    // something stays queued (too few records, no registration number, a failed batch, cancel)
    // or a transport failure's own code. Updater thread only.
    QVRESULT SendPendingRequests(bool force);
    // Stops the upload in progress and every batch after it, this send's and later sends', until
    // ClearCancel: a cancel that comes between two sends still holds for the second. Any thread.
    void CancelCurrentRequest();
    // Lets sends go ahead again after a cancel; the updater calls it when a run starts (and
    // Initialize does). Any thread.
    void ClearCancel() { cancelled_.store(false); }

    QV::WiFiCardAdapter* Adapter() const { return adapter_; }

    int GetCurrentNoOfRecords();
    void IncrementCurrNoOfRecords(int n);
    void DecrementCurrNoOfRecords(int n);

    // The security text of a network ("OPEN", "WEP", "WPAPSK", ...; empty for an unknown kind).
    static char const* SecurityText(QV::WiFiNetwork const& network);

private:
    enum class Ssid { Connected, Given };
    struct Records;

    QVRESULT Queue(int kind, char const* operation, QV::QvString const& user, Ssid ssidSource,
                   QV::QvString const& givenSsid, QV::QvArray<QV::WiFiNetwork> const* scanList,
                   std::string const& tail);
    QVRESULT GenerateBaseRecord(std::string& out, char const* kind, QV::QvString const& user, Ssid ssidSource,
                                QV::QvString const& givenSsid, QV::QvArray<QV::WiFiNetwork> const* scanList);
    QVRESULT WriteRecordLocked(std::string const& record);
    // Sends the backup from where its send mark says the server stopped taking it; sending
    // thread only.
    QVRESULT SendFileToBackend(bool force);
    QVRESULT MakeHTTPRequest(std::string const* records, int count);
    UsageSendMark SendMark() const;
    // Removes the backup, then its mark.
    void DropBackup();
    bool RegistrationNumber(QV::QvString& number);
    void RecountLocked();

    QV::WiFiCardAdapter* const adapter_;
    UsageReporterHost* const host_;

    // Set by Initialize before the reporter is marked initialised; read-only afterwards.
    QV::QvString path_, backupPath_, url_;
    QV::QvString brand_, osInfo_, clientVersion_, engineVersion_, scc_;  // raw, cut to their limits
    NurExEvents* events_ = nullptr;
    bool queueUncredentialed_ = false;

    std::mutex fileMu_;         // the file lock
    QV::LinuxFile recordFile_;  // guarded by fileMu_; open for appending while initialised

    std::mutex countMu_;
    int count_ = 0;  // guarded by countMu_: records queued in the record file and its backup

    QV::LinuxHttpRequest request_;  // updater thread; Cancel from any thread
    std::atomic<bool> cancelled_{false};
};

}  // namespace TamselAppLayer
