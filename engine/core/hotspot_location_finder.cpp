/*
 * Builds query URLs for a hotspot directory, sends them one at a time and turns the replies into
 * records or a point. Each public query takes the finder lock, appends encoded parameters to a
 * configured or default base URL, and passes through MakeHTTPRequest, the one place that talks to
 * the network. Record queries share FetchRecords for the status checks and CollectRecords for the
 * parsing; geocoding does its own checks. Separate short-held locks guard the URLs and the request
 * in flight, so URL changes and Cancel need not wait for a running query.
 */
#include "core/hotspot_location_finder.h"

#include "core/configuration_imp.h"
#include "core/number_text.h"
#include "core/service_request_timeout.h"
#include "foundation/http_response.h"
#include "foundation/linux_http_request.h"
#include "foundation/qv_istream.h"
#include "foundation/string_conversion_util.h"
#include "foundation/string_util.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"
#include "foundation/xml_tokenizer.h"

namespace Tamsel {

namespace {

constexpr char kHotspotLocationFinderModule[] = "HLF";

// Text from callers goes through here before it joins a URL, so that an "&" or "=" inside a brand
// or search text stays part of the value.
QV::QvString Encoded(QV::QvString const& text) { return QV::StringConversionUtil::UrlEncode(text, false); }

// Six decimals, so 48.1 is sent as 48.100000. The cluster radius is formatted the same way.
QV::QvString Coordinate(double value) { return NumberText::Fixed(value, 6); }

bool IsRecordTag(QV::XmlToken const& token, char const* name) {
    return (token.type == QV::XmlToken::kStartElement || token.type == QV::XmlToken::kEmptyElement) &&
           QV::StringUtil::CompareLowerCase(token.name, name);
}

// Walks `body` and appends one record per "name" start or empty-element tag (an end tag makes
// none), at any depth, until the end of the input, an unreadable token, or `limit` records.
template <typename Record>
void CollectRecords(QV::QvString const& body, char const* name, int limit, QV::QvArray<Record>& out) {
    QV::QvIStringStream stream(&body);
    QV::XmlTokenizer tokenizer;
    if (QV::Failed(tokenizer.Parse(&stream))) {
        return;
    }
    // Records gathered before an unreadable token stay in `out`, so a reply cut off midway yields
    // the part that could be read.
    for (QV::XmlToken* token = tokenizer.GetNextToken(); !token->IsInvalid(); token = tokenizer.GetNextToken()) {
        if (!IsRecordTag(*token, name)) {
            continue;
        }
        // The record is built from the token before the loop asks for the next one. The limit is
        // tested after the append, so it must be at least 1; both callers ensure that.
        out.Append(Record(*token));
        if (out.Size() >= limit) {
            return;
        }
    }
}

}  // namespace

// Queries append parts that begin with "&", so a base URL, whether built in or configured, must
// already contain its "?".
char const HotspotLocationFinder::sDefaultCHSUrl[] = "https://directory.tamsel.example/?proxy=QV_ClosestHotspots&";
char const HotspotLocationFinder::sDefaultLSSUrl[] = "https://directory.tamsel.example/?proxy=QV_MapSearch&";
char const HotspotLocationFinder::sClosestHotspotServiceURLKey[] = "/client/closest-hotspots/url/";
char const HotspotLocationFinder::sLocationSearchServiceURLKey[] = "/client/map-search/url/";

// Only the address is kept, so the configuration must outlive the finder. It is consulted again
// for each request, which lets a changed cellular setting apply from the next query.
HotspotLocationFinder::HotspotLocationFinder(ConfigurationImp& configuration) : configuration_(&configuration) {}

HotspotLocationFinder::~HotspotLocationFinder() = default;

QVRESULT HotspotLocationFinder::Initialize(QV::QvString const& closestHotspotsUrl,
                                           QV::QvString const& locationSearchUrl) {
    // An empty argument leaves the URL already kept, unlike the setters, where an empty URL brings
    // the default back.
    if (closestHotspotsUrl.GetLength() > 0) {
        SetClosestHotspotServiceURL(closestHotspotsUrl);
    }
    if (locationSearchUrl.GetLength() > 0) {
        SetLocationSearchServiceURL(locationSearchUrl);
    }
    return QV::QV_OK;
}

void HotspotLocationFinder::SetClosestHotspotServiceURL(QV::QvString const& url) {
    std::lock_guard<std::mutex> lock(urlLock_);
    closestHotspotsUrl_ = url;
}

void HotspotLocationFinder::SetLocationSearchServiceURL(QV::QvString const& url) {
    std::lock_guard<std::mutex> lock(urlLock_);
    locationSearchUrl_ = url;
}

// Returns a copy made under the lock, so a query keeps working with one consistent URL while
// another thread sets a new one.
QV::QvString HotspotLocationFinder::GetClosestHotspotServiceURL() {
    std::lock_guard<std::mutex> lock(urlLock_);
    return closestHotspotsUrl_.GetLength() > 0 ? closestHotspotsUrl_ : QV::QvString(sDefaultCHSUrl);
}

QV::QvString HotspotLocationFinder::GetLocationSearchServiceURL() {
    std::lock_guard<std::mutex> lock(urlLock_);
    return locationSearchUrl_.GetLength() > 0 ? locationSearchUrl_ : QV::QvString(sDefaultLSSUrl);
}

char HotspotLocationFinder::PricingLetter(QvHotspotQuality quality) {
    // Indexed by quality; values past the table filter nothing rather than read beyond it.
    static char const kLetters[] = " fpf";
    // The array size counts the terminating zero, so 5 - 1 leaves indexes 0 to 3. Index 0 is a
    // filler and is refused, as are negative values; 1 gives 'f', 2 gives 'p' and 3 gives 'f'
    // again.
    int const index = static_cast<int>(quality);
    if (index <= 0 || index >= static_cast<int>(sizeof kLetters - 1)) {
        return '\0';
    }
    return kLetters[index];
}

// Each part brings its own leading "&", so the result can be appended to any query, even when
// empty. Quality 2 with category 5 and no search text gives "&prc=p&cat=5".
QV::QvString HotspotLocationFinder::FilterPart(QvHotspotQuality quality, unsigned int category,
                                               QV::QvString const& search) {
    QV::QvString part;
    char const letter = PricingLetter(quality);
    if (letter != '\0') {
        part += "&prc=";
        part += letter;
    }
    if (category != 0) {
        part += "&cat=";
        part += QV::StringConversionUtil::int_to_str(static_cast<int>(category));
    }
    if (search.GetLength() > 0) {
        part += "&search=";
        part += Encoded(search);
    }
    return part;
}

QVRESULT HotspotLocationFinder::FindClosestHotspotLocations(QV::QvArray<QvHotspotLocation>& result,
                                                            QV::QvString const& brand, QV::QvString const& scc,
                                                            GeoLocation const& point, unsigned int limit) {
    // Taken before the URL is built and held until the reply is parsed. The finder has room for
    // just one current request, so two queries must not overlap.
    std::lock_guard<std::recursive_mutex> lock(finderLock_);
    QV::QvString const pointPart =
        QV::QvString("&lat=") + Coordinate(point.GetLatitude()) + "&lon=" + Coordinate(point.GetLongitude());
    QV::QvString const url = GetClosestHotspotServiceURL() + "&brand=" + Encoded(brand) + "&dec=1" + pointPart +
                             "&limit=" + QV::StringConversionUtil::int_to_str(static_cast<int>(limit)) +
                             "&lang=en-US&SCC=" + Encoded(scc);
    return FindLocations(result, url, limit);
}

QVRESULT HotspotLocationFinder::FindClosestHotspotLocations(QV::QvArray<QvHotspotLocation>& result,
                                                            QV::QvString const& brand, QV::QvString const& scc,
                                                            QV::QvString const& quickKey, QvHotspotQuality quality,
                                                            unsigned int category, QV::QvString const& search,
                                                            unsigned int limit) {
    std::lock_guard<std::recursive_mutex> lock(finderLock_);
    // The quick key comes from the caller: encoded, so it cannot add keys of its own.
    QV::QvString const url = GetClosestHotspotServiceURL() + "&brand=" + Encoded(brand) + "&dec=1&qk=" +
                             Encoded(quickKey) + "&limit=" +
                             QV::StringConversionUtil::int_to_str(static_cast<int>(limit)) + "&lang=en-US&SCC=" +
                             Encoded(scc) + FilterPart(quality, category, search);
    return FindLocations(result, url, limit);
}

// Shared end of both closest-hotspot queries, which call it with finderLock_ held. The result is
// cleared before sending, so a failed query leaves an empty list and not the records of an earlier
// one.
QVRESULT HotspotLocationFinder::FindLocations(QV::QvArray<QvHotspotLocation>& result, QV::QvString const& url,
                                              unsigned int limit) {
    result.Clear();
    QV::HttpResponse response;
    QVRESULT const sent = FetchRecords(url, "FindClosestHotspotLocations", "Hotspot Locations", response);
    if (QV::Failed(sent)) {
        return sent;
    }
    // The comparison is made unsigned, before the cast, so a huge limit cannot turn negative. A
    // limit of 25 gives 25, while 0 and 20000 both give 10000. This cap also holds when the server
    // sends more than it was asked for.
    int const cap = limit > 0 && limit < static_cast<unsigned>(kMaxRecords) ? static_cast<int>(limit) : kMaxRecords;
    CollectRecords(response.body, "location", cap, result);
    QV_TRACE(0, kHotspotLocationFinderModule, QV::kTraceInformation,
             "HotspotLocationFinder::FindClosestHotspotLocations Hotspot Locations Found");
    // Passes on the send's own success code, which need not be QV_OK.
    return result.Size() == 0 ? QV::QV_HLF_E_NOT_FOUND : sent;
}

QVRESULT HotspotLocationFinder::FetchRecords(QV::QvString const& url, char const* caller, char const* what,
                                             QV::HttpResponse& response) {
    QVRESULT const sent = MakeHTTPRequest(url, response);
    if (QV::Failed(sent)) {
        return sent;
    }
    // A reply can carry an HTTP error status although the send succeeded, so the status needs its
    // own test. It comes before the empty-body test so that a 404 without a body counts as not
    // found, not as a failure.
    if (response.ResourceNotFound()) {
        QV_TRACE(0, kHotspotLocationFinderModule, QV::kTraceInformation, "HotspotLocationFinder::%s %s Not Found", caller, what);
        return QV::QV_HLF_E_NOT_FOUND;
    }
    if (response.body.GetLength() == 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kHotspotLocationFinderModule, "HotspotLocationFinder::%s HTTP Response Message Body empty", caller);
        return QV::QV_E_FAIL;
    }
    return sent;
}

