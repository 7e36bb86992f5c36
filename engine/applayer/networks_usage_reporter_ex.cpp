#include "applayer/networks_usage_reporter_ex.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "applayer/tal_configuration.h"
#include "applayer/usage_send_mark.h"
#include "foundation/damaged_file.h"
#include "foundation/json_helper.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace TamselAppLayer {
namespace {

constexpr char const* kNetworksUsageReporterExModule = "NRX";

// `text` JSON-escaped, ready to stand between double quotes.
std::string Esc(QV::QvString text) {
    QV::JSONHelper().EscapeControlCharacters(text);
    return std::string(text.View());
}

// `text` cut to at most `limit` bytes without splitting a UTF-8 sequence.
QV::QvString CutTo(QV::QvString const& text, uint32_t limit) {
    if (text.GetLength() <= limit) return text;
    uint32_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text.GetAt(end)) & 0xC0) == 0x80) --end;
    return text.Left(end);
}

std::string MacText(uint8_t const* b) {
    char buf[32];
    std::snprintf(buf, sizeof(buf), "%02x:%02x:%02x:%02x:%02x:%02x", b[0], b[1], b[2], b[3], b[4], b[5]);
    return buf;
}

QV::QvString SsidText(QV::WiFiNetwork const& n) {
    uint32_t const len = n.ssidLength <= QV::WiFiNetwork::kSsidBytes ? n.ssidLength : QV::WiFiNetwork::kSsidBytes;
    QV::QvString s;
    s.SetString(reinterpret_cast<char const*>(n.ssid), len);
    return s;
}

