/*
 * Turns a BmsRequest into a URL, sends it over HTTP with retries and reads the reply into the
 * caller's response object. MakeBmsRequest drives the path: ConstructUrl unless a URL is given,
 * then MakeHTTPRequest, then ParseBmsResponse, which picks the JSON or the XML reader by request
 * type. The JSON reader walks the tokens twice, first to count buttons and links so that their
 * records can be allocated, then to fill them. The readers are static and work on their arguments
 * alone; request_ is the state that the send loop shares with the cancel and stop calls.
 */
#include "applayer/bms_client.h"

#include <cstring>
#include <set>

#include "applayer/json_tokens.h"
#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "foundation/clock.h"
#include "foundation/platform_identity.h"
#include "foundation/qv_istream.h"
#include "foundation/string_conversion_util.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"
#include "foundation/xml_tokenizer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kBmsClientModule = "BMS";
// Longest extended-parameter text taken from the engine core.
constexpr int kMaxExtendedParams = 64 * 1024;

QV::QvString Enc(QV::QvString const& text) { return QV::StringConversionUtil::UrlEncode(text, false); }

bool StartsWith(std::string const& s, char const* prefix) { return s.rfind(prefix, 0) == 0; }

}  // namespace

// Drops the records of an earlier reply before allocating, so a response object can be used again;
// title and message stay as they were. A count of zero or less gives no array and a stored count
// of 0, which the JSON reader tests before it indexes.
void BmsClient::BmsV3Response::InitializeButtonAndLinkOptions(int buttons, int links) {
    buttonOptions.reset();
    linkOptions.reset();
    buttonCount = buttons > 0 ? buttons : 0;
    linkCount = links > 0 ? links : 0;
    if (buttonCount > 0) {
        // The trailing parentheses zero the records, so a label, URL or post data missing from the
        // reply reads as an empty string. A button without an _action key keeps the cancel set
        // here.
        buttonOptions.reset(new TalBmsButtonOption[static_cast<size_t>(buttonCount)]());
        for (int i = 0; i < buttonCount; ++i) buttonOptions[static_cast<size_t>(i)].action = TalBmsActionCancel;
    }
    if (linkCount > 0) linkOptions.reset(new TalBmsLinkOption[static_cast<size_t>(linkCount)]());
}

BmsClient::BmsClient(QvCore* core, TalConfiguration& configuration) : core_(core), configuration_(configuration) {}

BmsClient::~BmsClient() = default;

void BmsClient::CancelBmsRequest() { request_.Cancel(); }

void BmsClient::StopRequests() { request_.Stop(); }

void BmsClient::SetStopCheck(std::function<bool()> check) { request_.SetStopCheck(std::move(check)); }

char const* BmsClient::GetGeoDataStatusString(int status) {
    switch (status) {
        case GeoSuccess: return "SUCCESS";
        case GeoNoAddress: return "NOADDRESS";
        case GeoError: return "ERROR";
        default: return "INDETERMINATE";
    }
}

int BmsClient::GetBmsProtocolForType(int responseType) { return responseType == ResponsePostAuth ? 1 : 2; }

// The match is exact and case-sensitive: "Login" gives cancel, not login. An unknown or empty text
// is not reported as an error.
int BmsClient::FetchActionFromString(std::string const& text) {
    if (text == "login") return TalBmsActionLogin;
    if (text == "url") return TalBmsActionUrl;
    if (text == "popup") return TalBmsActionPopup;
    return TalBmsActionCancel;
}

// Refuses a long text instead of cutting it. With a buffer of 8, six characters fit and seven
// fail, since 8 < 7 + 2; the buffer is then left untouched. Clearing the whole buffer first
// supplies the terminator and removes the tail of a longer earlier value.
QVRESULT BmsClient::SafeCopyToBuffer(std::string const& text, char* buffer, size_t size) {
    if (size < text.size() + 2) return QV::QV_E_FAIL;
    std::memset(buffer, 0, size);
    std::memcpy(buffer, text.data(), text.size());
    return QV::QV_OK;
}

