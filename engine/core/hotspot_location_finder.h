#pragma once
// Tamsel::HotspotLocationFinder: the client of the operator's hotspot directory service: the
// hotspots closest to a point (by coordinates or by quick key), the hotspot clusters of a map
// viewport, and the coordinates of a free-text place (geocoding). Each query sends one GET and
// reads an XML reply (locations, clusters) or a flat JSON one (geocode).
//
// Threads: any thread; the finder lock serialises the queries, and each blocks its caller for
// the request (at most ServiceRequestTimeout). Cancel may come from any thread.
// Results are QVRESULT words: the send's result (not negative) on success; QV_E_FAIL for an
// empty reply; QV_HLF_E_NOT_FOUND (404, or a reply without records); QV_E_INVALIDARG for a
// geocoding 400; a transport failure's own code.

#include <cstdint>
#include <mutex>

#include "core/geo_location.h"
#include "core/hotspot_records.h"
#include "core/qv_hotspot_cluster.h"
#include "core/qv_hotspot_location.h"
#include "foundation/qv_array.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {
class HttpRequest;
class HttpResponse;
}  // namespace QV

namespace Tamsel {

class ConfigurationImp;

using QvHotspotQuality = QvLocationQuality;

class HotspotLocationFinder {
public:
    static char const sDefaultCHSUrl[];
    static char const sDefaultLSSUrl[];
    static char const sClosestHotspotServiceURLKey[];   // "/client/closest-hotspots/url/"
    static char const sLocationSearchServiceURLKey[];   // "/client/map-search/url/"
    // Largest reply body read; records beyond kMaxRecords are dropped.
    static constexpr size_t kMaxReplyBytes = 4u * 1024 * 1024;
    static constexpr int kMaxRecords = 10000;

    explicit HotspotLocationFinder(ConfigurationImp& configuration);
    virtual ~HotspotLocationFinder();
    HotspotLocationFinder(HotspotLocationFinder const&) = delete;
    HotspotLocationFinder& operator=(HotspotLocationFinder const&) = delete;

    // Keeps each URL that is not empty. 0.
    QVRESULT Initialize(QV::QvString const& closestHotspotsUrl, QV::QvString const& locationSearchUrl);
    void SetClosestHotspotServiceURL(QV::QvString const& url);
    void SetLocationSearchServiceURL(QV::QvString const& url);
    // The kept URL, else the built-in default.
    QV::QvString GetClosestHotspotServiceURL();
    QV::QvString GetLocationSearchServiceURL();

    // Up to `limit` locations (the server is asked for no more) nearest `point`.
    QVRESULT FindClosestHotspotLocations(QV::QvArray<QvHotspotLocation>& result, QV::QvString const& brand,
                                         QV::QvString const& scc, GeoLocation const& point, unsigned int limit);
    // The same by quick key, with the optional pricing, category and search-text filters.
    QVRESULT FindClosestHotspotLocations(QV::QvArray<QvHotspotLocation>& result, QV::QvString const& brand,
                                         QV::QvString const& scc, QV::QvString const& quickKey,
                                         QvHotspotQuality quality, unsigned int category,
                                         QV::QvString const& search, unsigned int limit);
    QVRESULT GetHotspotClusters(QV::QvArray<QvHotspotCluster>& result, QV::QvString const& brand,
                                QV::QvString const& scc, double north, double west, double south, double east,
                                double clusterRadius, QvHotspotQuality quality, unsigned int category,
                                QV::QvString const& search);
    // Coordinates of `search` near `near` into `result` (a coordinate the reply lacks stays).
    QVRESULT FindGeoLocation(GeoLocation& result, QV::QvString const& search, GeoLocation const& near);

    // Stops the request in flight (it then fails). Any thread; returns at once.
    void Cancel();

    // The pricing letter of a quality ('\0' for no filter: 0, or any value outside 1-3).
    static char PricingLetter(QvHotspotQuality quality);
    // "&prc=", "&cat=" and "&search=" parts of a query (each only when it filters).
    static QV::QvString FilterPart(QvHotspotQuality quality, unsigned int category, QV::QvString const& search);

protected:
    // One GET; the HTTP client's result (QV_HTTP_S_STATUS for a status other than 200/302).
    virtual QVRESULT MakeHTTPRequest(QV::QvString const& url, QV::HttpResponse& response);

private:
    QVRESULT FindLocations(QV::QvArray<QvHotspotLocation>& result, QV::QvString const& url, unsigned int limit);
    // Sends a records query: the send's result with a body to read in `response`, or not found
    // (a 404) or QV_E_FAIL (an empty body). `caller` and `what` name the query in the traces.
    QVRESULT FetchRecords(QV::QvString const& url, char const* caller, char const* what, QV::HttpResponse& response);

    ConfigurationImp* configuration_;
    std::recursive_mutex finderLock_;     // held by each query for its whole run
    std::mutex urlLock_;                  // guards the two URLs
    QV::QvString closestHotspotsUrl_;     // guarded by urlLock_
    QV::QvString locationSearchUrl_;      // guarded by urlLock_
    std::mutex requestLock_;              // guards currentRequest_ and cancelled_
    QV::HttpRequest* currentRequest_ = nullptr;
    bool cancelled_ = false;
};

}  // namespace Tamsel
