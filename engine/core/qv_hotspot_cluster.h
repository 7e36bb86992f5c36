#pragma once
// Tamsel::QvHotspotCluster: one cluster of hotspots of a map viewport reply. A plain value; one
// thread at a time.

#include <cstdint>

#include "core/geo_location.h"
#include "foundation/qv_string.h"

namespace QV {
class XmlToken;
}

namespace Tamsel {

class QvHotspotCluster : public GeoLocation {
public:
    QvHotspotCluster() = default;
    // Reads a "cluster" element's attributes (SetHotspotCluster).
    explicit QvHotspotCluster(QV::XmlToken const& element) { SetHotspotCluster(element); }
    QvHotspotCluster(QvHotspotCluster const&) = default;
    QvHotspotCluster& operator=(QvHotspotCluster const&) = default;
    ~QvHotspotCluster() override = default;

    // Attributes id, n (location count, as text), r (radius), lat, lon, dist (distance from
    // the client, as text). Missing reads as empty; numbers as atoi/atof in the C locale.
    void SetHotspotCluster(QV::XmlToken const& element);

    uint32_t GetID() const { return id_; }
    void SetID(uint32_t value) { id_ = value; }
    QV::QvString GetLocationCount() const { return locationCount_; }
    void SetLocationCount(QV::QvString const& value) { locationCount_ = value; }
    double GetRadius() const { return radius_; }
    void SetRadius(double value) { radius_ = value; }
    QV::QvString GetDistanceFromClient() const { return distanceFromClient_; }
    void SetDistanceFromClient(QV::QvString const& value) { distanceFromClient_ = value; }

private:
    uint32_t id_ = 0;
    QV::QvString locationCount_;
    double radius_ = 0.0;
    QV::QvString distanceFromClient_;
};

}  // namespace Tamsel