// Replaces one entity at a time through the whole text, in table order. The tables are parallel
// and the loop count comes from kFrom, so a new entity needs an entry at the same place in both.
// The symbols come out as single bytes, not as UTF-8 sequences.
QV::QvString BmsClient::XMLUnescapeString(QV::QvString text) {
    static char const* const kFrom[] = {"&amp;", "&lt;", "&gt;", "&quot;", "&cent;", "&pound;",
                                        "&yen;", "&euro;", "&sect;", "&copy;", "&reg;", "&trade;"};
    static char const* const kTo[] = {"&", "<", ">", "\"", "\xA2", "\xA3", "\xA5", "\x80", "\xA7", "\xA9", "\xAE", "\x99"};
    for (size_t i = 0; i < sizeof(kFrom) / sizeof(kFrom[0]); ++i) text.Replace(kFrom[i], kTo[i]);
    return text;
}

// Returns an empty string for a null request or a failed Format, and MakeBmsRequest then fails
// before anything is sent. Both branches open the query with "?", so the configured base URL must
// not have a query of its own.
QV::QvString BmsClient::ConstructUrl(BmsRequest const* r) {
    QV::QvString url;
    if (!r) return url;
    // A text that cannot be made leaves no URL at all rather than one missing its fields.
    if (r->type == BmsPricing || r->type == BmsLoginError) {
        // Enc returns temporaries that live until the end of this full expression, so the encoding
        // has to stand inside the call; pointers saved beforehand would dangle. This branch puts
        // the password in the query, while the post-auth one leaves it to the form body.
        bool const made = url.Format("%s/%s?username=%s&password=%s&regno=%s&ssid=%s&apmac=%s&clientmac=%s&scc=%s&brand=%s&platform=%s"
                   "&lang=%s&locale=%s",
                   static_cast<char const*>(configuration_.GetBmsV3Url()),
                   r->type == BmsPricing ? "pricing" : "loginerror", static_cast<char const*>(Enc(r->userName)),
                   static_cast<char const*>(Enc(r->password)), static_cast<char const*>(r->registrationNumber),
                   static_cast<char const*>(Enc(r->ssid)), static_cast<char const*>(Enc(r->apMac)),
                   static_cast<char const*>(Enc(r->clientMac)), static_cast<char const*>(Enc(r->scc)),
                   static_cast<char const*>(Enc(r->brand)), QV::kPlatformQueryName,
                   static_cast<char const*>(Enc(r->language)), static_cast<char const*>(Enc(r->locale)));
        if (!made) return QV::QvString();
        if (core_) {
            int size = 0;
            // The first call, with a null buffer, asks for the size needed and the second fills a
            // buffer of that size. The range check guards the allocation and the index size - 1
            // below. If either call gives another result, the URL goes out without the extended
            // parameters.
            if (core_->GetBMSExtendedParams(nullptr, &size) == QvErrBufferTooSmall && size >= 1 &&
                size <= kMaxExtendedParams) {
                std::unique_ptr<char[]> buffer(new char[static_cast<size_t>(size)]());
                int capacity = size;
                if (core_->GetBMSExtendedParams(buffer.get(), &capacity) == QvSuccess) {
                    // Appending reads up to a NUL, so one is forced into the last byte whatever
                    // the core wrote. The index uses size because the second call may change
                    // capacity.
                    buffer[static_cast<size_t>(size) - 1] = '\0';
                    url += "&";
                    url += buffer.get();
                }
            }
        }
    } else {
        bool const made = url.Format("%s?username=%s&SSID=%s&apmac=%s&clientmac=%s&clientid=qsn&brand=%s&lang=%s&protocol=%d&reg=%s"
                   "&locale=%s",
                   static_cast<char const*>(configuration_.GetBmsUrl()), static_cast<char const*>(Enc(r->userName)),
                   static_cast<char const*>(Enc(r->ssid)), static_cast<char const*>(Enc(r->apMac)),
                   static_cast<char const*>(Enc(r->clientMac)), static_cast<char const*>(Enc(r->brand)),
                   static_cast<char const*>(Enc(r->language)), 1, static_cast<char const*>(r->registrationNumber),
                   static_cast<char const*>(Enc(r->locale)));
        if (!made) return QV::QvString();
    }
    // Without geoPresent no location field is sent, not even the status. An error below 1 leaves
    // hpe empty and adds nothing; 5 puts &hpe=5 between longitude and city.
    if (r->geoPresent) {
        QV::QvString hpe;
        if (r->horizontalPositionError >= 1) hpe.Format("&hpe=%d", r->horizontalPositionError);
        QV::QvString geo;
        bool const made = geo.Format("&loc_status=%s&latitude=%f&longitude=%f%s&city=%s&state=%s&cntry=%s&zip=%s",
                   GetGeoDataStatusString(r->geoStatus), r->latitude, r->longitude, static_cast<char const*>(hpe),
                   static_cast<char const*>(Enc(r->city)), static_cast<char const*>(Enc(r->state)),
                   static_cast<char const*>(Enc(r->country)), static_cast<char const*>(Enc(r->zip)));
        if (!made) return QV::QvString();
        url += geo;
    }
    return url;
}