void ReplaceAll(std::string& text, std::string const& from, std::string const& to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

// As long a registration number as the engine core accepts from its server.
constexpr uint32_t kMaxRegistrationDigits = 256;

bool AllDigits(QV::QvString const& s) {
    if (s.GetLength() == 0 || s.GetLength() > kMaxRegistrationDigits) return false;
    for (char c : s.View()) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// The framing of a queue file: how many records, how many of them are not empty, and where the
// last whole record ends. `corrupt` when a length word claims more than a record may hold (the
// file is then not ours to read), never for a record cut short at the end.
struct FileScan {
    bool opened = false;
    bool corrupt = false;
    int records = 0;
    int nonEmpty = 0;
    int64_t validEnd = 0;
    int64_t size = 0;
};

FileScan ScanFile(QV::QvString const& path) {
    FileScan scan;
    QV::LinuxFile f;
    if (!f.Open(path, QV::QvFile::kModeRead, false)) return scan;
    scan.opened = true;
    scan.size = f.GetFileSize("");
    int64_t pos = 0;
    while (pos + 4 <= scan.size) {
        uint32_t len = 0;
        if (!f.Seek(static_cast<int>(pos)) || f.Read(&len, 4) != 4) break;
        if (len > NetworksUsageReporterEx::kMaxRecordBytes) {
            scan.corrupt = true;
            break;
        }
        if (pos + 4 + len > scan.size) break;  // cut short by a crash: only this record is lost
        pos += 4 + len;
        scan.records++;
        if (len != 0) scan.nonEmpty++;
    }
    scan.validEnd = pos;
    return scan;
}

// Reads the next record, adding its framed bytes to `hash`; false at the end or when it cannot be
// read whole.
bool ReadRecord(QV::LinuxFile& f, int64_t& pos, int64_t end, std::string& record, UsageSentPrefixHash& hash) {
    uint32_t len = 0;
    if (pos + 4 > end || f.Read(&len, 4) != 4) return false;
    if (len > NetworksUsageReporterEx::kMaxRecordBytes || pos + 4 + len > end) return false;
    record.assign(len, '\0');
    if (len != 0 && f.Read(record.data(), static_cast<int>(len)) != static_cast<int>(len)) return false;
    hash.Add(&len, 4);
    hash.Add(record.data(), len);
    pos += 4 + len;
    return true;
}

bool WriteFramed(QV::LinuxFile& f, std::string const& record) {
    uint32_t const len = static_cast<uint32_t>(record.size());
    if (f.Write(&len, 4) != 4) return false;
    if (len != 0 && f.Write(record.data(), static_cast<int>(len)) != static_cast<int>(len)) return false;
    return f.Flush();
}

// Where sending a backup resumes: after the records the server took according to its mark, or
// at the start when there is no mark or it does not fit this file.
struct ResumePoint {
    int64_t offset = 0;
    int sentNonEmpty = 0;      // records before `offset` that were sent (empty ones never are)
    UsageSentPrefixHash hash;  // of the bytes before `offset`
    bool markIgnored = false;  // a mark was stored but does not fit
};

ResumePoint FindResumePoint(QV::QvString const& path, FileScan const& scan,
                            std::optional<UsageSendMark::Mark> const& mark) {
    ResumePoint start;
    if (!mark) return start;
    start.markIgnored = true;
    if (mark->backupSize != scan.size || mark->offset > scan.validEnd) return start;
    QV::LinuxFile f;
    if (!f.Open(path, QV::QvFile::kModeRead, false)) return start;
    ResumePoint walk;
    std::string record;
    while (walk.offset < mark->offset && ReadRecord(f, walk.offset, scan.validEnd, record, walk.hash)) {
        if (!record.empty()) walk.sentNonEmpty++;
    }
    if (walk.offset != mark->offset || walk.hash.Value() != mark->prefixHash) return start;
    return walk;
}

}  // namespace

struct NetworksUsageReporterEx::Records {};

NetworksUsageReporterEx::NetworksUsageReporterEx(QV::WiFiCardAdapter* adapter, UsageReporterHost* host)
    : adapter_(adapter), host_(host) {}

NetworksUsageReporterEx::~NetworksUsageReporterEx() {
    if (IsInitialized()) Uninitialize();
}

char const* NetworksUsageReporterEx::SecurityText(QV::WiFiNetwork const& n) {
    switch (static_cast<int>(n.authType)) {
        case 0:
        case 1: return n.encryptionType != QV::EncryptionNone ? "WEP" : "OPEN";
        case 2: return "WPA8021X";
        case 3: return "WPAPSK";
        case 4: return "WPA28021X";
        case 5: return "WPA2PSK";
        default: return "";
    }
}

QVRESULT NetworksUsageReporterEx::Initialize(QV::QvString const& path, QV::QvString const& url,
                                             QV::QvString const& brand, QV::QvString const& osInfo,
                                             QV::QvString const& clientVersion, QV::QvString const& engineVersion,
                                             QV::QvString const& scc, bool stepSequence, NurExEvents* events) {
    if (IsInitialized()) return QV::QV_OK;
    std::lock_guard<std::mutex> lock(fileMu_);
    path_ = path;
    backupPath_ = path + ".bak";
    events_ = events;
    url_ = url;
    brand_ = CutTo(brand, kBrandMax);
    osInfo_ = CutTo(osInfo, kOsInfoMax);
    clientVersion_ = CutTo(clientVersion, kClientVersionMax);
    engineVersion_ = CutTo(engineVersion, kEngineVersionMax);
    scc_ = CutTo(scc, kSccMax);

    // A damaged queue (a length no record may have) is kept aside at once: events appended to it
    // would go with it when it is dropped at the next send.
    for (QV::QvString const& queueFile : {path_, backupPath_}) {
        if (ScanFile(queueFile).corrupt) {
            QV::SetAsideDamagedFile(std::string(queueFile.View()));
            QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::Initialize %s is damaged: kept aside as "
                             "%s%s", static_cast<char const*>(queueFile), static_cast<char const*>(queueFile),
                             QV::kDamagedSuffix);
        }
    }
    // An older version rebuilt the backup through "<backup>.tmp"; one stopped half-way left it
    // beside a backup that is still whole (the rename that would replace it never came).
    QV::LinuxFile().RemoveFile(backupPath_ + ".tmp");
    // A record cut short by a crash would swallow every later append: cut it off first.
    FileScan const main = ScanFile(path_);
    if (main.opened && !main.corrupt && main.validEnd < main.size) {
        QV::LinuxFile f;
        if (f.Open(path_, QV::QvFile::kModeAppend, false) && f.Seek(static_cast<int>(main.validEnd))) f.Truncate();
        QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule,
                         "NetworkUsageReporterEx::Initialize dropped a cut-short last record (%lld bytes)",
                         static_cast<long long>(main.size - main.validEnd));
    }
    RecountLocked();

    if (!recordFile_.Open(path_, QV::QvFile::kModeAppend, false) &&
        !recordFile_.Open(path_, QV::QvFile::kModeCreate, false)) {
        return QV::QV_E_FAIL;
    }
    queueUncredentialed_ = host_->CanQueueUERWhenUncredentialed();
    cancelled_.store(false);  // the cancel of an earlier Uninitialize
    SetInitialized();
    if (stepSequence && host_->GetUerConnectSequence() > 1) host_->IncrementUerConnectSequence();
    return QV::QV_OK;
}

