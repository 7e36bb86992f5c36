/*
 * Carries out one quality test: RunTest fetches a work order over HTTP, has the test library's
 * agent execute it and sends the outcome back to the controller, posting status codes on the way.
 * GetWorkOrder fills order_, which the later done notice reads, and agent_ holds the running agent
 * until ShutDownAgent gives it up. QosRunControl is shared with whoever may stop the run; its flag
 * silences the callback, cuts the waits short and keeps further requests from going out.
 * GetQosParameters stands apart and needs no run.
 */
#include "applayer/qos_manager.h"

#include <cstdio>

#include "foundation/os_info.h"
#include "foundation/qv_array.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

#ifndef TAMSEL_QOS_AUTHORIZATION_TOKEN
// Used when the build defines no token of its own. A replacement must be a string literal too,
// because it is joined to " Basic " at compile time.
#define TAMSEL_QOS_AUTHORIZATION_TOKEN "QmVlcy1hbmQtaG9uZXk6V2F4V29ya3MzMQ=="
#endif

namespace TamselAppLayer {

namespace {

constexpr char const* kQosModule = "QOSM";
constexpr int kQosHttpTimeoutSeconds = 30;
// Upper bound for one reply, set on the wrapper before each exchange.
constexpr size_t kQosMaxReplyBytes = 64 * 1024;
constexpr char const* kQosAgentTitle = "Trevanta Remote Agent\n";

// One exchange with the controller: GET, or POST of a single blank. The result of the send
// (failed: nothing usable came back); `status` and `body` hold the reply otherwise.
QVRESULT QosExchange(QV::HttpRequestWrapper& http, std::string const& url, bool post, int& status,
                     std::string& body) {
    QV::QvArray<QV::HttpRequestWrapperHeader> headers;
    QV::HttpRequestWrapperHeader authorization;
    authorization.name = "Authorization";
    authorization.value = " Basic " TAMSEL_QOS_AUTHORIZATION_TOKEN;
    headers.Append(authorization);
    http.SetMaxBodyBytes(kQosMaxReplyBytes);
    http.SetBodyTraced(false);  // a work order carries its test server's password
    QV::HttpResponse response;
    // The call has no argument for the method: an empty body makes it a GET and the single blank
    // makes it a POST. One try, with the same 30 s as time-out and as total limit.
    QVRESULT const r = http.MakeHTTPRequestEx(kQosHttpTimeoutSeconds, 1, kQosHttpTimeoutSeconds, QV::UasUtil::GetUAS(),
                                              QV::QvString(url.c_str()), QV::QvString(post ? " " : ""),
                                              QV::HttpContentTypeNone, headers, response);
    // Filled before the result is judged, so that callers can trace the status of a failed send as
    // well.
    status = response.status.code;
    body.assign(static_cast<char const*>(response.body), response.body.GetLength());
    // A send that reports success but brings no status becomes QV_E_FAIL. An HTTP error such as
    // 404 still returns QV_OK here; the QosReplies functions judge it from the status.
    if (QV::Failed(r) || status <= 0) return QV::Failed(r) ? r : QV::QV_E_FAIL;
    return QV::QV_OK;
}

std::string QosErrorText(int code) { return Trevanta::GetTestErrorString(code); }

}  // namespace

// The flag must be set before the wake-up is posted: a sleeper woken earlier could still read
// false and carry on with its loop. The HTTP wrapper is told last, for a run that is in an
// exchange and not in a sleep.
void QosRunControl::Stop() {
    stopped_.store(true);
    wake_.Post(1);
    http_.Stop();
}

// Returns false once the run is stopped. The flag is read before the wait and again after it, so
// both an earlier stop and one that cuts the wait short are reported; the result of the wait
// itself does not matter.
bool QosRunControl::Sleep(int ms) {
    if (stopped_.load()) return false;
    wake_.Wait(ms);
    return !stopped_.load();
}

QosManager::QosManager(QosRunInfo info, QosWaits waits, std::shared_ptr<QosRunControl> control,
                       TalQosStatusCallback callback, void* context)
    : info_(std::move(info)), waits_(waits), control_(std::move(control)), callback_(callback), context_(context) {}

// Runs the callback on the thread that runs the test. After a stop the remaining codes are
// dropped, while RunTest still returns its result.
void QosManager::Post(int code, int subCode) {
    if (callback_ && !control_->Stopped()) callback_(code, subCode, context_);
}

// A good run posts 2, 3, 6, 9, 12. Each path ends with code 12, whose sub-code equals the return
// value: 0, the work order error, 8 when the execution failed or 9 when only the done notice
// failed.
int QosManager::RunTest() {
    Post(2, 0);
    Post(3, 0);
    int const r = GetWorkOrder(order_);
    if (r != QosReplies::kWorkOrderOk) {
        Post(5, r);
        Post(12, r);
        return r;
    }
    Post(6, 0);
    int const executed = ExecuteWorkOrder(order_);
    if (executed != 0) {
        // The controller is told of a failed execution too, with the library's error as status. If
        // that notice also fails, 11 is posted, but the run still ends with 8: the execution error
        // outranks the lost notice.
        if (NotifyWorkOrderDone(executed) != QosReplies::kDoneOk) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "QosManager::runTest() - Could not contact QoS controller %s",
                           info_.server.c_str());
            Post(11, 9);
        }
        Post(12, 8);
        return 8;
    }
    Post(9, 0);
    if (NotifyWorkOrderDone(0) != QosReplies::kDoneOk) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "QosManager::runTest() - Could not contact QoS controller %s",
                       info_.server.c_str());
        Post(11, 9);
        Post(12, 9);
        return 9;
    }
    // doneResponse_ was filled by the notice just sent; here it only serves the trace.
    QV_TRACE_INFO(kQosModule, "QosManager::runTest() - Code: %i  Message: %s", doneResponse_.code,
                  doneResponse_.message.c_str());
    Post(12, 0);
    return 0;
}