QVRESULT BmsClient::MakeBmsRequest(QV::QvString const& url, QV::QvString const& postData, int timeoutSeconds,
                                   int tries, int maxElapsedSeconds, BmsRequest const* request,
                                   BmsResponse* response) {
    if (!request || !response) return QV::QV_E_INVALIDARG;
    QV_TRACE_INFO(kBmsClientModule, "BmsClient::MakeBmsRequest( %s )",
                  request->type == BmsPricing ? "pricing" : request->type == BmsLoginError ? "loginerror" : "postauth");
    QV::QvString const target = url.GetLength() != 0 ? url : ConstructUrl(request);
    if (target.GetLength() == 0) return QV::QV_E_FAIL;
    QV::QvString body;
    // A body makes the request a POST, an empty one a GET. Post-auth is therefore a POST even with
    // an empty password, as "password=" remains; pricing and login-error are GETs unless the
    // caller gives postData, which replaces the whole body.
    if (request->type == BmsPostAuth) body = QV::QvString("password=") + Enc(request->password);
    if (postData.GetLength() != 0) body = postData;
    if (request->password.GetLength() != 0 && core_) core_->SetTraceFilter(request->password, "[PASSWORD]");

    QV::HttpResponse http;
    QVRESULT const r = MakeHTTPRequest(timeoutSeconds, tries, maxElapsedSeconds, target, body, http);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, kBmsClientModule, "BmsClient::MakePricingRequest HTTP send failed with Status: %i %s ",
                       http.status.code, static_cast<char const*>(http.status.reason));
        return r;
    }
    if (http.status.code != 200) return QV::QV_E_FAIL;
    return ParseBmsResponse(request, http.body, response);
}

QVRESULT BmsClient::MakeHTTPRequest(int timeoutSeconds, int tries, int maxElapsedSeconds, QV::QvString const& url,
                                    QV::QvString const& content, QV::HttpResponse& response) {
    QV::HttpRequestParams params;
    params.userAgent = QV::UasUtil::GetUAS();
    params.url = url;
    params.timeoutSeconds = timeoutSeconds;
    // The URL may carry the password: never to a host whose name the certificate does not hold,
    // and never on to wherever a redirect points.
    params.followLocation = false;
    params.certificateFlags = 0;
    params.method = content.GetLength() != 0 ? QV::kHttpMethodPost : QV::kHttpMethodGet;
    // Runs once per call, before content and parameters are set, and not between attempts: the
    // retries keep the same content and change just the time-out.
    request_.Reset();
    if (content.GetLength() != 0) request_.AddContent(QV::HttpContentTypeFormUrlEncoded, content);
    request_.SetRequestParams(params);

    QV::Clock& clock = QV::CurrentClock();
    int64_t const start = clock.NowSteadyMs();
    int64_t now = start;
    QVRESULT result = QV::QV_OK;
    // The limit is tested between attempts and does not cut one short. With a time-out of 10 and 3
    // tries, the attempts get 10, 20 and 40 seconds. If maxElapsedSeconds is 5, a first attempt
    // that times out after 10 seconds is also the last, since 11 > 5 after the pause. Elapsed time
    // is rounded down to whole seconds, so 5999 ms still passes a limit of 5.
    for (int attempt = 1; attempt <= tries && (now - start) / 1000 <= maxElapsedSeconds; ++attempt) {
        QV_TRACE_INFO(kBmsClientModule, "BmsClient::MakeHTTPRequest( %s )", static_cast<char const*>(url));
        // Clears what a failed attempt may have left, so that the response describes the latest
        // one.
        response.reset();
        result = request_.Send(response, nullptr, false);
        if (QV::Succeeded(result)) {
            QV_TRACE_INFO(kBmsClientModule, "BmsClient::MakeHTTPRequest HTTP send Succeeded");
            return result;
        }
        if (result != QV::QV_HTTP_E_TIMEOUT && result != QV::QV_HTTP_E_NAME_NOT_RESOLVED) {
            QV_TRACE_ERROR(result, kBmsClientModule, "BmsClient::MakeHTTPRequest HTTP send failed with Status: %i %s ",
                           response.status.code, static_cast<char const*>(response.status.reason));
            return result;
        }
        QV_TRACE_WARNING(result, kBmsClientModule, "BmsClient::MakeHTTPRequest HTTP send failed with %s after retries: %i",
                         result == QV::QV_HTTP_E_NAME_NOT_RESOLVED ? "HttpErrorNameNotResolved"
                                                                   : "HttpErrorInternetTimeout",
                         attempt);
        // The last attempt is followed by no pause. The clock is read after the pause, so waiting
        // counts towards the limit too.
        if (attempt < tries) clock.SleepMs(1000);
        params.timeoutSeconds *= 2;
        QV_TRACE_INFO(kBmsClientModule, "BmsClient::MakeHTTPRequest HTTP changing timeout to %d", params.timeoutSeconds);
        request_.SetRequestParams(params);
        now = clock.NowSteadyMs();
    }
    return result;
}

