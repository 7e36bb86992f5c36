#pragma once
// Tamsel::QvHotspotLocation: one hotspot of a closest-hotspots reply. A plain value; one thread
// at a time.

#include <cstdint>

#include "core/contact_info.h"
#include "core/geo_location.h"
#include "foundation/qv_string.h"

namespace QV {
class XmlToken;
}

namespace Tamsel {

enum QvHotspotPriceType : int32_t {
    kHotspotPriceFree = 0,
    kHotspotPriceBasic = 1,
    kHotspotPricePremium = 2,
};

class QvHotspotLocation : public ContactInfo, public GeoLocation {
public:
    QvHotspotLocation() = default;
    // Reads a "location" element's attributes (SetHotspotLocation).
    explicit QvHotspotLocation(QV::XmlToken const& element) { SetHotspotLocation(element); }
    QvHotspotLocation(QvHotspotLocation const&) = default;
    QvHotspotLocation& operator=(QvHotspotLocation const&) = default;
    ~QvHotspotLocation() override = default;

    // Attributes id, ssid, name, cat, pricing ("free", "basic", "premium" in any case; other
    // texts free), addr, city, st, zip, cc, phone, lat, lon, dist, source. A missing attribute
    // reads as empty; numbers as atoi/atof in the C locale (empty or malformed give 0).
    void SetHotspotLocation(QV::XmlToken const& element);

    uint32_t GetID() const { return id_; }
    void SetID(uint32_t value) { id_ = value; }
    uint32_t GetCategory() const { return category_; }
    void SetCategory(uint32_t value) { category_ = value; }
    QV::QvString GetName() const { return name_; }
    void SetName(QV::QvString const& value) { name_ = value; }
    QV::QvString GetSSID() const { return ssid_; }
    void SetSSID(QV::QvString const& value) { ssid_ = value; }
    QvHotspotPriceType GetPriceType() const { return priceType_; }
    void SetPriceType(QvHotspotPriceType value) { priceType_ = value; }
    double GetDistance() const { return distance_; }
    void SetDistance(double value) { distance_ = value; }
    QV::QvString GetSource() const { return source_; }
    void SetSource(QV::QvString const& value) { source_ = value; }

private:
    uint32_t id_ = 0;
    uint32_t category_ = 0;
    QV::QvString name_;
    QV::QvString ssid_;
    QvHotspotPriceType priceType_ = kHotspotPriceFree;
    double distance_ = 0.0;
    QV::QvString source_;
};

}  // namespace Tamsel
