/*
 * Fills a cluster from the attributes of one XML element, passing each through its setter; count
 * and distance stay text, while the id, radius and coordinates are converted to numbers.
 */
#include "core/qv_hotspot_cluster.h"

#include "core/number_text.h"
#include "foundation/string_conversion_util.h"
#include "foundation/xml_token.h"

namespace Tamsel {

void QvHotspotCluster::SetHotspotCluster(QV::XmlToken const& element) {
    // The text is parsed as a signed int and then cast, so "-1" would be stored as 4294967295.
    SetID(static_cast<uint32_t>(QV::StringConversionUtil::str_to_int(Attribute(element, "id"))));
    SetLocationCount(Attribute(element, "n"));
    SetRadius(NumberText::ToDouble(Attribute(element, "r")));
    SetLatitude(NumberText::ToDouble(Attribute(element, "lat")));
    SetLongitude(NumberText::ToDouble(Attribute(element, "lon")));
    SetDistanceFromClient(Attribute(element, "dist"));
}

}  // namespace Tamsel