void NetworksUsageReporterEx::RecountLocked() {
    FileScan const main = ScanFile(path_);
    FileScan const backup = ScanFile(backupPath_);
    // The backup's records the server already took are not queued any more.
    int const backupPending =
        backup.corrupt ? 0 : backup.nonEmpty - FindResumePoint(backupPath_, backup, SendMark().Read()).sentNonEmpty;
    int const total = (main.corrupt ? 0 : main.nonEmpty) + backupPending;
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::ReadTotalNoRecords %i", total);
    std::lock_guard<std::mutex> lock(countMu_);
    count_ = total;
}

QVRESULT NetworksUsageReporterEx::Uninitialize() {
    if (!IsInitialized()) return QV::QV_E_FAIL;
    CancelCurrentRequest();
    std::lock_guard<std::mutex> lock(fileMu_);
    recordFile_.Close();
    SetUninitialized();
    return QV::QV_OK;
}

int NetworksUsageReporterEx::GetCurrentNoOfRecords() {
    std::lock_guard<std::mutex> lock(countMu_);
    return count_;
}

void NetworksUsageReporterEx::IncrementCurrNoOfRecords(int n) {
    std::lock_guard<std::mutex> lock(countMu_);
    count_ += n;
}

void NetworksUsageReporterEx::DecrementCurrNoOfRecords(int n) {
    std::lock_guard<std::mutex> lock(countMu_);
    count_ = count_ > n ? count_ - n : 0;
}

bool NetworksUsageReporterEx::RegistrationNumber(QV::QvString& number) {
    number.Empty();
    if (events_) events_->OnGetRegistration(number);
    // Placed bare into the JSON: anything but plain digits would break or inject into it.
    return AllDigits(number);
}

