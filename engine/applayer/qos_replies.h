#pragma once
// The QoS controller's REST exchanges as data: the work order and the done response it
// answers, the result code of each reply status, and the request URLs. No I/O: the QoS manager
// sends, these read. Every reply is outside input: only 2xx replies are read, any other status
// the table does not name gives the parse-failure code, and a body is read as one flat JSON
// object (jsmn) whose string values are unescaped, with blanks and double quotes removed.
//
// Threads: plain functions and value types; safe from any thread.

#include <map>
#include <string>
#include <string_view>

namespace TamselAppLayer {

// What the controller hands out: the agent's work-order name, its test controller ("host")
// with password, and the lock the done report gives back.
struct QosWorkOrder {
    std::string name;
    std::string server;
    std::string password;
    std::string lockId;
    std::string lockDateTime;
    bool VerifyFields() const;
};

struct QosDoneResponse {
    std::string message;
    int code = 0;
    bool VerifyFields() const { return !message.empty() || code != 0; }
};

namespace QosReplies {

// Work-order (and settings) request results.
constexpr int kWorkOrderOk = 0;
constexpr int kWorkOrderEmpty = 1;
constexpr int kWorkOrderBadRequest = 2;
constexpr int kWorkOrderNotFound = 3;
constexpr int kWorkOrderBadCredentials = 4;
constexpr int kWorkOrderBadMethod = 5;
constexpr int kWorkOrderServerError = 6;
constexpr int kWorkOrderDontTest = 7;
constexpr int kWorkOrderParseFailed = 10;
constexpr int kWorkOrderSendFailed = 11;
// Done-report results.
constexpr int kDoneOk = 0;
constexpr int kDoneParseFailed = 1;
constexpr int kDoneRejected = 2;  // 404, 405, 500..510
constexpr int kDoneBadRequest = 3;
constexpr int kDoneEmpty = 4;
constexpr int kDoneBadCredentials = 9;
constexpr int kDoneSendFailed = 27;

// A flat JSON object's members: strings unescaped, other scalars as written, nested objects
// and arrays left out. False when the text is not one whole object (nothing but blanks after it).
bool ReadFlatObject(std::string_view body, std::map<std::string, std::string>& members);
// `text` without blanks around it and without any double quote.
std::string Unquote(std::string const& text);

// The result of a work-order reply of `status` (the send succeeded); 0 with `order` filled.
// `server` names the controller in the not-found trace.
int WorkOrderResult(int status, std::string const& body, std::string const& server, QosWorkOrder& order);
// The result of a done-report reply; 0 with `done` filled.
int DoneResult(int status, std::string const& body, QosDoneResponse& done);
// The result of a settings reply (codes of the work-order request); on 0 `interval` and
// `lockCount` take "testinterval" and "lockcount" where present.
int SettingsResult(int status, std::string const& body, int& interval, int& lockCount);

// Lower case with "-" between the bytes ("00:1A:2b" gives "00-1a-2b").
std::string NormaliseBssid(std::string const& bssid);
// The coordinates go in only when both are non-zero, as "%.6f" (never a locale's comma).
std::string WorkOrderUrl(std::string const& server, std::string const& bssid, std::string const& ssid,
                         double latitude, double longitude);
std::string DoneUrl(std::string const& server, std::string const& bssid, QosWorkOrder const& order, int status);
std::string SettingsUrl(std::string const& server, std::string const& bssid, std::string const& ssid);
// `body` for a trace: the value of every "password" member replaced by "[PASSWORD]".
std::string MaskPasswords(std::string const& body);

}  // namespace QosReplies

}  // namespace TamselAppLayer