// Uses the closest-hotspots URL, not the location search one; the viewport edges and the radius
// take the place of a point or quick key. No limit is sent, so kMaxRecords alone bounds the list.
QVRESULT HotspotLocationFinder::GetHotspotClusters(QV::QvArray<QvHotspotCluster>& result, QV::QvString const& brand,
                                                   QV::QvString const& scc, double north, double west, double south,
                                                   double east, double clusterRadius, QvHotspotQuality quality,
                                                   unsigned int category, QV::QvString const& search) {
    std::lock_guard<std::recursive_mutex> lock(finderLock_);
    QV::QvString const url = GetClosestHotspotServiceURL() + "&brand=" + Encoded(brand) + "&lang=en-US&SCC=" +
                             Encoded(scc) + "&dec=1&vpN=" + Coordinate(north) + "&vpW=" + Coordinate(west) +
                             "&vpS=" + Coordinate(south) + "&vpE=" + Coordinate(east) +
                             "&cr=" + Coordinate(clusterRadius) + FilterPart(quality, category, search);
    result.Clear();
    QV::HttpResponse response;
    QVRESULT const sent = FetchRecords(url, "GetHotspotClusters", "Hotspot Clusters", response);
    if (QV::Failed(sent)) {
        return sent;
    }
    CollectRecords(response.body, "cluster", kMaxRecords, result);
    QV_TRACE(0, kHotspotLocationFinderModule, QV::kTraceInformation, "HotspotLocationFinder::GetHotspotClusters Hotspot Clusters Found");
    return result.Size() == 0 ? QV::QV_HLF_E_NOT_FOUND : sent;
}