QVRESULT NetworksUsageReporterEx::GenerateBaseRecord(std::string& out, char const* kind, QV::QvString const& user,
                                                     Ssid ssidSource, QV::QvString const& givenSsid,
                                                     QV::QvArray<QV::WiFiNetwork> const* scanList) {
    if (!adapter_) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::GenerateBaseRecord no Wi-Fi adapter");
        return QV::QV_E_FAIL;
    }
    QV::IPConfig::IPConfigParams ip;
    if (QV::Failed(host_->GetIpConfig(ip))) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule,
                         "NetworkUsageReporterEx::GenerateBaseRecord QV::IPConfig::GetConfigParameters failed");
        ip = QV::IPConfig::IPConfigParams();
    }
    QV::QvString mac = host_->GetClientMac();
    mac.ToLower();
    mac.Replace("-", ":");

    out = "{ \"event\" : \"";
    out += kind;
    out += "\", \"protocol\" : 2, \"sessionid\" : \"";
    out += kRegPlaceholder;
    out += "-" + std::to_string(host_->GetUerConnectSequence());
    out += "\", \"counter\" : " + std::to_string(host_->GetAndIncrementUerCounter());
    out += ", \"user\" : \"" + Esc(user) + "\", \"cardmac\" : \"" + Esc(mac) + "\", ";
    if (ssidSource == Ssid::Given) {
        out += "\"ssid\" : \"" + Esc(givenSsid) + "\", ";
    } else {
        QV::WiFiNetwork connected;
        if (adapter_->GetConnectedNetwork(connected)) {
            out += "\"apmac\" : \"" + MacText(connected.bssid) + "\", \"ssid\" : \"" + Esc(SsidText(connected)) +
                   "\", \"sectype\" : \"" + SecurityText(connected) +
                   "\", \"sigstr\" : " + std::to_string(connected.signalStrength) + ", ";
        }
    }
    out += "\"systemdate\" : \"" + Esc(host_->GetSystemDate()) + "\", ";
    QV::QvString cfv;
    if (host_->GetConfigVersion(cfv)) out += "\"cfv\" : \"" + Esc(cfv) + "\", ";
    out += "\"ipaddr\" : \"" + Esc(ip.IPAddress) + "\", \"ipmask\" : \"" + Esc(ip.NetMask) + "\", \"ipdhcp\" : \"" +
           Esc(ip.DHCPIPAddress) + "\", \"ipdns\" : \"" + Esc(ip.DNSIPAddress) + "\", \"gwip\" : \"" +
           Esc(ip.GatewayIPAddress) + "\", ";
    QV::QvString reg;
    out += "\"reg\" : ";
    out += RegistrationNumber(reg) ? std::string(reg.View()) : std::string(kRegPlaceholder);
    out += ", \"scanlist\" : [";
    if (scanList) {
        for (int i = 0; i < scanList->Size(); ++i) {
            QV::WiFiNetwork const& n = (*scanList)[i];
            out += i == 0 ? " " : ", ";
            out += "{ \"bssid\" : \"" + MacText(n.bssid) + "\",\"rssi\" : " + std::to_string(n.rssi) +
                   ", \"ssid\" : \"" + Esc(SsidText(n)) + "\", \"type\" : \"" + SecurityText(n) + "\" }";
        }
    }
    out += " ], \"brand\" : \"" + Esc(brand_) + "\", \"osversion\" : \"" + Esc(osInfo_) + "\", \"clientversion\" : \"" +
           Esc(clientVersion_) + "\", \"sdkversion\" : \"" + Esc(engineVersion_) + "\", \"scc\" : \"" + Esc(scc_) +
           "\", \"currentdate\" : \"" + kDatePlaceholder + "\"";
    return QV::QV_OK;
}

QVRESULT NetworksUsageReporterEx::Queue(int kind, char const* operation, QV::QvString const& user, Ssid ssidSource,
                                        QV::QvString const& givenSsid, QV::QvArray<QV::WiFiNetwork> const* scanList,
                                        std::string const& tail) {
    static char const* const kKinds[] = {"ASSOCIATION", "LOGIN", "CHECK", "PROBE", "UI", "PERFORMANCE", "UPDATE"};
    if (!IsInitialized()) return QV::QV_E_FAIL;
    if (!host_->IsUerEnabled(kind)) return QV::QV_OK;
    int const limit = host_->GetUERRecordLimit();
    int const count = GetCurrentNoOfRecords();
    if (count >= limit || (user.GetLength() == 0 && !queueUncredentialed_)) {
        QV_TRACE_INFO(kNetworksUsageReporterExModule,
                      "NetworkUsageReporterEx::%s Exceeded UER record(Current: %i | Limit: %i)  limit OR username "
                      "is null, ignoring...",
                      operation, count, limit);
        return QV::QV_OK;
    }
    std::lock_guard<std::mutex> lock(fileMu_);
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::%s Queuing %s event...", operation, kKinds[kind]);
    std::string record;
    QVRESULT r = GenerateBaseRecord(record, kKinds[kind], user, ssidSource, givenSsid, scanList);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::%s GenerateBaseRecord failed", operation);
        return r;
    }
    record += tail;
    r = WriteRecordLocked(record);
    if (QV::Succeeded(r)) IncrementCurrNoOfRecords(1);
    return r;
}

