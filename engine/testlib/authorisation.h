#pragma once
// The agent's authorisation with its controller: the "corvaneconfig" request, the reply's
// key=value lines, the hold-offs after failures, de- and re-authorisation, the one-shot
// permissions suffix and the dormant authorisation thread.
//
// Threads and locks: the authorisation mutex guards the record; the request runs without it.
// While it is held only the task table, the controller record and the audit log are called
// (none of them waits for this mutex). Safe from any thread.

#include <cstdint>
#include <string>

namespace Trevanta {

constexpr uint32_t kAuthIntervalMs = 60000;
constexpr uint32_t kAuthHoldoffStepMs = 60000;
constexpr uint32_t kAuthHoldoffMaxMs = 180000;
constexpr int kAuthRetries = 4;
constexpr uint32_t kAgentFirmwareVersion = 0x0300001D;

// A copy of the authorisation record.
struct AuthorisationView {
    bool granted = false;
    bool statusKnown = false;
    std::string status;
    std::string agentId;
    std::string agentName;
    std::string uniqueName;  // the one the server gave
    std::string taskHash;
    int rxWindow = 0, txWindow = 0, mtu = 0;
    bool mtuNegotiationOff = false, netMonitorOff = false;
    uint32_t minFirmware = 0, latestFirmware = 0;
    int serverMode = 0;  // 0 disabled, 1 agents only, 2 enabled
    int retries = 0;
    uint32_t intervalMs = kAuthIntervalMs;
    uint32_t holdoffMs = 0;  // length of the current hold-off (0: none)
    bool holdoffRunning = false;
    bool tasksFetched = false;
    bool perAgentFlag = false;  // "actplc=no"
    uint32_t vlsVersion = 0;
    int testDelay = 0, maxTestDelay = 0;
    std::string satelliteConfig, satelliteHash;
    uint32_t speedCacheSignature = 0;
    std::string permissions;  // the pending one-shot suffix
};

AuthorisationView GetAuthorisation();

// Applies the reply lines (LF or CR LF, values trimmed). True when a "status=" line was seen.
bool HBRADecodeAuthorisation(const char* text, int length);
// One request to the controller; true on a 200 reply with a "status=" line.
bool RequestAuthorisation();
// The per-tick check: hold-off, stand-alone rule, request interval, request.
void CheckAuthorisation();
void DeAuthorise();
// Logs "Force re-authorise", de-authorises and allows a request at once.
void ReAuthorise();
// The next authorisation request carries "&agents=…&server=…&autopermit=…" once.
int RequestTestTaskManagerPermissions(void* handle, int noAgents, int serverMode, int autoPermit);
// The agent fetched the task list of the current grant.
void SetAuthorisationTasksFetched();
// The tasks of this grant must be fetched again.
void ClearAuthorisationTasksFetched();
// Forgets everything (a new agent), by default but the permissions asked for the next request.
void ResetAuthorisation(bool keepPermissions = true);

// The dormant thread: CheckAuthorisation once a second after the first interval; stopping waits
// in 100 ms steps. Start answers false when one already runs or the thread cannot start.
bool StartAuthorisationThread();
void StopAuthorisationThread();

}  // namespace Trevanta
