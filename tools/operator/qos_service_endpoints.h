#pragma once
// QosServiceEndpoints: the QoS controller's REST service on the fake operator's server (run the
// operator with a certificate for HTTPS, as the client demands):
//
//   GET  /2/workorders/<bssid>   the work order; default 204 (don't test)
//   POST /2/workorders/<bssid>   the done report; default 200 {"code":"0","message":"unlocked"}
//   GET  /2/settings/<bssid>     test interval and lock count; default 200 with both
//
// Each service answers its queued replies first (Push), then its default (SetDefault); a reply
// may stall until Release() or the server's Stop. The requests are in the operator's record
// (their paths start with "/2/").
//
// Threads: Handle on the test server's threads; the setters from any thread. mu_ guards all.

#include <array>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

#include "operator/app_service_endpoints.h"
#include "testserver/test_server.h"

namespace QVTest {

class QosServiceEndpoints {
public:
    enum class Service { WorkOrder = 0, Done = 1, Settings = 2 };
    using Reply = AppServiceEndpoints::Reply;

    static constexpr char const* kWorkOrdersPrefix = "/2/workorders/";
    static constexpr char const* kSettingsPrefix = "/2/settings/";

    QosServiceEndpoints();

    // A work order naming the agent's controller `host` ("127.0.0.1:<port>") and its password.
    static std::string WorkOrder(const std::string& name, const std::string& host, const std::string& password,
                                 const std::string& lockId = "L-17", const std::string& lockDateTime = "2026-12-12 23:00");

    void SetDefault(Service service, Reply reply);
    void Push(Service service, Reply reply);
    void Clear();

    // Control commands (FakeOperator::Control hands over what it does not know); nullopt for a
    // command that is not one of these:
    //   qos-reply workorder|done|settings <status> [body]     queue one reply
    //   qos-default workorder|done|settings <status> [body]   the reply when none is queued
    //   qos-stall workorder|done|settings                     queue a reply held until release
    //   qos-clear                                             drop every queued reply
    std::optional<std::string> Control(const std::string& command, const std::string& service,
                                       const std::string& rest);

    // For FakeOperator: scripts the reply of `request`; false for a path of no service here.
    bool Handle(const RecordedRequest& request, ScriptedResponse& response);

private:
    static constexpr size_t kServices = 3;
    mutable std::mutex mu_;
    std::array<Reply, kServices> defaults_;               // guarded by mu_
    std::array<std::deque<Reply>, kServices> queued_;     // guarded by mu_
};

}  // namespace QVTest