// A stopped run, an empty server name and a failed exchange all give kWorkOrderSendFailed and
// leave `order` alone. Otherwise WorkOrderResult judges the status and body, and its code is
// returned.
int QosManager::GetWorkOrder(QosWorkOrder& order) {
    std::string const url =
        QosReplies::WorkOrderUrl(info_.server, info_.bssid, info_.ssid, info_.latitude, info_.longitude);
    QV_TRACE_INFO(kQosModule, "QosManager::getWorkOrderHTTPRequest( %s )", url.c_str());
    if (control_->Stopped()) return QosReplies::kWorkOrderSendFailed;
    if (info_.server.empty()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "getWorkOrder::getWorkOrderHTTPRequest() no QoS controller configured");
        return QosReplies::kWorkOrderSendFailed;
    }
    int status = 0;
    std::string body;
    QVRESULT const r = QosExchange(control_->Http(), url, false, status, body);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kQosModule, "QosManager::getWorkOrderHTTPRequest HTTP request send failed with Status: %i ",
                       status);
        QV_TRACE_ERROR(r, kQosModule, "getWorkOrder::getWorkOrderHTTPRequest() failed with error: %i",
                       static_cast<int>(r));
        return QosReplies::kWorkOrderSendFailed;
    }
    return QosReplies::WorkOrderResult(status, body, info_.server, order);
}

// Reads the work order from order_, so it belongs after a successful GetWorkOrder. `status` is 0
// for a finished test, otherwise the error from ExecuteWorkOrder.
int QosManager::NotifyWorkOrderDone(int status) {
    if (control_->Stopped()) return QosReplies::kDoneSendFailed;  // nothing goes out after a stop
    std::string const url = QosReplies::DoneUrl(info_.server, info_.bssid, order_, status);
    QV_TRACE_INFO(kQosModule, "QosManager::postStatusDoneHTTPRequest( %s )", url.c_str());
    int replyStatus = 0;
    std::string body;
    QVRESULT const r = QosExchange(control_->Http(), url, true, replyStatus, body);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kQosModule, "QosManager::postStatusDoneHTTPRequest HTTP send failed with Status: %i ",
                       replyStatus);
        QV_TRACE_ERROR(r, kQosModule, "notifyWorkOrderDone::postStatusDoneHTTPRequest() failed with error: %i",
                       static_cast<int>(r));
        return QosReplies::kDoneSendFailed;
    }
    return QosReplies::DoneResult(replyStatus, body, doneResponse_);
}