// The request type chooses the reader, and the tag in the response is compared before the cast
// because static_cast checks nothing itself: a mismatched object would be written as the wrong
// type. A mismatch fails with the response untouched.
QVRESULT BmsClient::ParseBmsResponse(BmsRequest const* request, QV::QvString const& body, BmsResponse* response) {
    QV_TRACE_INFO(kBmsClientModule, "BmsClient::ParseBmsResponse Parsing BMS response");
    if (!request || !response) return QV::QV_E_INVALIDARG;
    if (request->type == BmsPostAuth) {
        if (response->responseType != ResponsePostAuth) return QV::QV_E_FAIL;
        return ParsePostAuthBmsResponse(body, static_cast<BmsPostAuthResponse*>(response));
    }
    if (response->responseType != ResponseV3) return QV::QV_E_FAIL;
    return ParsePricingLoginErrorBmsResponse(body, static_cast<BmsV3Response*>(response));
}

// Token 0 is the root and its members follow as key and value, hence the start at 1 and the step
// of 2. This relies on a flat reply in which each value takes one token.
QVRESULT BmsClient::ParseNoOfOptions(JsonTokens const& tokens, int& buttons, int& links) {
    std::set<int> numbers;
    int linkKeys = 0;
    for (int k = 1; tokens.IsString(k); k += 2) {
        std::string const key = tokens.Text(k);
        if (StartsWith(key, "option")) {
            if (key.size() < 7) continue;
            // The digit is the seventh character: option2_url gives '2' - '0' = 2. The set keeps a
            // number once, so option1, option1_action and option2 make two buttons. A number above
            // 3 fails the whole reply; one below 1 is passed over here and refused when the
            // records are filled.
            int const n = key[6] - '0';
            if (n > 3) {
                QV_TRACE_ERROR(QV::QV_E_FAIL, kBmsClientModule, "BmsClient::ParseNoOfOptions option number %i out of range", n);
                return QV::QV_E_FAIL;
            }
            if (n >= 1) numbers.insert(n);
        } else if (StartsWith(key, "link")) {
            ++linkKeys;
        }
    }
    buttons = static_cast<int>(numbers.size());
    // A link is described by two keys, link and link_url, which make one record; a lone key makes
    // one as well.
    links = linkKeys >= 2 ? linkKeys / 2 : linkKeys;
    return QV::QV_OK;
}

