/*
 * Keeps the agent's grant from its controller: asks over HTTP, reads the key=value reply into one
 * shared record and carries out what the reply means for the task table. CheckAuthorisation
 * decides when a request is due, RequestAuthorisation sends it, and DecodeReply applies the answer
 * line by line. The record is guarded by authMutex, which is not held during the HTTP request or
 * the calls that change tasks; such work is noted under the lock and done after it is released. A
 * background thread can drive the checks, and RequestAuthorisation can also be called directly.
 */
#include "testlib/authorisation.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "testlib/agent_config.h"
#include "testlib/audit_log.h"
#include "testlib/controller_record.h"
#include "testlib/device_identity.h"
#include "testlib/http_client.h"
#include "testlib/http_session.h"
#include "testlib/library_threads.h"
#include "testlib/network_statistics.h"
#include "testlib/run_clock.h"
#include "testlib/server_record.h"
#include "testlib/task_schedule.h"
#include "testlib/task_sessions.h"
#include "testlib/test_errors.h"
#include "testlib/text_coding.h"

namespace Trevanta {

namespace {

// Adds the request timing to the public view. GetAuthorisation copies out just the
// AuthorisationView part, so these fields stay inside.
struct Record : AuthorisationView {
    bool requested = false;     // a request was made since the last reset
    uint32_t lastRequest = 0;   // ticks
    uint32_t holdoffStart = 0;  // ticks, while holdoffRunning
};

std::mutex authMutex;
Record& Auth() {
    static Record r;
    return r;
}

// 1 from a successful claim in StartAuthorisationThread until the thread's last step;
// StopAuthorisationThread waits for the 0.
std::atomic<int> threadRunning{0};
std::atomic<bool> threadStop{false};

// Texts from a reply are cut to these lengths before they are stored, so a long reply cannot grow
// the record.
constexpr size_t kMaxText = 63;
constexpr size_t kMaxStatus = 127;

std::string Trim(std::string s) {
    // The carriage return is among the trimmed characters, so replies with CRLF line ends give
    // clean values.
    size_t b = s.find_first_not_of(" \t\r");
    if (b == std::string::npos) return {};
    size_t e = s.find_last_not_of(" \t\r");
    return s.substr(b, e - b + 1);
}

// A decimal number of at most `hi` (larger ones saturate there); false (nothing stored) for a
// value that is not a number or is negative.
bool Number(const std::string& v, long long hi, long long* out) {
    // Only the first character is checked, so trailing text is ignored: "12abc" gives 12. With a
    // limit of 65535, "70000" gives 65535, while "-5" is refused and the old value stays.
    if (v.empty() || !isdigit(static_cast<unsigned char>(v[0]))) return false;
    errno = 0;
    long long n = strtoll(v.c_str(), nullptr, 10);
    *out = errno == ERANGE ? hi : std::min(n, hi);
    return true;
}

bool Hex(const std::string& v, uint32_t* out) {
    if (v.empty() || !isxdigit(static_cast<unsigned char>(v[0]))) return false;
    errno = 0;
    unsigned long long n = strtoull(v.c_str(), nullptr, 16);
    // Unlike Number, a value beyond 32 bits is refused rather than saturated.
    if (errno != 0 || n > UINT32_MAX) return false;
    *out = static_cast<uint32_t>(n);
    return true;
}

bool StartsWith(const std::string& s, const char* prefix) { return s.compare(0, strlen(prefix), prefix) == 0; }

// Clears the grant and what it carried; the caller holds the mutex. True when it was granted.
bool DeAuthoriseLocked(Record& r) {
    // The status goes in any case, the rest only with a standing grant. Clearing the task hash
    // matters: after a new grant even an unchanged hash counts as new, and the task list is
    // fetched again.
    r.status.clear();
    bool was = r.granted;
    if (was) {
        r.granted = false;
        r.serverMode = 0;
        r.retries = 0;
        r.perAgentFlag = false;
        r.agentId.clear();
        r.taskHash.clear();
    }
    return was;
}

void AfterDeAuthorise(bool wasGranted) {
    // Must run without authMutex, and only on a real loss of the grant, so repeated refusals do
    // not mark the tasks again.
    if (wasGranted) {
        SetTaskInstanceId("");
        MarkAllTasksForDeletion();
    }
}

// What a reply asks of the task table, done once the mutex is released.
struct ReplyActions {
    bool deAuthorised = false;
    bool taskHashChanged = false;
    bool restartTasks = false;
    std::string instanceId;
    bool hasInstanceId = false;
};

void ApplyLine(Record& r, const std::string& key, const std::string& value, ReplyActions* a, bool* sawStatus) {
    long long n = 0;
    if (key == "status") {
        *sawStatus = true;
        // Any status beginning with "auth" counts as a known one, refusals included.
        if (StartsWith(value, "auth")) r.statusKnown = true;
        r.status = value.substr(0, kMaxStatus);
        if (value == "authgranted") {
            r.granted = true;
            // A grant refills the allowance of failed requests that RequestAuthorisation counts
            // down.
            r.retries = kAuthRetries;
        } else {
            a->deAuthorised = a->deAuthorised || DeAuthoriseLocked(r);
            // DeAuthoriseLocked has just emptied the status, so the refusal's text is stored a
            // second time.
            r.status = value.substr(0, kMaxStatus);
        }
    } else if (key == "runserver") {
        r.serverMode = value == "yes" ? 2 : value == "ao" ? 1 : 0;
    } else if (key == "hbssconf") {
        r.satelliteConfig = value.substr(0, kMaxStatus);
    } else if (key == "satellitehash") {
        r.satelliteHash = value.substr(0, kMaxText);
    } else if (StartsWith(key, "lastmod")) {
        // The key is matched by prefix and the value is read from its first digit on, so leading
        // quotes or letters do no harm.
        size_t d = value.find_first_of("0123456789");
        if (d != std::string::npos && Number(value.substr(d), UINT32_MAX, &n)) r.speedCacheSignature = static_cast<uint32_t>(n);
    } else if (key == "rtaid") {
        r.agentId = value.substr(0, kMaxText);
    } else if (key == "rtaname") {
        r.agentName = value.substr(0, kMaxText);
    } else if (key == "waitfor") {
        // Seconds become milliseconds. The bound is 4294967, whose product 4294967000 still fits
        // 32 bits; 0 is ignored, as it would leave no pause between requests.
        if (Number(value, UINT32_MAX / 1000, &n) && n > 0) r.intervalMs = static_cast<uint32_t>(n * 1000);
    } else if (key == "uniquename") {
        r.uniqueName = value == "-" ? std::string() : value.substr(0, kMaxText);
    } else if (key == "instanceid") {
        a->instanceId = value.substr(0, 263);
        a->hasInstanceId = true;
    } else if (key == "tcprxwindow") {
        if (Number(value, 65535, &n)) r.rxWindow = static_cast<int>(n);
    } else if (key == "tcptxwindow") {
        if (Number(value, 65535, &n)) r.txWindow = static_cast<int>(n);
    } else if (key == "tcpmtu") {
        if (Number(value, 65535, &n)) r.mtu = static_cast<int>(n);
    } else if (key == "tcpmtuneg") {
        // Anything not starting with y or Y turns it off, an empty value too; a reply without this
        // line leaves it on, the preset in DecodeReply.
        r.mtuNegotiationOff = value.empty() || (value[0] != 'y' && value[0] != 'Y');
    } else if (key == "netdownmon") {
        r.netMonitorOff = value.empty() || (value[0] != 'y' && value[0] != 'Y');
    } else if (key == "minfirmware") {
        Hex(value, &r.minFirmware);
    } else if (key == "latestfirmware") {
        Hex(value, &r.latestFirmware);
    } else if (key == "vlsver") {
        uint32_t v = 0;
        // The top bit tells a version that was sent from none: 0 is stored as 0x80000000 and 5 as
        // 0x80000005, while plain 0 means absent or unreadable.
        if (Number(value, 0x7FFFFFFF, &n)) v = static_cast<uint32_t>(n) | 0x80000000u;
        r.vlsVersion = v;
    } else if (key == "testdelay") {
        if (Number(value, INT32_MAX, &n)) r.testDelay = static_cast<int>(n);
    } else if (key == "maxtestdelay") {
        if (Number(value, INT32_MAX, &n)) r.maxTestDelay = static_cast<int>(n);
    } else if (key == "taskhash") {
        std::string hash = value.substr(0, kMaxText);
        // Only a different hash has an effect, so a controller may repeat the same one in each
        // reply without stopping running tests.
        if (hash != r.taskHash) {
            r.taskHash = hash;
            a->taskHashChanged = true;
        }
    } else if (key == "actplc") {
        r.perAgentFlag = StartsWith(value, "no");
    } else if (key == "rstwo") {
        a->restartTasks = true;
    }
}

bool DecodeReply(const std::string& reply) {
    ReplyActions a;
    bool sawStatus = false;
    bool log = IsHTTPSessionLogEnabled();
    {
        std::lock_guard<std::mutex> lock(authMutex);
        Record& r = Auth();
        // Tuning values start from the configuration on every reply.
        r.rxWindow = HBRAGetTcpRxWindow();
        // These configuration getters run under authMutex and so must not call back into this
        // record.
        r.txWindow = HBRAGetTcpTxWindow();
        r.mtu = HBRAGetTcpMTU();
        r.mtuNegotiationOff = false;
        r.netMonitorOff = HBRAGetNetMonDisabled() != 0;
        r.vlsVersion = 0;
        size_t start = 0;
        while (start < reply.size()) {
            size_t end = reply.find('\n', start);
            if (end == std::string::npos) end = reply.size();
            std::string line = Trim(reply.substr(start, end - start));
            start = end + 1;
            // The first equals sign splits the line, so a value may contain more of them:
            // "rtaid=A=1" gives the value "A=1". Lines without one are skipped.
            size_t eq = line.find('=');
            if (line.empty() || eq == std::string::npos) continue;
            if (log) AuditLog("%s\n", line.c_str());
            ApplyLine(r, Trim(line.substr(0, eq)), Trim(line.substr(eq + 1)), &a, &sawStatus);
        }
    }
    uint32_t vls = GetAuthorisation().vlsVersion;
    if (vls != 0) SetTargetServerVlsVersion(vls);
    // Comes before the loss of a grant is handled, which empties the instance id: a reply that
    // takes the grant away leaves none, even if it sent one.
    if (a.hasInstanceId) SetTaskInstanceId(a.instanceId);
    AfterDeAuthorise(a.deAuthorised);
    if (a.taskHashChanged) {
        // The running sessions belong to the old list.
        KillAllTests();
        MarkTaskListDue();
    }
    if (a.restartTasks) RestartAllTasks();
    // True for a refusal as well: it says that the controller answered, not that it granted.
    return sawStatus;
}

}  // namespace

AuthorisationView GetAuthorisation() {
    std::lock_guard<std::mutex> lock(authMutex);
    return Auth();
}

bool HBRADecodeAuthorisation(const char* text, int length) {
    if (!text || length <= 0) return false;
    return DecodeReply(std::string(text, static_cast<size_t>(length)));
}

bool RequestAuthorisation() {
    ServerRecord controller = GetTargetServer();
    std::string host = ServerHost(controller);
    if (host.empty()) {
        UpdateNetworkStatistics(0);  // the controller's name did not resolve: no answer
        return false;
    }
    uint8_t mac[6];
    HBRAGetMACAddress(mac);
    std::string permissions;
    {
        std::lock_guard<std::mutex> lock(authMutex);
        // Copied under the lock, since the request below may take long and must not block readers
        // of the record.
        permissions = Auth().permissions;
    }
    // The longest result is 63 characters: 24 for the address, 21 for the firmware version and 18
    // for the uptime.
    char fixed[160];
    snprintf(fixed, sizeof(fixed), "&macaddress=%02X%02X%02X%02X%02X%02X&firmwarever=%08X&uptime=%u", mac[0], mac[1],
             mac[2], mac[3], mac[4], mac[5], kAgentFirmwareVersion, GetRunTime());
    std::string path = "/velora/rta/corvaneconfig?boarduid=" + URLEncodeString(HBRAGetBoardUniqueID().c_str()) +
                       "&localid=" + URLEncodeString(HBRAGetUniqueName().c_str()) + fixed + permissions +
                       (IsInternalAgent() ? "&type=trv1" : "&type=trv");
    if (IsHTTPSessionLogEnabled()) {
        AuditLog("\nGetting Authorisation from '%s' at %s\n", host.c_str(), GetRunTimeString().c_str());
    }
    std::string body;
    int status = HttpGetWithPort(host.c_str(), controller.port, path.c_str(), AppendReplyBody, &body);
    bool ok = false;
    int outcome = status;  // what the network statistics count
    if (status != 200) {
        ShowHttpResultCode("Failed to get authorisation.", status);
    } else if (DecodeReply(body)) {
        ok = true;
        std::lock_guard<std::mutex> lock(authMutex);
        // The wish has been delivered. After a failed request it stays and goes out again with the
        // next one.
        Auth().permissions.clear();
    } else {
        AuditLog("Invalid authorisation response - possibly from the gateway\n");
        // A reply with code 200 but no status line counts as a failure in the statistics too, not
        // as an answer.
        outcome = -1;
    }
    bool granted = false;
    bool wasGranted = false;
    {
        std::lock_guard<std::mutex> lock(authMutex);
        Record& r = Auth();
        granted = r.granted;
        if (!ok) {
            // A grant outlives single failures. With an allowance of 3, two failed requests in a
            // row leave it standing and the third takes it; a new grant in between starts the
            // count again.
            if (r.retries > 0) --r.retries;
            if (r.retries == 0) wasGranted = DeAuthoriseLocked(r);
        }
    }
    AfterDeAuthorise(wasGranted);
    // Shown here only when no background thread is running.
    if (ok && granted && threadRunning.load() == 0) ShowWorkOrder(GetAuthorisation().agentName);
    // After the grant is settled: a post of the statistics goes out only while granted.
    UpdateNetworkStatistics(outcome);
    return ok;
}

void CheckAuthorisation() {
    uint32_t polling = CopyTaskTable().pollingMs;
    {
        std::lock_guard<std::mutex> lock(authMutex);
        Record& r = Auth();
        if (r.holdoffRunning) {
            // The end of the holdoff does not by itself send a request: the interval test below
            // must pass too, so after a failure the longer of the two waits counts.
            if (TicksSince(r.holdoffStart) < r.holdoffMs) return;
            r.holdoffRunning = false;
        }
    }
    if (!HBRAGetGroupName().empty()) {
        // A stand-alone agent is never granted; its own fetch rule makes the task list due.
        std::lock_guard<std::mutex> lock(authMutex);
        Auth().granted = false;
        return;
    }
    {
        std::lock_guard<std::mutex> lock(authMutex);
        const Record& r = Auth();
        uint32_t wait = r.intervalMs;
        // Task polling can shorten the wait but not lengthen it: 60000 against an interval of
        // 300000 gives 60000, and 0 means no polling.
        if (polling != 0) wait = std::min(wait, polling);
        if (r.requested && TicksSince(r.lastRequest) < wait) return;
    }
    // Called without the lock because it takes authMutex itself and waits for the network.
    bool ok = RequestAuthorisation();
    bool due = false;
    {
        std::lock_guard<std::mutex> lock(authMutex);
        Record& r = Auth();
        if (ok) {
            r.holdoffStart = 0;
            r.holdoffMs = 0;
            r.holdoffRunning = false;
            // Stays true on each successful check until SetAuthorisationTasksFetched is called, so
            // a task list that could not be fetched is asked for again.
            due = r.granted && !r.tasksFetched;
        } else {
            r.holdoffStart = GetMsTicks();
            // Each failure in a row adds one step until the maximum is reached; one success sets
            // the holdoff back to 0.
            if (r.holdoffMs < kAuthHoldoffMaxMs) r.holdoffMs += kAuthHoldoffStepMs;
            r.holdoffRunning = true;
        }
        r.requested = true;
        // Taken after the request, so the interval runs from its end and a slow controller is not
        // asked again at once.
        r.lastRequest = GetMsTicks();
    }
    if (due) MarkTaskListDue();
}

void DeAuthorise() {
    bool was = false;
    {
        std::lock_guard<std::mutex> lock(authMutex);
        was = DeAuthoriseLocked(Auth());
    }
    AfterDeAuthorise(was);
}

void ReAuthorise() {
    AuditLog("Force re-authorise\n");
    // Takes authMutex itself and so has to come before the lock below.
    DeAuthorise();
    std::lock_guard<std::mutex> lock(authMutex);
    Record& r = Auth();
    // Makes the next CheckAuthorisation ask without waiting for the interval; no request is sent
    // from here.
    r.requested = false;
    r.lastRequest = 0;
    r.holdoffStart = 0;
    r.holdoffMs = 0;
    r.holdoffRunning = false;
}

int RequestTestTaskManagerPermissions(void*, int noAgents, int serverMode, int autoPermit) {
    // Stored for the next request, not sent now. The longest text,
    // "&agents=yes&server=full&autopermit=yes", has 38 characters and so passes the cut below
    // whole.
    std::string text = std::string("&agents=") + (noAgents ? "no" : "yes") +
                       "&server=" + (serverMode == 1 ? "ao" : serverMode == 2 ? "no" : "full") +
                       "&autopermit=" + (autoPermit ? "yes" : "no");
    std::lock_guard<std::mutex> lock(authMutex);
    Auth().permissions = text.substr(0, 59);
    return 0;
}

void SetAuthorisationTasksFetched() {
    std::lock_guard<std::mutex> lock(authMutex);
    Auth().tasksFetched = true;
}

void ClearAuthorisationTasksFetched() {
    std::lock_guard<std::mutex> lock(authMutex);
    Auth().tasksFetched = false;
}

void ResetAuthorisation(bool keepPermissions) {
    std::lock_guard<std::mutex> lock(authMutex);
    // Saved before the record is replaced by a fresh one, which would otherwise drop the wish not
    // yet sent.
    std::string permissions = keepPermissions ? std::move(Auth().permissions) : std::string();
    Auth() = Record();
    Auth().permissions = std::move(permissions);
}

namespace {

void RunAuthorisationThread(void*) {
    uint32_t start = GetMsTicks();
    while (!threadStop.load()) {
        // `start` stays at the thread's beginning, so this delays the first check by one interval.
        // After that CheckAuthorisation is called about once a second and keeps to its own waits.
        if (TicksSince(start) >= GetAuthorisation().intervalMs) CheckAuthorisation();
        // The second is slept in tenths so that a stop request is noticed quickly.
        for (int i = 0; i < 10 && !threadStop.load(); ++i) Suspend(100);
    }
    threadRunning.store(0);
}

}  // namespace

bool StartAuthorisationThread() {
    int expected = 0;
    // The exchange lets one caller through; a second start while the thread runs returns false and
    // leaves the stop flag alone.
    if (!threadRunning.compare_exchange_strong(expected, 1)) return false;
    threadStop.store(false);
    return StartThread(RunAuthorisationThread, nullptr, false, &threadRunning, "trv-auth") != 0;
}

void StopAuthorisationThread() {
    // Waits until the thread has left its loop, including a request still in progress. Calling it
    // from that thread itself would wait forever.
    threadStop.store(true);
    while (threadRunning.load() != 0) Suspend(100);
}

}  // namespace Trevanta
