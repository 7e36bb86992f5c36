// Feeds arbitrary bytes to the hotspot finder as the operator's reply: to a nearby-hotspot
// query, a cluster query and a geocoding query (status 200, 404 or 400 as the first byte
// chooses), then copies the records into the public ones: no crash, no hang, bounded memory.

#include <cstddef>
#include <cstdint>

#include "core/configuration_imp.h"
#include "core/hotspot_location_finder.h"
#include "core/hotspot_search.h"
#include "foundation/http_response.h"

namespace {

// The finder with its request replaced by the fuzz input.
class ReplayFinder : public Tamsel::HotspotLocationFinder {
public:
    ReplayFinder(Tamsel::ConfigurationImp& configuration, int status, QV::QvString const& body)
        : HotspotLocationFinder(configuration), status_(status), body_(body) {}

protected:
    QVRESULT MakeHTTPRequest(QV::QvString const&, QV::HttpResponse& response) override {
        response.status.code = status_;
        response.body = body_;
        return 0;
    }

private:
    int status_;
    QV::QvString body_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    static int const kStatuses[] = {200, 200, 200, 404, 400};
    int const status = kStatuses[data[0] % (sizeof kStatuses / sizeof kStatuses[0])];
    QV::QvString body;
    body.SetString(reinterpret_cast<char const*>(data + 1), static_cast<uint32_t>(size - 1));

    static Tamsel::ConfigurationImp configuration;
    ReplayFinder finder(configuration, status, body);

    QV::QvArray<Tamsel::QvHotspotLocation> locations;
    finder.FindClosestHotspotLocations(locations, "brand", "scc", Tamsel::GeoLocation(1.5, 2.5), 50);
    for (int i = 0; i < locations.Size(); ++i) {
        HotspotLocation record;
        Tamsel::HotspotSearch::InternalHotspotToPublicHotspot(locations[i], &record);
    }
    finder.FindClosestHotspotLocations(locations, "brand", "scc", "qk", QvLocationQualityPremium, 3, "text", 0);

    QV::QvArray<Tamsel::QvHotspotCluster> clusters;
    finder.GetHotspotClusters(clusters, "brand", "scc", 1, 2, 3, 4, 5, QvLocationQualityAny, 0, "");
    for (int i = 0; i < clusters.Size(); ++i) {
        HotspotCluster record;
        Tamsel::HotspotSearch::InternalClusterToPublicCluster(clusters[i], &record);
    }

    Tamsel::GeoLocation point;
    finder.FindGeoLocation(point, "text", Tamsel::GeoLocation(1.5, 2.5));
    return 0;
}