QVRESULT NetworksUsageReporterEx::WriteRecordLocked(std::string const& record) {
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::WriteNurExRecordToFile Writing Content with length %i",
                  static_cast<int>(record.size()));
    // Uninitialize clears the flag under the file lock: nothing is written after it.
    if (!IsInitialized()) return QV::QV_E_FAIL;
    if (!recordFile_.IsOpen() && !recordFile_.Open(path_, QV::QvFile::kModeAppend, false)) return QV::QV_E_FAIL;
    int const before = recordFile_.GetFileSize("");
    if (before < 0) return QV::QV_E_FAIL;
    if (WriteFramed(recordFile_, record)) return QV::QV_OK;
    // A half-written record would hide every later one: take it back out.
    bool const rolledBack = recordFile_.Seek(before) && recordFile_.Truncate() && recordFile_.Flush();
    QV_TRACE_ERROR(QV::QV_E_FAIL, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::WriteNurExRecordToFile write failed%s",
                   rolledBack ? ", rolled back" : ", roll-back failed");
    return QV::QV_E_FAIL;
}

QVRESULT NetworksUsageReporterEx::QueueAssociationEvent(QV::QvString const& user, int associationTime,
                                                        int ipNegotiationTime, int dnsResolutionTime,
                                                        QV::QvString const& status, QV::QvString const& ssid) {
    std::string tail = ", \"associationtime\" : \"" + std::to_string(associationTime) +
                       "\" , \"ipnegotiationtime\" : \"" + std::to_string(ipNegotiationTime) +
                       "\" , \"dnsresolutiontime\" : \"" + std::to_string(dnsResolutionTime) +
                       "\" , \"associationstatus\" : \"" + Esc(status) + "\"  }";
    return Queue(TalConfiguration::UERAssociation, "QueueAssociationEvent", user,
                 ssid.GetLength() != 0 ? Ssid::Given : Ssid::Connected, ssid, nullptr, tail);
}

QVRESULT NetworksUsageReporterEx::QueueLoginEvent(QV::QvString const& user, int loginTime, int scriptStatusCode,
                                                  QV::QvString const& scriptName, QV::QvString const& loginUrl,
                                                  QV::QvString const& groupId, QV::QvString const& loginStatus,
                                                  QV::QvString const& requestList) {
    std::string tail = ", \"logintime\" : \"" + std::to_string(loginTime) + "\", \"scriptname\" : \"" +
                       Esc(scriptName) + "\", \"scriptstatuscode\" : \"" + std::to_string(scriptStatusCode) +
                       "\", \"loginurl\" : \"" + Esc(loginUrl) + "\", \"groupid\" : \"" + Esc(groupId) +
                       "\", \"loginstatus\" : \"" + Esc(loginStatus) + "\", \"requests\" : [" +
                       std::string(requestList.View()) + " ] }";
    return Queue(TalConfiguration::UERLogin, "QueueLoginEvent", user, Ssid::Connected, QV::QvString(), nullptr, tail);
}

QVRESULT NetworksUsageReporterEx::QueueCheckEvent(QV::QvString const& user, QV::QvString const& checkStatus,
                                                  QV::QvString const& requestList,
                                                  QV::QvArray<QV::WiFiNetwork> const& scanList) {
    std::string tail = ", \"checkstatus\" : \"" + Esc(checkStatus) + "\",\"requests\" : [" +
                       std::string(requestList.View()) + " ] }";
    return Queue(TalConfiguration::UERCheck, "QueueCheckEvent", user, Ssid::Connected, QV::QvString(), &scanList,
                 tail);
}