// Works from its arguments alone, including the caller's HTTP wrapper, so the settings can be
// asked for without a run. When the server name is empty or the exchange fails, testInterval and
// lockCount keep the caller's values.
int QosManager::GetQosParameters(QV::HttpRequestWrapper& http, std::string const& server, std::string const& bssid,
                                 std::string const& ssid, int& testInterval, int& lockCount) {
    if (server.empty()) {  // no controller configured: nothing to ask
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "QosManager::getQosParameters no QoS controller configured");
        return QosReplies::kWorkOrderSendFailed;
    }
    std::string const url = QosReplies::SettingsUrl(server, bssid, ssid);
    QV_TRACE_INFO(kQosModule, "QosManager::getQosParameters( %s )", url.c_str());
    int status = 0;
    std::string body;
    QVRESULT const r = QosExchange(http, url, false, status, body);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kQosModule, "QosManager::getQosParameters HTTP request send failed with error: %i",
                       static_cast<int>(r));
        return QosReplies::kWorkOrderSendFailed;
    }
    return QosReplies::SettingsResult(status, body, testInterval, lockCount);
}

// "/data" and "/data/" give the same path, with one slash before the name. An empty path gives the
// bare file name, which is relative to the working directory.
std::string QosManager::AuditLogFile(std::string const& dataPath) {
    if (dataPath.empty() || dataPath.back() == '/') return dataPath + kAuditLogName;
    return dataPath + "/" + kAuditLogName;
}

// Joins device, SSID, BSSID, signal, registration and login sequence with "/". Colons in the BSSID
// become dashes: "00:1A:2B" turns into "00-1A-2B". An empty field keeps its place between the
// slashes.
std::string QosManager::UniqueName(QosRunInfo const& info) {
    std::string bssid = info.bssid;
    for (char& c : bssid) {
        if (c == ':') c = '-';
    }
    QV::QvString const device = QV::OSInfo::GetDevice();
    return std::string(static_cast<char const*>(device)) + "/" + info.ssid + "/" + bssid + "/" +
           std::to_string(info.signal) + "/" + info.registration + "/" + std::to_string(info.loginSequence);
}

// The log is opened before it is started, and a failed open skips the start. Returns 0 or the
// library's error, which makes ExecuteWorkOrder give up before any agent exists.
int QosManager::StartLog() {
    int r = Trevanta::OpenAuditLog(64000);
    if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "startAgent() - OpenAuditLog() failed with LksTestError %s",
                       QosErrorText(r).c_str());
        return r;
    }
    // With tracing on, the log goes to a file in the data folder; otherwise it is started without
    // a file.
    r = info_.tracing ? Trevanta::StartAuditLogToFile(1, kQosAgentTitle, AuditLogFile(info_.dataPath).c_str())
                      : Trevanta::StartAuditLog(1, kQosAgentTitle);
    if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "startAgent() - StartAuditLog() failed with LksTestError %s",
                       QosErrorText(r).c_str());
    }
    return r;
}

