#pragma once
// A desktop without a location service: every operation fails with 0xE0000005 (not implemented)
// and leaves the record untouched, so callers take their no-position path.
//
// Threads: no state; safe from any thread.

#include "platform/geocode_finder.h"

namespace QV {

class LinuxGeocodeFinder final : public GeocodeFinder {
public:
    QVRESULT Initialize() override { return QV_E_GEOCODE_NOT_IMPLEMENTED; }
    QVRESULT FetchClientGeocode(ClientGeocodeData&) override { return QV_E_GEOCODE_NOT_IMPLEMENTED; }
    QVRESULT FetchClientLocation(ClientLocationData&) override { return QV_E_GEOCODE_NOT_IMPLEMENTED; }
};

}  // namespace QV
