#pragma once
// QosManager: one QoS run. It asks the operator's QoS controller for a work order for the
// network the device is on, hands the work order to the test library's remote agent, waits for
// the agent to finish it, stops the agent, and reports the work order done; each step goes to
// the caller's status callback as (code, subCode):
//   (2,0) (3,0) the run begins and asks for the work order;
//   (5,r) (12,r) no work order (r: QosReplies work-order result);
//   (6,0) executing; then (9,0) executed, or on failure the done report and (12,8);
//   (11,9) the done report failed, (12,9) after a good execution; (12,0) success.
// The agent waits run on the engine clock: polls every `stepMs` until the agent has its task
// list, then every 10000 ms until the work order is complete, at most `limitMs` each; a work
// order seen complete counts as executed even when the agent then had to be stopped. The stop
// waits for the agent's teardown 30000 ms at most, holding the library's shared done flag (the
// teardown may outlast the wait). Trace tag "QOSM"; the Authorization header and the work
// order's password never reach the trace.
//
// Threads: RunTest on the QoS worker's thread; the QosRunControl is shared with the worker,
// whose Stop (any thread) ends every wait and the request in flight. After a stop no status is
// posted and no request is sent.

#include <atomic>
#include <memory>
#include <string>

#include "applayer/qos_replies.h"
#include "applayer/tal_api.h"
#include "foundation/http_request_wrapper.h"
#include "foundation/stoppable_http_request.h"
#include "foundation/linux_semaphore.h"
#include "testlib/test_library.h"

namespace TamselAppLayer {

// Shared by one run and its worker: the stop request, the wake-up of the run's waits and the
// run's HTTP request (Cancel from any thread, the rest on the run's thread).
class QosRunControl {
public:
    // Ends every wait now and later, and the request in flight.
    void Stop();
    bool Stopped() const { return stopped_.load(); }
    // Waits `ms` of the engine clock; false (at once) once stopped.
    bool Sleep(int ms);
    QV::HttpRequestWrapper& Http() { return http_; }

private:
    std::atomic<bool> stopped_{false};
    QV::LinuxSemaphore wake_;
    // Stopped with the run: a request whose owner read "not stopped" just before the stop and
    // only then built it (which forgets an earlier cancel) is refused as it starts.
    QV::StoppableHttpRequest<QV::HttpRequestWrapper> http_;
};

// What a run needs to know of the device and the network (the run's own copies).
struct QosRunInfo {
    std::string ssid;
    std::string bssid;
    int signal = 0;
    std::string registration;
    std::string dataPath;
    std::string server;  // "host[:port]" of the QoS controller
    std::string netProbeResolver;  // the agent's reachability probe (empty: none)
    std::string netProbeName;
    int loginSequence = -1;
    bool tracing = false;
    double latitude = 0;
    double longitude = 0;
};

struct QosWaits {
    static constexpr int kDefaultStepMs = 500;
    static constexpr int kDefaultLimitMs = 1800000;  // room for several 5-minute tests
    static constexpr int kCompletePollMs = 10000;
    static constexpr int kShutdownStepMs = 2500;
    static constexpr int kShutdownLimitMs = 30000;
    int stepMs = kDefaultStepMs;
    int limitMs = kDefaultLimitMs;
};

class QosManager {
public:
    static constexpr char const* kAuditLogName = "qosauditlog.txt";

    QosManager(QosRunInfo info, QosWaits waits, std::shared_ptr<QosRunControl> control,
               TalQosStatusCallback callback, void* context);
    QosManager(QosManager const&) = delete;
    QosManager& operator=(QosManager const&) = delete;

    // The whole run; the result is the subCode of the last status (12, ...).
    int RunTest();

    // The settings of `bssid`: 0 with what the reply has written into the outputs; else the
    // request's result code (outputs untouched). On the caller's thread.
    static int GetQosParameters(QV::HttpRequestWrapper& http, std::string const& server, std::string const& bssid,
                                std::string const& ssid, int& testInterval, int& lockCount);

    // The agent's unique name: device/ssid/bssid-with-hyphens/signal/registration/login sequence.
    static std::string UniqueName(QosRunInfo const& info);
    static std::string AuditLogFile(std::string const& dataPath);

private:
    void Post(int code, int subCode);
    int GetWorkOrder(QosWorkOrder& order);
    int ExecuteWorkOrder(QosWorkOrder const& order);
    int NotifyWorkOrderDone(int status);
    int StartLog();
    // Waits for the agent and stops it; the stop's result. `sawComplete` when the agent was
    // seen with its work order complete.
    int AsyncFinishWorkOrder(bool& sawComplete);
    int WaitForWorkOrder(int stepMs, int limitMs, int target, int& flag);
    int ShutDownAgent();

    QosRunInfo const info_;
    QosWaits const waits_;
    std::shared_ptr<QosRunControl> const control_;
    TalQosStatusCallback const callback_;
    void* const context_;
    Trevanta::TestHandle agent_ = nullptr;
    QosWorkOrder order_;
    QosDoneResponse doneResponse_;
};

}  // namespace TamselAppLayer
