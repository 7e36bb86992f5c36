/*
 * Plays the app's web services from scripted replies, keyed by request path. Each known path has a
 * standing default, and a queue of one-time replies takes precedence over it. Handle picks the
 * reply for a request and copies it into the server's response, while Control lets text commands
 * change the defaults and queues. Bodies posted to the events path are kept for later inspection.
 * One mutex guards all of this, so scripting and serving may happen on different threads.
 */
#include "operator/app_service_endpoints.h"

#include <cstdlib>
#include <sstream>
#include <utility>

namespace QVTest {

// These entries also decide which paths exist: Handle declines a path without a default, and
// Control refuses to script one.
AppServiceEndpoints::AppServiceEndpoints() {
    defaults_[kPricing] = Json("{\"type\":\"nomsg\"}");
    defaults_[kLoginError] = Json("{\"type\":\"nomsg\"}");
    defaults_[kPostAuth] = XmlReply(PostAuthDocument("Skylet", "Welcome", "http://127.0.0.1/welcome"));
    defaults_[kEvents] = StatusOnly(200);
    defaults_[kExclusions] = Json("{\"ssid\":[],\"bssid\":[],\"ssid_bssid\":[]}");
    defaults_[kAccountServices] = Json("{\"services\":{\"tamsel\":\"ACTIVE\",\"tamselmobile\":\"ACTIVE\"}}");
}

AppServiceEndpoints::Reply AppServiceEndpoints::Json(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

AppServiceEndpoints::Reply AppServiceEndpoints::XmlReply(std::string body, int status) {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    r.contentType = "text/xml";
    return r;
}

AppServiceEndpoints::Reply AppServiceEndpoints::StatusOnly(int status) {
    Reply r;
    r.status = status;
    r.body = "status " + std::to_string(status);
    r.contentType = "text/plain";
    return r;
}

std::string AppServiceEndpoints::PostAuthDocument(const std::string& applicationName, const std::string& text,
                                                  const std::string& url, int displayTime,
                                                  const std::string& protocol) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<BMSReturn protocol=\"" + protocol +
           "\">\n<applicationname>" + applicationName +
           "</applicationname>\n<applicationposition>top</applicationposition>\n<displaysize>small</displaysize>\n"
           "<displaytime>" +
           std::to_string(displayTime) + "</displaytime>\n<formattedcontent>&lt;b&gt;</formattedcontent>\n<text>" +
           text + "</text>\n<url>" + url + "</url>\n</BMSReturn>\n";
}

void AppServiceEndpoints::SetDefault(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    defaults_[path] = std::move(reply);
}

void AppServiceEndpoints::PushReply(const std::string& path, Reply reply) {
    std::lock_guard<std::mutex> lock(mu_);
    queued_[path].push_back(std::move(reply));
}

// Drops only the queued replies; defaults changed by SetDefault stay as they are, and so do the
// recorded event batches.
void AppServiceEndpoints::ClearReplies() {
    std::lock_guard<std::mutex> lock(mu_);
    queued_.clear();
}

std::vector<std::string> AppServiceEndpoints::AcceptedEventBatches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return acceptedEventBatches_;
}

std::vector<std::string> AppServiceEndpoints::EventBatches() const {
    std::lock_guard<std::mutex> lock(mu_);
    return eventBatches_;
}

// Returns nullopt for a command that is not one of its own, so the caller can tell that from a
// failure, which comes back as text starting with "error:".
std::optional<std::string> AppServiceEndpoints::Control(const std::string& command, const std::string& path,
                                                        const std::string& rest) {
    if (command == "app-clear") {
        ClearReplies();
        return std::string("ok");
    }
    if (command != "app-reply" && command != "app-default" && command != "app-stall") return std::nullopt;
    {
        // The lock ends with this block because PushReply and SetDefault take the same
        // non-recursive mutex; holding it on would deadlock.
        std::lock_guard<std::mutex> lock(mu_);
        if (defaults_.count(path) == 0) return std::string("error: unknown service path");
    }
    if (command == "app-stall") {
        Reply r = StatusOnly(200);
        r.stall = true;
        PushReply(path, r);
        return std::string("ok");
    }
    Reply r;
    if (!ParseReply(rest, r)) return std::string("error: status");
    if (command == "app-reply") {
        PushReply(path, r);
    } else {
        SetDefault(path, r);
    }
    return std::string("ok");
}

bool AppServiceEndpoints::Handle(const RecordedRequest& request, ScriptedResponse& response) {
    std::lock_guard<std::mutex> lock(mu_);
    auto const known = defaults_.find(request.path);
    if (known == defaults_.end()) return false;
    // Works on a copy, so the default survives for later requests. A queued reply is used up
    // instead: with one 503 queued, the first request gets 503 and the next the default.
    Reply reply = known->second;
    auto queue = queued_.find(request.path);
    if (queue != queued_.end() && !queue->second.empty()) {
        reply = std::move(queue->second.front());
        queue->second.pop_front();
    }
    if (request.path == kEvents) {
        // Records every batch that arrives, whatever the reply.
        eventBatches_.push_back(request.body);
        // Counts a batch as accepted only if the client gets a complete 200: no stall, and a
        // negative closeAfterBodyBytes, which means the body is not cut short.
        if (reply.status == 200 && !reply.stall && reply.closeAfterBodyBytes < 0) {
            acceptedEventBatches_.push_back(request.body);
        }
    }
    Script(reply, response);
    return true;
}

// Reads a status, then an optional body from the rest of the first line with text on it. "503"
// gives the plain text "status 503", "200 <a/>" gives XML, and any other body goes out as JSON. On
// failure `reply` is left untouched.
bool AppServiceEndpoints::ParseReply(const std::string& text, Reply& reply) {
    std::istringstream in(text);
    std::string status, body;
    in >> status;
    std::getline(in >> std::ws, body);
    // One to three digits only, which also keeps atoi within range.
    if (status.empty() || status.size() > 3 || status.find_first_not_of("0123456789") != std::string::npos) {
        return false;
    }
    int const code = std::atoi(status.c_str());
    reply = body.empty() ? StatusOnly(code) : body[0] == '<' ? XmlReply(body, code) : Json(body, code);
    return true;
}

void AppServiceEndpoints::Script(const Reply& reply, ScriptedResponse& response) {
    // Starts from a fresh response so nothing set earlier leaks into this reply.
    response = ScriptedResponse();
    response.status = reply.status;
    response.body = reply.body;
    response.contentType = reply.contentType;
    response.stallBeforeReply = reply.stall;
    response.closeAfterBodyBytes = reply.closeAfterBodyBytes;
}

}  // namespace QVTest
