/*
 * Turns the QoS controller's HTTP replies into result codes and filled structs, and builds the
 * URLs of the three requests. A reply first passes a status table; only a 2xx status the table
 * leaves open gets its body read by ReadFlatObject into a map of member texts, from which
 * QosMember picks the known keys. The work order and the done response are built in a local and
 * moved to the caller's output at the end, so a failed reply leaves that output as it was. Nothing
 * is kept between calls. Reply bodies go through MaskPasswords before they are traced.
 */
#include "applayer/qos_replies.h"

#include <cctype>
#include <charconv>
#include <cstdlib>

#include "applayer/json_tokens.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kQosRepliesModule = "QOSM";

bool IsQosJsonBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string QosUrlEncode(std::string const& text) {
    QV::QvString const encoded = QV::StringConversionUtil::UrlEncode(QV::QvString(text.c_str()), false);
    return std::string(static_cast<char const*>(encoded));
}

// Fixed notation with six decimals, so 47.5 gives "47.500000". A value too long for the 64-byte
// buffer, such as 1e300, makes to_chars report an error and gives "0".
std::string QosCoordinate(double value) {
    char buffer[64];
    auto const [end, error] = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, 6);
    return error == std::errc() ? std::string(buffer, end) : std::string("0");
}

// A missing member and an empty one both give an empty string. Nested objects and arrays never
// enter the map, so they count as missing too.
std::string QosMember(std::map<std::string, std::string> const& members, char const* key) {
    auto const found = members.find(key);
    return found == members.end() ? std::string() : QosReplies::Unquote(found->second);
}

bool IsQosSuccessStatus(int status) { return status >= 200 && status <= 299; }

// The statuses both the work-order and the settings request name; -1 for one they do not.
int WorkOrderStatusCode(int status, std::string const& body, std::string const& server) {
    switch (status) {
        case 400:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "getWorkOrder::getWorkOrderHTTPRequest() Bad Request");
            return QosReplies::kWorkOrderBadRequest;
        case 404:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                           "getWorkOrder::getWorkOrderHTTPRequest() Server %s returned Not Found", server.c_str());
            return QosReplies::kWorkOrderNotFound;
        case 401:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                           "getWorkOrder::getWorkOrderHTTPRequest() Invalid Credentials.");
            return QosReplies::kWorkOrderBadCredentials;
        // 204 lies inside the 2xx range, so it has to be named here; past the success check below
        // it would be taken for a reply with a work order to read.
        case 204:
            QV_TRACE_INFO(kQosRepliesModule,
                          "getWorkOrder::getWorkOrderHTTPRequest() Response was Don't Test. Aborting test.");
            return QosReplies::kWorkOrderDontTest;
        case 405:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                           "getWorkOrder::getWorkOrderHTTPRequest() Server returned Invalid method: %s.",
                           QosReplies::MaskPasswords(body).c_str());
            return QosReplies::kWorkOrderBadMethod;
        default:
            break;
    }
    if (status >= 500 && status <= 510) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "getWorkOrder::getWorkOrderHTTPRequest() Server Error: %i returned with message: %s.", status,
                       QosReplies::MaskPasswords(body).c_str());
        return QosReplies::kWorkOrderServerError;
    }
    // Only an exact 200 gets the code for an empty body. An empty 201 returns -1 from here and
    // then fails in ReadFlatObject, which gives the parse-failure code instead.
    if (status == 200 && body.empty()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "getWorkOrder::getWorkOrderHTTPRequest HTTP Response Message Body empty");
        return QosReplies::kWorkOrderEmpty;
    }
    // What is left outside 2xx lands here: a 302 or a 511, for example, gives
    // kWorkOrderParseFailed although no body was parsed.
    if (!IsQosSuccessStatus(status)) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "getWorkOrder::getWorkOrderHTTPRequest() Server returned unexpected status %i", status);
        return QosReplies::kWorkOrderParseFailed;
    }
    // The result codes start at 0, so -1 cannot be mistaken for one; the callers go on to the body
    // only on a negative value.
    return -1;
}

}  // namespace

// False only when all five fields are empty. One filled field is enough, so code that uses an
// accepted work order must not assume that the others are set.
bool QosWorkOrder::VerifyFields() const {
    return !name.empty() || !server.empty() || !password.empty() || !lockId.empty() || !lockDateTime.empty();
}

