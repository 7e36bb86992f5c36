#pragma once
// AppServiceEndpoints: the operator services the connection manager talks to, on the fake
// operator's server (FakeOperator routes every path it does not know here):
//
//   GET  /bms/v3/pricing     pricing message (flat JSON); default {"type":"nomsg"}
//   GET  /bms/v3/loginerror  login-error message (flat JSON); default {"type":"nomsg"}
//   POST /bms/postauth       post-authentication message (XML); default a "BMSReturn" document
//   POST /events             usage-event batches; each body is kept; default 200
//   GET  /exclusions         free-network exclusion list (JSON); default an empty list
//   POST /account/services   account service status (JSON); default two active services
//
// Each path answers its queued replies first (PushReply), then its default (SetDefault). A
// reply may stall until Release() or the server's Stop. The base URLs to configure:
// BmsV3Url = BaseUrl()+"/bms/v3", BmsUrl = BaseUrl()+"/bms/postauth", and so on.
//
// Threads: called on the test server's threads; the setters from any thread. mu_ guards all.

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testserver/test_server.h"

namespace QVTest {

class AppServiceEndpoints {
public:
    static constexpr char const* kPricing = "/bms/v3/pricing";
    static constexpr char const* kLoginError = "/bms/v3/loginerror";
    static constexpr char const* kPostAuth = "/bms/postauth";
    static constexpr char const* kEvents = "/events";
    static constexpr char const* kExclusions = "/exclusions";
    static constexpr char const* kAccountServices = "/account/services";

    struct Reply {
        int status = 200;
        std::string body;
        std::string contentType = "application/json";
        bool stall = false;
        int closeAfterBodyBytes = -1;  // >= 0: cut the connection after that many body bytes
    };

    AppServiceEndpoints();

    // A JSON reply, an XML reply, or a bare status.
    static Reply Json(std::string body, int status = 200);
    static Reply XmlReply(std::string body, int status = 200);
    static Reply StatusOnly(int status);
    // "<status> [body]" of a control line: a JSON reply, an XML one when the body starts with "<",
    // or a bare status. False for a status that is not one to three digits.
    static bool ParseReply(const std::string& text, Reply& reply);
    // The test server's response for `reply`.
    static void Script(const Reply& reply, ScriptedResponse& response);
    // A post-authentication document with the given fields.
    static std::string PostAuthDocument(const std::string& applicationName, const std::string& text,
                                        const std::string& url, int displayTime = 30,
                                        const std::string& protocol = "1");

    void SetDefault(const std::string& path, Reply reply);
    void PushReply(const std::string& path, Reply reply);
    void ClearReplies();

    // The bodies of the usage-event batches that were answered 200, in arrival order.
    std::vector<std::string> AcceptedEventBatches() const;
    // Every body posted to /events, answered or not.
    std::vector<std::string> EventBatches() const;

    // Control commands (FakeOperator::Control hands over what it does not know); nullopt for a
    // command that is not one of these:
    //   app-reply <path> <status> [body]     queue one reply (JSON, or XML when it starts with "<")
    //   app-default <path> <status> [body]   the reply when none is queued
    //   app-stall <path>                     queue a reply held until release
    //   app-clear                            drop every queued reply
    std::optional<std::string> Control(const std::string& command, const std::string& path, const std::string& rest);

    // For FakeOperator: scripts the reply of `request`; false for a path of no service here.
    bool Handle(const RecordedRequest& request, ScriptedResponse& response);

private:
    mutable std::mutex mu_;
    std::map<std::string, Reply> defaults_;                // guarded by mu_
    std::map<std::string, std::deque<Reply>> queued_;      // guarded by mu_
    std::vector<std::string> eventBatches_;                // guarded by mu_
    std::vector<std::string> acceptedEventBatches_;        // guarded by mu_
};

}  // namespace QVTest