// Sets up folder, probe, log and names, then starts the agent and waits for it. Returns 0 when the
// work order ran, otherwise an error that RunTest passes to the controller. The setup steps return
// at once on failure, as there is no agent to stop yet.
int QosManager::ExecuteWorkOrder(QosWorkOrder const& order) {
    std::string folder = info_.dataPath;  // the library adds its own "/"
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    Trevanta::SetDataDirectory(folder.c_str());
    Trevanta::SetNetworkProbe(info_.netProbeResolver.c_str(), info_.netProbeName.c_str());
    int r = StartLog();
    if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                       "executeWorkOrder() - Failed to start the audit log - Aborting QoS Test, Err=%s",
                       QosErrorText(r).c_str());
        return r;
    }
    std::string const unique = UniqueName(info_);
    // The names are set with a null handle because they are given before the agent starts and no
    // handle exists yet.
    r = unique.empty() ? 0 : Trevanta::SetTestTaskManagerUniqueName(nullptr, unique.c_str());
    if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "startAgent() - SetUniqueName() failed with LksTestError %s",
                       QosErrorText(r).c_str());
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                       "executeWorkOrder() - Failed to set the Unique Name - Aborting QoS Test, Err=%s",
                       QosErrorText(r).c_str());
        return r;
    }
    QV_TRACE_INFO(kQosModule, "startAgent() - SetUniqueName() succeeded. Test Agent name is: %s", unique.c_str());
    // An order without a name skips the call and counts as success.
    r = order.name.empty() ? 0 : Trevanta::SetTestTaskManagerAgentName(nullptr, order.name.c_str());
    if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "startAgent() - SetWorkOrder() failed with LksTestError %s",
                       QosErrorText(r).c_str());
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                       "executeWorkOrder() - Failed to set the Work Order - Aborting QoS Test, Err=%s",
                       QosErrorText(r).c_str());
        return r;
    }
    QV_TRACE_INFO(kQosModule, "startAgent() - SetWorkOrder() succeeded. Work Order is: %s", order.name.c_str());
    // No web server (port 0) and any local address: the agent only talks to its controller.
    r = Trevanta::StartTestTaskManager(&agent_, 0, "0.0.0.0", 0, order.server.c_str(), order.password.c_str());
    if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "executeWorkOrder() - Agent failed to start with error: %s",
                       QosErrorText(r).c_str());
        return r;
    }
    // From here on an agent is running, so control must reach AsyncFinishWorkOrder, which ends in
    // ShutDownAgent on all its paths. The two names are read back for the trace only.
    std::string unit, workOrder;
    Trevanta::GetTestTaskManagerUniqueName(agent_, &unit);
    Trevanta::GetTestTaskManagerAgentName(agent_, &workOrder);
    QV_TRACE_INFO(kQosModule, "executeWorkOrder() - Agent started successfully, Work Order:%s , Session Id/Test Name: %s",
                  workOrder.c_str(), unit.c_str());
    bool sawComplete = false;
    // `r` is the result of stopping the agent, not of the waits; what the waits found comes back
    // in sawComplete. A completed order therefore counts as run even if the stop reports an error.
    r = AsyncFinishWorkOrder(sawComplete);
    if (sawComplete || r == Trevanta::kInvalidHandleCode) {
        // Seen complete, or ended and released by itself: the work order ran.
        QV_TRACE_INFO(kQosModule, "executeWorkOrder() - Done waiting for work order:%s.", order.name.c_str());
        return 0;
    }
    // The stop itself succeeded, but completion was not seen: a time limit, a failed query or a
    // stopped run ended the wait. Returning 0 would report success, so kTestStoppedCode is given
    // and RunTest ends with 8.
    if (r == 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                       "executeWorkOrder() - Failed waiting for work order to finish and shutdown or failed forcibly "
                       "stopping the agent with Error %i : %s.",
                       r, QosErrorText(r).c_str());
        return Trevanta::kTestStoppedCode;
    }
    QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "executeWorkOrder() - returned error %i : %s.", r,
                   QosErrorText(r).c_str());
    return r;
}

// Polls at once, then after each sleep, until the flag reaches `target`, the limit is used up, a
// query fails or the run is stopped. The return value is the last query's code, so 0 also covers a
// timeout and a stop: callers must look at `flag`. Only sleeps are counted, and the last may pass
// the limit: step 1000 and limit 2500 give polls at 0, 1000, 2000 and 3000.
int QosManager::WaitForWorkOrder(int stepMs, int limitMs, int target, int& flag) {
    int total = 0;
    int r = Trevanta::TestTaskManagerIsWorkOrderComplete(agent_, &flag);
    while (flag != target && total < limitMs && r == 0) {
        QV_TRACE_INFO(kQosModule, "waitForWorkOrder() - Sleeping, totalWait = %d, value = %d, looking for %d...", total,
                      flag, target);
        // A stop leaves `r` and `flag` as the last query set them.
        if (!control_->Sleep(stepMs)) break;
        total += stepMs;
        r = Trevanta::TestTaskManagerIsWorkOrderComplete(agent_, &flag);
    }
    QV_TRACE_INFO(kQosModule,
                  "waitForWorkOrder - Exiting, totalWait = %d, value = %d, looking for %d..., LksTestError = %i : %s",
                  total, flag, target, r, QosErrorText(r).c_str());
    return r;
}

