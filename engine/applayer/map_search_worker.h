#pragma once
// MapSearchWorker: the connection manager's map-search worker. One query at a time, on a thread
// of its own: the hotspots closest to a point, or the coordinates of an address text, through the
// engine core; the result goes to the caller's callback on that thread (the records are valid
// only during the call). A request while a query runs is refused (5).
//
// Threads: Find* and Stop from any thread; the query on the map-search thread. `mu_` (the
// map-search lock) guards the query record, the busy flag and the thread object; it is never
// held during a query or a callback.

#include <mutex>
#include <string>
#include <thread>

#include "applayer/tal_api.h"
#include "core/hotspot_records.h"

namespace TamselAppLayer {

class TalEngine;

class MapSearchWorker {
public:
    // The most records one closest-hotspots query allocates; a larger maximum is cut to it.
    static constexpr int kMaxLocations = 1000;

    // True for a latitude within -90..90 and a longitude within -180..180.
    static bool InRange(double latitude, double longitude) {
        return latitude >= -90.0 && latitude <= 90.0 && longitude >= -180.0 && longitude <= 180.0;
    }

    explicit MapSearchWorker(TalEngine& engine) : engine_(engine) {}
    ~MapSearchWorker() { Stop(); }
    MapSearchWorker(MapSearchWorker const&) = delete;
    MapSearchWorker& operator=(MapSearchWorker const&) = delete;

    // 0 started; 2 a null callback, a maximum below 1, or coordinates outside -90..90 and
    // -180..180; 5 a query runs; 1 the thread could not start.
    TalErrors FindClosestHotspotLocations(double latitude, double longitude, int maximum,
                                          TalHotspotLocationsCallback callback, void* context);
    // As above; 2 also for a null or empty address.
    TalErrors FindGeoLocation(double latitude, double longitude, char const* address, TalGeoLocationCallback callback,
                              void* context);
    bool IsRunning();
    // Waits for a running query to end.
    void Stop();

private:
    struct Query {
        int maximum = 0;
        double latitude = 0;
        double longitude = 0;
        std::string text;
        TalHotspotLocationsCallback closest = nullptr;
        TalGeoLocationCallback geo = nullptr;
        void* context = nullptr;
    };

    TalErrors Start(Query query);
    void Run(Query query);

    TalEngine& engine_;
    std::mutex mu_;        // the map-search lock
    bool busy_ = false;    // guarded by mu_
    std::thread thread_;   // guarded by mu_
};

}  // namespace TamselAppLayer
