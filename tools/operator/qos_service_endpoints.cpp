/*
 * Answers three kinds of QoS request from scripted replies, each kind with a queue and a default.
 * Handle picks the kind from path and method, takes the oldest queued reply or else copies the
 * default, and has AppServiceEndpoints turn it into the response. Control maps text commands onto
 * the same Push, SetDefault and Clear that tests call directly. Queues and defaults are arrays
 * indexed by the value of Service, and one mutex covers both.
 */
#include "operator/qos_service_endpoints.h"

namespace QVTest {

namespace {

// A search that may start only at position 0 tests the beginning alone and does not scan the rest
// of the text.
bool StartsWith(const std::string& text, const char* prefix) { return text.rfind(prefix, 0) == 0; }

std::optional<QosServiceEndpoints::Service> ServiceNamed(const std::string& name) {
    if (name == "workorder") return QosServiceEndpoints::Service::WorkOrder;
    if (name == "done") return QosServiceEndpoints::Service::Done;
    if (name == "settings") return QosServiceEndpoints::Service::Settings;
    return std::nullopt;
}

}  // namespace

QosServiceEndpoints::QosServiceEndpoints() {
    defaults_[static_cast<size_t>(Service::WorkOrder)] = AppServiceEndpoints::StatusOnly(204);
    defaults_[static_cast<size_t>(Service::Done)] = AppServiceEndpoints::Json("{\"code\":\"0\",\"message\":\"unlocked\"}");
    defaults_[static_cast<size_t>(Service::Settings)] =
        AppServiceEndpoints::Json("{\"testinterval\":\"45\",\"lockcount\":\"3\"}");
}

// The values are joined in as they stand, without JSON escaping, so callers must pass text free of
// quotes, backslashes and control characters.
std::string QosServiceEndpoints::WorkOrder(const std::string& name, const std::string& host,
                                           const std::string& password, const std::string& lockId,
                                           const std::string& lockDateTime) {
    return "{\"workorder\":\"" + name + "\",\"host\":\"" + host + "\",\"password\":\"" + password +
           "\",\"lockid\":\"" + lockId + "\",\"lockdatetime\":\"" + lockDateTime + "\"}";
}

void QosServiceEndpoints::SetDefault(Service service, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    defaults_[static_cast<size_t>(service)] = std::move(reply);
}

void QosServiceEndpoints::Push(Service service, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_[static_cast<size_t>(service)].push_back(std::move(reply));
}

// Drops the queued replies only; defaults changed by SetDefault stay in force.
void QosServiceEndpoints::Clear() {
    std::lock_guard<std::mutex> lock(mu_);
    for (auto& q : queued_) q.clear();
}

std::optional<std::string> QosServiceEndpoints::Control(const std::string& command, const std::string& service,
                                                        const std::string& rest) {
    // Checked before the service name is looked up, because this command takes none.
    if (command == "qos-clear") {
        Clear();
        return std::string("ok");
    }
    // nullopt means the command belongs to someone else, whereas an "error: ..." text means it was
    // recognised but its arguments were not.
    if (command != "qos-reply" && command != "qos-default" && command != "qos-stall") return std::nullopt;
    std::optional<Service> const which = ServiceNamed(service);
    if (!which) return std::string("error: workorder, done or settings");
    // Handled before ParseReply because a stall has no status to parse; `rest` is ignored.
    if (command == "qos-stall") {
        Reply r = AppServiceEndpoints::StatusOnly(200);
        r.stall = true;
        Push(*which, r);
        return std::string("ok");
    }
    Reply r;
    if (!AppServiceEndpoints::ParseReply(rest, r)) return std::string("error: status");
    if (command == "qos-reply") {
        Push(*which, r);
    } else {
        SetDefault(*which, r);
    }
    return std::string("ok");
}

bool QosServiceEndpoints::Handle(const RecordedRequest& request, ScriptedResponse& response) {
    Service service;
    // Work orders and done reports share a prefix, and only the method tells them apart. Whatever
    // follows the prefix is accepted, so replies do not depend on the bssid.
    if (StartsWith(request.path, kWorkOrdersPrefix) && request.method == "GET") {
        service = Service::WorkOrder;
    } else if (StartsWith(request.path, kWorkOrdersPrefix) && request.method == "POST") {
        service = Service::Done;
    } else if (StartsWith(request.path, kSettingsPrefix) && request.method == "GET") {
        service = Service::Settings;
    } else {
        return false;
    }
    Reply reply;
    {
        // The lock covers only the choice of the reply. Script then works on a local copy, so
        // setters are not held up by it.
        std::lock_guard<std::mutex> lock(mu_);
        auto& queue = queued_[static_cast<size_t>(service)];
        if (queue.empty()) {
            reply = defaults_[static_cast<size_t>(service)];
        } else {
            // A queued reply serves one request. With one 200 queued over the default 204, the
            // first GET gets 200 and the next gets 204.
            reply = std::move(queue.front());
            queue.pop_front();
        }
    }
    AppServiceEndpoints::Script(reply, response);
    return true;
}

}  // namespace QVTest