// Waits for two changes of the completion flag: from 1 to 0 when the server has been contacted and
// the order is executing, then back to 1 when it is complete. Waiting for 1 alone would end at
// once, before the order had begun. The limit applies to each wait separately, so both together
// can take about twice as long.
int QosManager::AsyncFinishWorkOrder(bool& sawComplete) {
    sawComplete = false;
    // A step of 0 or less would keep the total from growing, and the limit would never end the
    // wait.
    int const step = waits_.stepMs > 0 ? waits_.stepMs : QosWaits::kDefaultStepMs;
    int const limit = waits_.limitMs;
    // Starts at 1 so that a failed first query that leaves the flag untouched is not taken for
    // contact.
    int flag = 1;
    int r = WaitForWorkOrder(step, limit, 0, flag);
    if (flag == 0) {
        QV_TRACE_INFO(kQosModule, "asyncFinishWorkOrder() - LKS server contacted. Work order executing now");
        r = WaitForWorkOrder(QosWaits::kCompletePollMs, limit, 1, flag);
        // Both tests are needed: `r` is also 0 after a timeout, and the flag could be left over
        // from before a failed query.
        if (r == 0 && flag == 1) {
            sawComplete = true;
            QV_TRACE_INFO(kQosModule,
                          "asyncFinishWorkOrder() - Work order completed and automatically shut down successfully. "
                          "Stopping TRV agent regardless");
        } else if (r == Trevanta::kInvalidHandleCode) {
            // The agent ended between two polls. sawComplete stays false, yet ExecuteWorkOrder
            // still counts the order as run if the stop below returns the same invalid-handle
            // code.
            QV_TRACE_INFO(kQosModule,
                          "asyncFinishWorkOrder() - Nothing to stop, test handle has been released before we could "
                          "verify transition from 0 to 1. Error returned was %i : %s. Forcibly stopping TRV agent",
                          r, QosErrorText(r).c_str());
        } else if (r != 0) {
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                           "asyncFinishWorkOrder() - TestTaskManagerIsWorkOrderComplete failed with error %i : %s, , "
                           "forcibly stopping TRV agent",
                           r, QosErrorText(r).c_str());
        } else {
            // A stopped run arrives here as well as a timeout, since both leave `r` at 0 and the
            // flag at 0.
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                           "asyncFinishWorkOrder() - Timed out waiting for TRV agent to finish work order and "
                           "automatically shut down, forcibly stopping TRV agent");
        }
    } else if (r != 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                       "asyncFinishWorkOrder() - waitForWorkOrder() - TestTaskManagerIsWorkOrderComplete() API call "
                       "failed with error %i : %s. Aborting and stopping TRV agent",
                       r, QosErrorText(r).c_str());
    } else {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule,
                       "asyncFinishWorkOrder() - waitForWorkOrder() - Timed out waiting for TRV agent to contact "
                       "server %s. Aborting and stopping TRV agent. Message was %i : %s",
                       order_.server.c_str(), r, QosErrorText(r).c_str());
    }
    // Reached from each branch, after completion too. The code from the waits has been traced and
    // is replaced by the stop's result.
    return ShutDownAgent();
}

// Asks the library to stop the agent, then waits for its done flag up to kShutdownLimitMs. The
// return value is the code of the stop request alone; a teardown that is still going on when the
// wait ends also gives 0.
int QosManager::ShutDownAgent() {
    // The done flag is the library's own, shared: the teardown may set it after this wait gave up.
    Trevanta::DoneFlag done;
    int const r = Trevanta::StopTestTaskManager(agent_, &done);
    int total = 0;
    // `done` can still be null, for instance when the stop request failed without supplying a
    // flag, so it is tested before each load.
    auto isDone = [&] { return done && done->load() == 1; };
    // A failed stop request skips the wait, as there is no teardown to wait for. In a stopped run
    // the first Sleep returns false, so this wait ends without delay.
    while (r == 0 && !isDone() && total < QosWaits::kShutdownLimitMs) {
        QV_TRACE_INFO(kQosModule, "waitForShutdown() - Sleeping, totalWait = %d, value = %d, looking for %d...", total,
                      done ? done->load() : 0, 1);
        if (!control_->Sleep(QosWaits::kShutdownStepMs)) break;
        total += QosWaits::kShutdownStepMs;
    }
    QV_TRACE_INFO(kQosModule, "waitForShutdown - Exiting, totalWait = %d, value = %d, looking for %d...", total,
                  done ? done->load() : 0, 1);
    if (isDone()) {
        QV_TRACE_INFO(kQosModule, "shutDownAgent() - Agent stopped successfully.");
    } else if (r == 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "shutDownAgent() - Timed out waiting for agent to stop.");
    } else if (r == Trevanta::kInvalidHandleCode) {
        QV_TRACE_INFO(kQosModule, "shutDownAgent() - Nothing to stop, the agent has ended and released its handle.");
    } else {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosModule, "shutDownAgent() - StopTestTaskManager failed with error %i : %s", r,
                       QosErrorText(r).c_str());
    }
    // Given up whatever the outcome, so a handle that was stopped or already released is not used
    // again.
    agent_ = nullptr;
    return r;
}

}  // namespace TamselAppLayer