QVRESULT NetworksUsageReporterEx::QueueProbeEvent(QV::QvString const& user, int probeStatus, int probeTime) {
    std::string tail = ", \"probestatus\" : \"" + std::to_string(probeStatus) +
                       "\", \"probetime\" : " + std::to_string(probeTime) + " }";
    return Queue(TalConfiguration::UERProbe, "QueueProbeEvent", user, Ssid::Connected, QV::QvString(), nullptr, tail);
}

QVRESULT NetworksUsageReporterEx::QueueUiEvent(QV::QvString const& user, QV::QvString const& reason,
                                               QV::QvArray<QV::WiFiNetwork> const& scanList) {
    std::string tail = ", \"ui_reason\" : \"" + Esc(reason) + "\" }";
    return Queue(TalConfiguration::UERUi, "QueueUiEvent", user, Ssid::Connected, QV::QvString(), &scanList, tail);
}

QVRESULT NetworksUsageReporterEx::QueuePerformanceRecord(QV::QvString const& user, QV::QvString const& operationType,
                                                         QV::QvString const& operationResult,
                                                         char const* failureReason, int operationTime,
                                                         int signalCount,
                                                         QV::QvArray<QV::WiFiNetwork> const& scanList) {
    std::string tail = ", \"operationtype\" : \"" + Esc(operationType) + "\" , \"operationtime\" : " +
                       std::to_string(operationTime) + " , \"operationresult\" : \"" + Esc(operationResult) + "\" ";
    if (failureReason && *failureReason) tail += ", \"failurereason\" : \"" + Esc(failureReason) + "\" ";
    tail += signalCount >= 0 ? ", \"signalcount\" : " + std::to_string(signalCount) + " }" : std::string(" } ");
    return Queue(TalConfiguration::UERPerformance, "QueuePerformanceRecord", user, Ssid::Connected, QV::QvString(),
                 &scanList, tail);
}

QVRESULT NetworksUsageReporterEx::QueueUpdateEvent(QV::QvString const& user, QV::QvString const& updateService,
                                                   QV::QvString const& url, QV::QvString const& result,
                                                   QV::QvString const& newVersion, QV::QvString const& started,
                                                   QV::QvString const& nextAttempt,
                                                   QV::QvArray<QV::WiFiNetwork> const& scanList) {
    std::string tail = ", \"updateservice\" : \"" + Esc(updateService) + "\", \"url\" : \"" + Esc(url) +
                       "\", \"result\" : \"" + Esc(result) + "\", \"newversion\" : \"" + Esc(newVersion) +
                       "\", \"started\" : \"" + Esc(started) + "\", \"nextattempt\" : \"" + Esc(nextAttempt) + "\" }";
    return Queue(TalConfiguration::UERUpdate, "QueueUpdateEvent", user, Ssid::Connected, QV::QvString(), &scanList,
                 tail);
}

void NetworksUsageReporterEx::CancelCurrentRequest() {
    cancelled_.store(true);
    request_.Cancel();
}