QVRESULT BmsClient::ParsePricingLoginErrorBmsResponse(QV::QvString const& body, BmsV3Response* response) {
    if (!response) return QV::QV_E_INVALIDARG;
    JsonTokens tokens;
    if (!tokens.Parse(body.View())) return QV::QV_E_FAIL;
    int buttons = 0;
    int links = 0;
    if (QV::Failed(ParseNoOfOptions(tokens, buttons, links))) {
        QV_TRACE_WARNING(QV::QV_E_FAIL, kBmsClientModule, "BmsClient::ParsePricingLoginErrorBmsResponse Bad JSON Response: %s ",
                         static_cast<char const*>(body));
        return QV::QV_E_FAIL;
    }
    response->InitializeButtonAndLinkOptions(buttons, links);
    if (!tokens.IsObject(0)) return QV::QV_OK;

    QVRESULT result = QV::QV_OK;
    for (int k = 1; tokens.IsString(k); k += 2) {
        std::string const key = tokens.Text(k);
        std::string value;
        // A value that is not a string, such as a number, leaves value empty, and the key is then
        // handled as if its text were empty.
        if (tokens.IsString(k + 1)) {
            value = std::string(XMLUnescapeString(QV::QvString(tokens.Text(k + 1).c_str())).View());
        }
        if (key == "type") {
            if (value == "msg" || value == "web") {
                response->messageAvailable = true;
                continue;
            }
            response->messageAvailable = false;
            return value == "nomsg" ? QV::QV_OK : QV::QV_E_FAIL;
        }
        if (key == "title") {
            response->title = value.c_str();
        } else if (key == "msg") {
            response->message = value.c_str();
        } else if (StartsWith(key, "option")) {
            if (key.size() < 7) return QV::QV_E_FAIL;
            // Button numbers have to run from 1 without a gap. With just option1 and option3 two
            // records exist, so option3 fails because 3 > 2.
            int const n = key[6] - '0';
            // Only the numbers counted have a record; any other would write outside them.
            if (n < 1 || n > response->buttonCount) return QV::QV_E_FAIL;
            TalBmsButtonOption& b = response->buttonOptions[static_cast<size_t>(n - 1)];
            std::string const rest = key.substr(7);
            if (rest.empty()) {
                result = SafeCopyToBuffer(value, b.label, sizeof b.label);
            } else if (rest == "_action") {
                b.action = FetchActionFromString(value);
            } else if (rest == "_url") {
                result = SafeCopyToBuffer(value, b.url, sizeof b.url);
            } else if (rest == "_postdata") {
                result = SafeCopyToBuffer(value, b.postData, sizeof b.postData);
            } else {
                return QV::QV_E_FAIL;
            }
        } else if (key == "link" && response->linkCount > 0) {
            result = SafeCopyToBuffer(value, response->linkOptions[0].label, sizeof response->linkOptions[0].label);
        } else if (key == "link_url" && response->linkCount > 0) {
            result = SafeCopyToBuffer(value, response->linkOptions[0].url, sizeof response->linkOptions[0].url);
        } else {
            return QV::QV_E_FAIL;
        }
        // Tested after each key, so that a later copy that succeeds cannot overwrite an earlier
        // failure.
        if (QV::Failed(result)) return result;
    }
    return result;
}

// Expects the XML declaration, then BMSReturn with its protocol, then the message elements.
// Another root element returns success with the response unchanged, so success alone does not show
// that a message was read.
QVRESULT BmsClient::ParsePostAuthBmsResponse(QV::QvString const& body, BmsPostAuthResponse* response) {
    if (!response) return QV::QV_E_INVALIDARG;
    QV::QvIStringStream stream(&body);
    QV::XmlTokenizer tokenizer;
    QVRESULT const started = tokenizer.Parse(&stream);
    if (QV::Failed(started)) return started;
    QV::XmlToken* t = tokenizer.GetNextToken();
    if (t->type != QV::XmlToken::kDeclaration) return QV::QV_E_FAIL;
    t = tokenizer.GetNextToken();
    if (t->type != QV::XmlToken::kStartElement || t->name != "BMSReturn") return QV::QV_OK;
    QV::QvString protocol;
    if (!t->attributes.Lookup(QV::QvString("protocol"), protocol)) return QV::QV_E_FAIL;
    QV::QvString expected;
    // The numbers are compared as text: "1" matches and "01" does not.
    expected.Format("%d", GetBmsProtocolForType(response->responseType));
    if (protocol != expected) return 0x80000004u;

    // Moves to the first element inside BMSReturn. Input that ends before one is an empty message
    // and counts as success.
    do {
        t = tokenizer.GetNextToken();
        if (t->IsEOF()) return QV::QV_OK;
        if (t->IsUnknown()) return QV::QV_E_FAIL;
    } while (t->type != QV::XmlToken::kStartElement);
    // Elements are matched by name alone, whatever their depth, and unknown names are passed over.
    // When a name occurs twice the later value stays.
    for (; !t->IsInvalid(); t = tokenizer.GetNextToken()) {
        if (t->type != QV::XmlToken::kStartElement) continue;
        QV::QvString const& name = t->name;
        if (name == "applicationname") {
            response->applicationName = t->text;
        } else if (name == "applicationposition") {
            response->applicationPosition = t->text;
        } else if (name == "displaysize") {
            response->displaySize = t->text;
        } else if (name == "displaytime") {
            response->displayTime = QV::StringConversionUtil::str_to_int(t->text);
        } else if (name == "formattedcontent") {
            response->formattedContent = t->text;
        } else if (name == "text") {
            response->text = XMLUnescapeString(t->text);
        } else if (name == "url") {
            response->url = t->text;
        }
    }
    return QV::QV_OK;
}

}  // namespace TamselAppLayer