// Does not use FetchRecords because a 400 has its own result here. It must be recognised before
// the empty-body test, or a bad request without a body would be reported as QV_E_FAIL.
QVRESULT HotspotLocationFinder::FindGeoLocation(GeoLocation& result, QV::QvString const& search,
                                                GeoLocation const& near) {
    std::lock_guard<std::recursive_mutex> lock(finderLock_);
    QV::QvString const url = GetLocationSearchServiceURL() + "&latitude=" + Coordinate(near.GetLatitude()) +
                             "&longitude=" + Coordinate(near.GetLongitude()) + "&search=" + Encoded(search);
    QV::HttpResponse response;
    QVRESULT const sent = MakeHTTPRequest(url, response);
    if (QV::Failed(sent)) {
        return sent;
    }
    if (response.BadRequest()) {
        QV_TRACE_ERROR(QV::QV_E_INVALIDARG, kHotspotLocationFinderModule, "HotspotLocationFinder::FindGeoLocation Bad Request");
        return QV::QV_E_INVALIDARG;
    }
    if (response.ResourceNotFound()) {
        QV_TRACE(0, kHotspotLocationFinderModule, QV::kTraceInformation, "HotspotLocationFinder::FindGeoLocation Geographical Location Not Found");
        return QV::QV_HLF_E_NOT_FOUND;
    }
    if (response.body.GetLength() == 0) {
        QV_TRACE_ERROR(QV::QV_E_FAIL, kHotspotLocationFinderModule, "HotspotLocationFinder::FindGeoLocation HTTP Response Message Body empty");
        return QV::QV_E_FAIL;
    }
    // The first and only write to `result`: every earlier return leaves the caller's point as it
    // was.
    result.SetJSONLocation(response.body);
    QV_TRACE(0, kHotspotLocationFinderModule, QV::kTraceInformation, "HotspotLocationFinder::FindGeoLocation Geographical Location Found");
    return sent;
}

