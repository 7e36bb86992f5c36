#pragma once
// The client geocoder the engine asks for the device's position (login reports, operator
// messages, QoS runs). A failing result means no position: the record must not be read.
//
// Threads: an implementation states its own; the Linux one has no state.

#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace QV {

// Results of FetchClientGeocode that callers distinguish: QV_E_GEOCODE_* in qvresult.h.

class GeocodeFinder {
public:
    struct ClientGeocodeData {
        double latitude = 0.0;
        double longitude = 0.0;
        QvString street;
        QvString zip;
        QvString country;
        QvString unused1;
        QvString state;
        QvString unused2;
        QvString city;
        double horizontalError = 0.0;
    };
    struct ClientLocationData {
        double latitude = 0.0;
        double longitude = 0.0;
        double horizontalError = 0.0;
    };

    virtual ~GeocodeFinder() = default;
    virtual QVRESULT Initialize() = 0;
    virtual QVRESULT FetchClientGeocode(ClientGeocodeData& data) = 0;
    virtual QVRESULT FetchClientLocation(ClientLocationData& data) = 0;
};

}  // namespace QV
