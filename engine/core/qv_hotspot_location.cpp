/*
 * Fills a hotspot record from the attributes of one XML element, converting ids, coordinates and
 * distance to numbers and the pricing text to an enum. Each field is set on every call, so reading
 * a second element into the same object leaves no value of the first behind.
 */
#include "core/qv_hotspot_location.h"

#include "core/number_text.h"
#include "foundation/string_conversion_util.h"
#include "foundation/string_util.h"
#include "foundation/xml_token.h"

namespace Tamsel {

namespace {

QvHotspotPriceType PriceTypeOf(QV::QvString const& text) {
    if (QV::StringUtil::CompareLowerCase(text, "basic")) {
        return kHotspotPriceBasic;
    }
    if (QV::StringUtil::CompareLowerCase(text, "premium")) {
        return kHotspotPricePremium;
    }
    // An absent or unknown pricing text ends here, so a hotspot counts as paid only when the text
    // says so.
    return kHotspotPriceFree;
}

}  // namespace

void QvHotspotLocation::SetHotspotLocation(QV::XmlToken const& element) {
    SetID(static_cast<uint32_t>(QV::StringConversionUtil::str_to_int(Attribute(element, "id"))));
    SetSSID(Attribute(element, "ssid"));
    SetName(Attribute(element, "name"));
    SetCategory(static_cast<uint32_t>(QV::StringConversionUtil::str_to_int(Attribute(element, "cat"))));
    SetPriceType(PriceTypeOf(Attribute(element, "pricing")));
    SetAddress(Attribute(element, "addr"));
    SetCity(Attribute(element, "city"));
    SetState(Attribute(element, "st"));
    SetZip(Attribute(element, "zip"));
    SetCountry(Attribute(element, "cc"));
    SetPhone(Attribute(element, "phone"));
    SetLatitude(NumberText::ToDouble(Attribute(element, "lat")));
    SetLongitude(NumberText::ToDouble(Attribute(element, "lon")));
    SetDistance(NumberText::ToDouble(Attribute(element, "dist")));
    SetSource(Attribute(element, "source"));
}

}  // namespace Tamsel
