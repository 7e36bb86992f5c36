#pragma once
// Tamsel::HotspotSearch: the engine's side of the hotspot search behind
// QvFindClosestHotspotLocations, QvFindClosestHotspotLocationsQK, QvGetHotspotClusters and
// QvFindGeoLocation. It owns the finder, asks it with the configured brand and SCC code, and
// copies the results into the caller's fixed-size public records.
//
// Arrays: *count holds the capacity of `out` on entry and the number of records written on
// return (0 after any failure). A null count, a null array or a capacity below 1 is
// QvErrBadArgument without a request.
//
// Threads: any thread; the location lock serialises the four operations (the application
// calls them from its map-search worker). Cancel may come from any thread.
// Results are QvErrors (QVRESULTToQvError of the finder's result: not found is 34, an empty
// reply 1, a rejected geocoding request 2).

#include <mutex>

#include "core/hotspot_location_finder.h"
#include "core/hotspot_records.h"
#include "core/qv_api.h"

namespace Tamsel {

class ConfigurationImp;

class HotspotSearch {
public:
    explicit HotspotSearch(ConfigurationImp& configuration);
    HotspotSearch(HotspotSearch const&) = delete;
    HotspotSearch& operator=(HotspotSearch const&) = delete;

    // The two service URLs from the directory's server settings ("" keeps the built-in
    // default). QvSuccess.
    QvErrors Initialize(QV::QvString const& closestHotspotsUrl, QV::QvString const& locationSearchUrl);

    QvErrors FindClosestHotspotLocations(HotspotLocation* out, int* count, double latitude, double longitude);
    QvErrors FindClosestHotspotLocations(HotspotLocation* out, int* count, char const* quickKey,
                                         QvLocationQuality quality, int category, char const* search);
    QvErrors GetHotspotClusters(HotspotCluster* out, int* count, double north, double west, double south,
                                double east, double clusterRadius, QvLocationQuality quality, int category,
                                char const* search);
    // Geocodes `search` near (*latitude, *longitude) and writes the found point back. Any null
    // argument: QvErrBadArgument.
    QvErrors FindGeoLocation(double* latitude, double* longitude, char const* search);

    // Stops a running query's request (it then fails). Any thread.
    void Cancel() { finder_.Cancel(); }

    // The public records, cleared first; a text that does not fit its field stays empty (and
    // is traced). QvErrBadArgument for a null record.
    static QvErrors InternalHotspotToPublicHotspot(QvHotspotLocation const& location, HotspotLocation* record);
    static QvErrors InternalClusterToPublicCluster(QvHotspotCluster const& cluster, HotspotCluster* record);

    HotspotLocationFinder& Finder() { return finder_; }

private:
    ConfigurationImp* configuration_;
    HotspotLocationFinder finder_;
    std::recursive_mutex locationLock_;  // held by each of the four operations
};

}  // namespace Tamsel
