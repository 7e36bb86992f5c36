#pragma once
// BmsClient: the client of the operator's message server. Around a login on an operator network
// it asks for three kinds of message: the pricing message before the login, the login-error
// message after a refused one (both a flat JSON reply read into button and link records), and
// the post-authentication message after a successful one (an XML reply). Trace tag "BMS".
//
// Requests: the URL is built from a BmsRequest (every text URL-encoded; the registration number
// as it stands) unless the caller gives one; pricing and login-error requests go to the
// "BmsV3Url" setting, post-auth requests to "BmsUrl", with the password in the form body. The
// password never reaches the trace (the engine core is asked to mask it), the certificate and
// host name are always checked (the pricing URL carries the password), and redirects are not
// followed. Only time-outs and unresolved names are retried.
//
// Results (QVRESULT): 0 success; 0x80000002 null request or response; 0x80000000 an HTTP status
// other than 200, bad JSON, an unknown "type" or key, a value too long for its field, an option
// number without a record, a post-auth reply without the XML declaration or "protocol";
// 0x80000004 a wrong protocol number; the HTTP client's failures pass through. On failure the
// response keeps what was read before the failing key.
//
// Threads: one request at a time, on the engine thread; CancelBmsRequest and StopRequests from
// any thread. The stop check is set before the first request and called on the engine thread.

#include <functional>
#include <memory>
#include <string>

#include "applayer/tal_bms_options.h"
#include "foundation/stoppable_http_request.h"
#include "foundation/linux_http_request.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class QvCore;
class TalConfiguration;
class JsonTokens;

class BmsClient {
public:
    enum BmsRequestType { BmsPricing = 0, BmsLoginError = 1, BmsPostAuth = 2 };
    enum GeocodeDataStatus { GeoSuccess = 0, GeoNoAddress = 1, GeoError = 2, GeoIndeterminate = 3 };
    enum BmsResponseType { ResponseV3 = 0, ResponsePostAuth = 1 };

    static constexpr int kMaxButtons = 3;

    struct BmsRequest {
        explicit BmsRequest(BmsRequestType t) : type(t) {}
        BmsRequestType type;
        QV::QvString userName, password, ssid, apMac, clientMac, scc, brand, language, locale, registrationNumber;
        bool geoPresent = false;
        double latitude = 0;
        double longitude = 0;
        QV::QvString address, city, state, country, zip;
        int horizontalPositionError = 0;  // sent only when at least 1
        GeocodeDataStatus geoStatus = GeoIndeterminate;
    };

    struct BmsResponse {
        explicit BmsResponse(BmsResponseType t) : responseType(t) {}
        virtual ~BmsResponse() = default;
        BmsResponseType responseType;
    };

    // A pricing or login-error reply. The option records are owned here.
    struct BmsV3Response : BmsResponse {
        BmsV3Response() : BmsResponse(ResponseV3) {}
        bool messageAvailable = false;
        QV::QvString title;
        QV::QvString message;
        std::unique_ptr<TalBmsButtonOption[]> buttonOptions;
        int buttonCount = 0;
        std::unique_ptr<TalBmsLinkOption[]> linkOptions;
        int linkCount = 0;
        QV::QvString webLink;
        // Allocates the records, cleared, every button's action preset to cancel.
        void InitializeButtonAndLinkOptions(int buttons, int links);
    };

    struct BmsPostAuthResponse : BmsResponse {
        BmsPostAuthResponse() : BmsResponse(ResponsePostAuth) {}
        QV::QvString applicationName, applicationPosition, displaySize;
        int displayTime = 0;
        QV::QvString formattedContent, text, url;
    };

    // Neither is owned; `core` may be null (no extended parameters, no trace mask).
    BmsClient(QvCore* core, TalConfiguration& configuration);
    virtual ~BmsClient();
    BmsClient(BmsClient const&) = delete;
    BmsClient& operator=(BmsClient const&) = delete;

    // One request and its reply. A non-empty `url` or `postData` replaces the built one.
    QVRESULT MakeBmsRequest(QV::QvString const& url, QV::QvString const& postData, int timeoutSeconds, int tries,
                            int maxElapsedSeconds, BmsRequest const* request, BmsResponse* response);
    QV::QvString ConstructUrl(BmsRequest const* request);
    // The retry loop: `tries` attempts while no more than `maxElapsedSeconds` of the engine clock
    // passed; time-outs and unresolved names wait 1000 ms and double the time-out.
    QVRESULT MakeHTTPRequest(int timeoutSeconds, int tries, int maxElapsedSeconds, QV::QvString const& url,
                             QV::QvString const& content, QV::HttpResponse& response);
    QVRESULT ParseBmsResponse(BmsRequest const* request, QV::QvString const& body, BmsResponse* response);
    // Cancels the request in flight; one that starts afterwards runs, unless the stop check says
    // otherwise. Any thread.
    void CancelBmsRequest();
    // Before the first request: asked as each request starts; true ends it at once as cancelled.
    // The owner's cancel flag, so that a cancel meant for a whole connect also reaches the
    // requests that begin after it (a plain cancel is forgotten as the next request is built).
    void SetStopCheck(std::function<bool()> check);
    // Cancels the request in flight and every later one (they fail as cancelled at once): the
    // connection manager is stopping. Any thread.
    void StopRequests();

    static QVRESULT ParsePricingLoginErrorBmsResponse(QV::QvString const& body, BmsV3Response* response);
    static QVRESULT ParsePostAuthBmsResponse(QV::QvString const& body, BmsPostAuthResponse* response);
    static QV::QvString XMLUnescapeString(QV::QvString text);
    static int FetchActionFromString(std::string const& text);
    // 0x80000000 when `text` and its NUL do not fit with a byte to spare; else the buffer is
    // cleared and the text copied.
    static QVRESULT SafeCopyToBuffer(std::string const& text, char* buffer, size_t size);
    static char const* GetGeoDataStatusString(int status);
    static int GetBmsProtocolForType(int responseType);

private:
    static QVRESULT ParseNoOfOptions(JsonTokens const& tokens, int& buttons, int& links);

    QvCore* core_;
    TalConfiguration& configuration_;
    QV::StoppableHttpRequest<QV::LinuxHttpRequest> request_;
};

}  // namespace TamselAppLayer