namespace QosReplies {

// Walks jsmn's token array, in which each key is followed by its value and then by the tokens
// nested in that value. Members are added to the map without clearing it, and a later scalar of
// the same name replaces an earlier one. On false the map may already hold the pairs read so far,
// so callers must drop it.
bool ReadFlatObject(std::string_view body, std::map<std::string, std::string>& members) {
    JsonTokens tokens;
    if (!tokens.Parse(body) || !tokens.IsObject(0)) return false;
    // jsmn keeps what it read of a text cut short: the object must close, with only blanks after.
    JsonTokens::Token const& top = tokens[0];
    // `end` is the offset one past the object's last byte, so it must be checked against the
    // body's size before body[top.end - 1] is read.
    if (top.end <= top.start || static_cast<size_t>(top.end) > body.size() || body[top.end - 1] != '}') return false;
    for (size_t i = static_cast<size_t>(top.end); i < body.size(); ++i) {
        if (!IsQosJsonBlank(body[i])) return false;
    }
    for (size_t i = 0; i < static_cast<size_t>(top.start); ++i) {
        if (!IsQosJsonBlank(body[i])) return false;
    }
    // Token 0 is the object itself, so the first key is token 1. In {"a":{"b":1},"c":2} the value
    // of "a" is token 2 and ends at offset 12; tokens 3 and 4 start before that and are skipped,
    // which leaves k at 5, the key "c".
    int k = 1;
    for (int pair = 0; pair < top.size; ++pair) {
        // jsmn can let through a key that is not a string or has no value; either one refuses the
        // whole object.
        if (!tokens.IsString(k) || k + 1 >= tokens.Count()) return false;
        std::string name = tokens.Text(k);
        int const value = k + 1;
        JsonTokens::Token const& v = tokens[value];
        // A primitive keeps its text as written, so 30 and "30" both arrive as 30 and the callers'
        // atoi reads them alike.
        if (v.type == JsonTokens::String) {
            members[name] = tokens.Text(value);
        } else if (v.type == JsonTokens::Primitive) {
            members[name] = std::string(tokens.Raw(value));
        }
        // Past the value and everything nested inside it.
        k = value + 1;
        while (k < tokens.Count() && tokens[k].start < v.end) ++k;
    }
    return true;
}

// The quotes go first and the blanks after, so blanks that stood just inside a pair of quotes are
// trimmed as well. Blanks between other characters stay, and a text of nothing but quotes and
// blanks gives an empty string.
std::string Unquote(std::string const& text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c != '"') out += c;
    }
    size_t begin = 0, end = out.size();
    while (begin < end && IsQosJsonBlank(out[begin])) ++begin;
    while (end > begin && IsQosJsonBlank(out[end - 1])) --end;
    return out.substr(begin, end - begin);
}

int WorkOrderResult(int status, std::string const& body, std::string const& server, QosWorkOrder& order) {
    int const named = WorkOrderStatusCode(status, body, server);
    if (named >= 0) return named;
    std::map<std::string, std::string> members;
    if (!ReadFlatObject(body, members)) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "QosManager::parseRequestResponseBody Couldn't parse REST response Body:\n %s ",
                       MaskPasswords(body).c_str());
        return kWorkOrderParseFailed;
    }
    QosWorkOrder read;
    read.name = QosMember(members, "workorder");
    read.server = QosMember(members, "host");
    read.password = QosMember(members, "password");
    read.lockId = QosMember(members, "lockid");
    read.lockDateTime = QosMember(members, "lockdatetime");
    if (!read.VerifyFields()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "parseRequestResponseBody - Couldn't get test information from QoS Controller server - "
                       "Aborting QoS Test.");
        return kWorkOrderParseFailed;
    }
    order = std::move(read);
    QV_TRACE_INFO(kQosRepliesModule, "getWorkOrder::getWorkOrderHTTPRequest() - work order received success: %i",
                  status);
    return kWorkOrderOk;
}

// Has its own status table because the done report's codes differ: 401 gives 9 here but 4 for a
// work order. 204 is not named, so it counts as a success status, and with an empty body it ends
// as kDoneParseFailed.
int DoneResult(int status, std::string const& body, QosDoneResponse& done) {
    constexpr char const* kPrefix = "notifyWorkOrderDone::postStatusDoneHTTPRequest()";
    if (status == 200 && body.empty()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s HTTP Response Message Body empty", kPrefix);
        return kDoneEmpty;
    }
    switch (status) {
        case 400:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s Bad Request", kPrefix);
            return kDoneBadRequest;
        case 404:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s returned Not Found", kPrefix);
            return kDoneRejected;
        case 401:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s Invalid Credentials.", kPrefix);
            return kDoneBadCredentials;
        case 405:
            QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s Server returned Invalid method: %s.", kPrefix,
                           MaskPasswords(body).c_str());
            return kDoneRejected;
        default:
            break;
    }
    if (status >= 500 && status <= 510) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s Server Error: %i returned with message: %s.", kPrefix,
                       status, MaskPasswords(body).c_str());
        return kDoneRejected;
    }
    if (!IsQosSuccessStatus(status)) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "%s Server returned unexpected status %i", kPrefix, status);
        return kDoneParseFailed;
    }
    std::map<std::string, std::string> members;
    if (!ReadFlatObject(body, members)) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "QosManager::parseStatusResponseBody -  Couldn't parse REST response Body:\n %s ",
                       MaskPasswords(body).c_str());
        return kDoneParseFailed;
    }
    QosDoneResponse read;
    // A missing or non-numeric code reads as 0, which VerifyFields accepts only together with a
    // message: {"code":0} alone is refused, {"code":7} passes. The code's value does not change
    // the result; it is only handed on in `done`.
    read.code = std::atoi(QosMember(members, "code").c_str());
    read.message = QosMember(members, "message");
    if (!read.VerifyFields()) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule,
                       "parseStatusResponseBody - incorrect response from QoS Controller server. Message was:\n %s",
                       MaskPasswords(body).c_str());
        return kDoneParseFailed;
    }
    done = std::move(read);
    QV_TRACE_INFO(kQosRepliesModule, "%s - throttle lock unlocked successfully: %i", kPrefix, status);
    return kDoneOk;
}