QVRESULT NetworksUsageReporterEx::SendPendingRequests(bool force) {
    if (!IsInitialized()) return QV::QV_E_FAIL;
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::SendPendingRequests");
    QV::LinuxFile probe;
    // What an earlier send left aside (a failed batch, or an upload a crash cut short) goes first.
    // Without the file lock: it is this thread's alone, and its upload may stall for its whole
    // time-out.
    if (probe.Exists(backupPath_)) {
        QVRESULT const r = SendFileToBackend(true);
        if (QV::Failed(r)) return r;
    }
    // A mark whose backup is gone (a stop between dropping the two) must never be read as the
    // next backup's.
    if (!SendMark().Clear()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kNetworksUsageReporterExModule,
                       "NetworkUsageReporterEx::SendPendingRequests cannot remove a stale send mark");
        return QV::QV_E_FAIL;
    }
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::SendPendingRequests Flushing contents on Main file");
    {
        // The file lock covers only the move aside: an upload may stall for its whole time-out,
        // and every thread that queues an event would wait that long behind it.
        std::lock_guard<std::mutex> lock(fileMu_);
        recordFile_.Close();
        if (!probe.Rename(path_, backupPath_)) {
            // Keep queuing into the record file: closed, every later event would be lost.
            if (!recordFile_.Open(path_, QV::QvFile::kModeAppend, false)) {
                QV_TRACE_ERROR(QV::QV_E_FAIL, kNetworksUsageReporterExModule,
                               "NetworkUsageReporterEx::SendPendingRequests reopen failed");
            }
            return QV::QV_E_FAIL;
        }
        // Should this fail, the next queued event opens the record file again.
        if (!recordFile_.Open(path_, QV::QvFile::kModeCreate, false)) return QV::QV_E_FAIL;
    }
    // The backup belongs to this thread alone; events queued meanwhile go to the fresh record file.
    return SendFileToBackend(force);
}

UsageSendMark NetworksUsageReporterEx::SendMark() const { return UsageSendMark(std::string(backupPath_.View())); }

void NetworksUsageReporterEx::DropBackup() {
    // The backup first: a stop between the two leaves a mark without a backup, which the next
    // send removes; the other order would leave a whole backup to be sent again.
    QV::LinuxFile().RemoveFile(backupPath_);
    SendMark().Clear();
}

QVRESULT NetworksUsageReporterEx::SendFileToBackend(bool force) {
    QV::LinuxFile f;
    if (f.GetFileSize(backupPath_) == 0) {
        DropBackup();
        return QV::QV_OK;
    }
    FileScan const scan = ScanFile(backupPath_);
    if (!scan.opened) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::SendFileToBackend file.Open( %s ) failed",
                       static_cast<char const*>(backupPath_));
        return QV::QV_E_FAIL;
    }
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::IsFileCorrupt Found %i records", scan.records);
    if (scan.corrupt) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::SendFileToBackend UER file %s is corrupt: kept "
                         "aside as .damaged", static_cast<char const*>(backupPath_));
        QV::SetAsideDamagedFile(std::string(backupPath_.View()));
        SendMark().Clear();
        // The recount reads the record file too: no append may be half-way through it.
        std::lock_guard<std::mutex> lock(fileMu_);
        RecountLocked();
        return QV::QV_OK;
    }
    UsageSendMark const mark = SendMark();
    ResumePoint const resume = FindResumePoint(backupPath_, scan, mark.Read());
    if (resume.markIgnored || (resume.offset == 0 && mark.Exists())) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule,
                         "NetworkUsageReporterEx::SendFileToBackend the send mark does not fit %s: sending it whole",
                         static_cast<char const*>(backupPath_));
    }
    int const pending = scan.nonEmpty - resume.sentNonEmpty;
    if (pending == 0) {
        DropBackup();  // all taken; the process stopped before it could drop the file
        return QV::QV_OK;
    }
    int const batchSize = host_->GetUERBatchSize() > 0 ? host_->GetUERBatchSize() : 1;
    if (!force && pending < batchSize) {
        QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworkUsageReporterEx::SendFileToBackend %s has %i records, not enough to flush",
                      static_cast<char const*>(backupPath_), pending);
        return QV::QV_E_FAIL;
    }
    if (!f.Open(backupPath_, QV::QvFile::kModeRead, false) || !f.Seek(static_cast<int>(resume.offset))) {
        return QV::QV_E_FAIL;
    }
    int64_t pos = resume.offset;
    UsageSentPrefixHash hash = resume.hash;
    std::vector<std::string> batch;
    std::string record;
    for (;;) {
        batch.clear();
        while (static_cast<int>(batch.size()) < batchSize && ReadRecord(f, pos, scan.validEnd, record, hash)) {
            if (!record.empty()) batch.push_back(std::move(record));
        }
        if (batch.empty()) break;
        QVRESULT const r = cancelled_.load() ? QV::QV_HTTP_E_ABORTED
                                             : MakeHTTPRequest(batch.data(), static_cast<int>(batch.size()));
        if (QV::Failed(r)) {
            // The backup stays as it is; its mark names what the server took before this batch.
            QV_TRACE_ERROR(r, kNetworksUsageReporterExModule, "NetworkUsageReporterEx::SendFileToBackend Failed sending request");
            return r;
        }
        // One small synced append right after the answer: a kill from here on resends nothing the
        // server took; only a kill while the answer is on its way resends this batch.
        if (pos < scan.validEnd && !mark.Store({pos, scan.size, hash.Value()})) {
            QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule,
                             "NetworkUsageReporterEx::SendFileToBackend could not mark the sent batch of %s",
                             static_cast<char const*>(backupPath_));
        }
        DecrementCurrNoOfRecords(static_cast<int>(batch.size()));
    }
    f.Close();
    DropBackup();
    return QV::QV_OK;
}