void HotspotLocationFinder::Cancel() {
    // Takes requestLock_ and not finderLock_, which the running query holds until it ends. The
    // request is a local of MakeHTTPRequest, so calling it under this lock keeps it from being
    // destroyed during the call.
    std::lock_guard<std::mutex> lock(requestLock_);
    cancelled_ = true;
    if (currentRequest_ != nullptr) {
        currentRequest_->Cancel();
    }
}

// Queries call this with finderLock_ held. The request is set up completely before it is published
// through currentRequest_, so Cancel cannot reach a half-prepared one.
QVRESULT HotspotLocationFinder::MakeHTTPRequest(QV::QvString const& url, QV::HttpResponse& response) {
    QV::HttpRequestParams params;
    params.method = QV::kHttpMethodGet;
    params.userAgent = QV::UasUtil::GetUAS();
    params.url = url;
    params.followLocation = true;
    params.certificateFlags = 0;
    params.timeoutSeconds = ServiceRequestTimeout::Seconds();
    QV::LinuxHttpRequest request;
    request.SetRequestParams(params);
    request.SetMaxBodyBytes(kMaxReplyBytes);
    QV_TRACE(0, kHotspotLocationFinderModule, QV::kTraceInformation, "HotspotLocationFinder::MakeHTTPRequest( %s )",
             static_cast<char const*>(url));
    {
        // The flag is reset in the same locked step that publishes the request. A Cancel that came
        // earlier, with nothing in flight, is thus forgotten, and one that comes later finds the
        // request.
        std::lock_guard<std::mutex> lock(requestLock_);
        cancelled_ = false;
        currentRequest_ = &request;
    }
    // Sent without requestLock_, since holding it would make Cancel wait for the very request it
    // is meant to stop.
    QVRESULT const result = request.Send(response, nullptr, configuration_->GetEnableCellularDataUsage());
    bool cancelled = false;
    {
        // The pointer must be withdrawn before `request` goes out of scope. Reading the flag under
        // the same lock settles whether a Cancel belongs to this request.
        std::lock_guard<std::mutex> lock(requestLock_);
        currentRequest_ = nullptr;
        cancelled = cancelled_;
    }
    if (QV::Failed(result)) {
        QV_TRACE_ERROR(result, kHotspotLocationFinderModule, "HotspotLocationFinder::MakeHTTPRequest HTTP send failed with Status: %i %s ",
                       static_cast<int>(response.status.code), static_cast<char const*>(response.status.reason));
        return result;
    }
    // Cancel may arrive when the send has already succeeded; the query then still ends as aborted.
    // A send that failed has returned its own code above, cancelled or not.
    return cancelled ? QV::QV_HTTP_E_ABORTED : result;
}

}  // namespace Tamsel