// Shares the work-order status table, so a 204 gives kWorkOrderDontTest here too. A reply with
// neither member still returns 0 and leaves both outputs at the caller's values.
int SettingsResult(int status, std::string const& body, int& interval, int& lockCount) {
    int const named = WorkOrderStatusCode(status, body, "");
    if (named >= 0) return named;
    std::map<std::string, std::string> members;
    if (!ReadFlatObject(body, members)) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kQosRepliesModule, "QosManager::getQosParameters Couldn't parse REST response");
        return kWorkOrderParseFailed;
    }
    // The count test keeps a missing member from overwriting the caller's value with 0, which is
    // what atoi makes of an empty text.
    if (members.count("testinterval")) interval = std::atoi(QosMember(members, "testinterval").c_str());
    if (members.count("lockcount")) lockCount = std::atoi(QosMember(members, "lockcount").c_str());
    return kWorkOrderOk;
}

std::string NormaliseBssid(std::string const& bssid) {
    std::string out = bssid;
    // tolower is undefined for negative values other than EOF, so a byte of 0x80 or more has to
    // pass through unsigned char where char is signed.
    for (char& c : out) c = c == ':' ? '-' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

std::string WorkOrderUrl(std::string const& server, std::string const& bssid, std::string const& ssid,
                         double latitude, double longitude) {
    std::string url = "https://" + server + "/2/workorders/" + QosUrlEncode(NormaliseBssid(bssid)) +
                      "?ssid=" + QosUrlEncode(ssid);
    // 0 is the default of both coordinates in QosRunInfo, so a run that was given no position
    // sends neither parameter.
    if (latitude != 0.0 && longitude != 0.0) {
        url += "&longitude=" + QosCoordinate(longitude) + "&latitude=" + QosCoordinate(latitude);
    }
    return url;
}

// Hands back the lock id and time that came with the work order. The BSSID is normalised and
// encoded as in WorkOrderUrl, so both requests name the same path.
std::string DoneUrl(std::string const& server, std::string const& bssid, QosWorkOrder const& order, int status) {
    return "https://" + server + "/2/workorders/" + QosUrlEncode(NormaliseBssid(bssid)) +
           "?lockid=" + QosUrlEncode(order.lockId) + "&lockdatetime=" + QosUrlEncode(order.lockDateTime) +
           "&status=" + std::to_string(status);
}

std::string SettingsUrl(std::string const& server, std::string const& bssid, std::string const& ssid) {
    return "https://" + server + "/2/settings/" + QosUrlEncode(NormaliseBssid(bssid)) + "?ssid=" + QosUrlEncode(ssid);
}

// Scans the text instead of parsing it, because it must also mask bodies that ReadFlatObject has
// refused. Each round copies up to the value, writes the placeholder and resumes behind the value:
// {"password": "a\"b","x":1} becomes {"password": "[PASSWORD]","x":1}.
std::string MaskPasswords(std::string const& body) {
    static constexpr std::string_view kKey = "\"password\"";
    std::string out;
    size_t at = 0;
    while (at < body.size()) {
        size_t const key = body.find(kKey, at);
        if (key == std::string::npos) break;
        size_t i = key + kKey.size();
        while (i < body.size() && IsQosJsonBlank(body[i])) ++i;
        // Without a colon behind it the match is not a member name but, say, a string value. It is
        // copied as it stands, and the search resumes after it, so the loop always advances.
        if (i >= body.size() || body[i] != ':') {
            out.append(body, at, i - at);
            at = i;
            continue;
        }
        ++i;
        while (i < body.size() && IsQosJsonBlank(body[i])) ++i;
        out.append(body, at, i - at);
        // The value: a string to its closing quote (escapes skipped), else up to , } or the end.
        size_t end = i;
        if (end < body.size() && body[end] == '"') {
            for (++end; end < body.size() && body[end] != '"'; ++end) {
                // Steps over the escaped character, so that an escaped quote does not end the
                // value early and let the rest of the password through.
                if (body[end] == '\\') ++end;
            }
            // A backslash as the body's last byte can carry `end` one past the size, so an
            // unterminated string is cut back to the size here and masked to the end of the text.
            end = end < body.size() ? end + 1 : body.size();
        } else {
            while (end < body.size() && body[end] != ',' && body[end] != '}') ++end;
        }
        out += "\"[PASSWORD]\"";
        at = end;
    }
    // Copies what follows the last masked value, or the whole body when no key was found.
    if (at < body.size()) out.append(body, at, std::string::npos);
    return out;
}

}  // namespace QosReplies

}  // namespace TamselAppLayer