QVRESULT NetworksUsageReporterEx::MakeHTTPRequest(std::string const* records, int count) {
    if (count <= 0) return QV::QV_E_FAIL;
    std::string body = "{\"events\" : [";
    for (int i = 0; i < count; ++i) {
        if (i) body += ",";
        body += records[i];
    }
    body += "]}";
    ReplaceAll(body, kDatePlaceholder, std::string(host_->GetSystemDate().View()));
    if (body.find(kRegPlaceholder) != std::string::npos) {
        QV::QvString reg;
        if (!RegistrationNumber(reg)) {
            QV_TRACE_INFO(kNetworksUsageReporterExModule,
                          "NetworksUsageReporterEx::MakeHTTPRequest Registration number not available yet, abort "
                          "sending request");
            return QV::QV_E_FAIL;
        }
        ReplaceAll(body, kRegPlaceholder, std::string(reg.View()));
    }
    QV::HttpRequestParams params;
    params.method = QV::kHttpMethodPost;
    params.userAgent = QV::UasUtil::GetUAS();
    params.url = url_;
    params.followLocation = true;
    params.certificateFlags = 0;
    params.timeoutSeconds = 30;
    params.proxyType = 1;
    request_.Reset();
    // Reset forgets a cancel the request took just before it; the reporter's own flag keeps it.
    if (cancelled_.load()) return QV::QV_HTTP_E_ABORTED;
    request_.SetRequestParams(params);
    QV::QvString content;
    content.SetString(body.data(), static_cast<uint32_t>(body.size()));
    request_.AddContent(QV::HttpContentTypeQerJson, content);
    QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworksUsageReporterEx::MakeHTTPRequest( %s )", static_cast<char const*>(url_));
    QV::HttpResponse response;
    QVRESULT const r = request_.Send(response, nullptr, false);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kNetworksUsageReporterExModule, "NetworksUsageReporterEx::MakeHTTPRequest HTTP send failed with Status: %i %s ",
                       response.status.code, static_cast<char const*>(response.status.reason));
        return r;
    }
    int const status = response.status.code;
    if (status == 200) return QV::QV_OK;
    if (status == 400) {
        QV_TRACE_INFO(kNetworksUsageReporterExModule, "NetworksUsageReporterEx::MakeHTTPRequest Received %i, discarding queued event", status);
        return QV::QV_OK;
    }
    QV_TRACE_WARNING(QV::QV_E_FAIL, kNetworksUsageReporterExModule, "NetworksUsageReporterEx::MakeHTTPRequest Received %i, aborting Send",
                     status);
    return QV::QV_E_FAIL;
}

}  // namespace TamselAppLayer
