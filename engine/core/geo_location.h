#pragma once
// Tamsel::GeoLocation: a point (latitude, longitude in degrees), the base of the hotspot
// search's records and the result of geocoding. A plain value; one thread at a time.

#include "foundation/qv_string.h"

namespace Tamsel {

class GeoLocation {
public:
    GeoLocation() = default;
    GeoLocation(double latitude, double longitude) : latitude_(latitude), longitude_(longitude) {}
    GeoLocation(GeoLocation const&) = default;
    GeoLocation& operator=(GeoLocation const&) = default;
    virtual ~GeoLocation() = default;

    virtual double GetLatitude() const { return latitude_; }
    virtual double GetLongitude() const { return longitude_; }
    virtual void SetLatitude(double value) { latitude_ = value; }
    virtual void SetLongitude(double value) { longitude_ = value; }

    // Reads a flat JSON object: a non-empty "latitude" or "longitude" member sets that
    // coordinate (a number or a number in a JSON string); a missing one leaves it alone. An
    // empty text or one that is no flat object changes nothing.
    void SetJSONLocation(QV::QvString const& text);
    // {"latitude":<%.7f>,"longitude":<%.7f> }
    QV::QvString JSONLocation() const;

private:
    double latitude_ = 0.0;
    double longitude_ = 0.0;
};

}  // namespace Tamsel
