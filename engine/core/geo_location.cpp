/*
 * Converts a point to and from a small JSON object. Reading goes through a string map, cleans each
 * coordinate's raw text and hands the number to the virtual setters, so an overriding class sees
 * the change. The two coordinates are handled independently, so one can change without the other.
 */
#include "core/geo_location.h"

#include "core/number_text.h"
#include "foundation/json_helper.h"

namespace Tamsel {

namespace {

// The JSON reader hands values over as written; a coordinate may come as "48.1" in quotes.
QV::QvString Unquoted(QV::QvString const& raw) {
    uint32_t const n = raw.GetLength();
    char const* text = raw;
    uint32_t start = 0;
    uint32_t stop = n;
    while (start < stop && (text[start] == ' ' || text[start] == '\t' || text[start] == '\r' || text[start] == '\n')) {
        ++start;
    }
    while (stop > start && (text[stop - 1] == ' ' || text[stop - 1] == '\t' || text[stop - 1] == '\r' ||
                            text[stop - 1] == '\n')) {
        --stop;
    }
    // Needs two characters, so a lone quote is not taken for both ends. With quotes, "48.1" is 6
    // characters: start becomes 1, stop 5, and Mid(1, 4) gives 48.1.
    if (stop - start >= 2 && text[start] == '"' && text[stop - 1] == '"') {
        ++start;
        --stop;
    }
    return raw.Mid(start, stop - start);
}

}  // namespace

void GeoLocation::SetJSONLocation(QV::QvString const& text) {
    if (text.GetLength() == 0) {
        return;
    }
    QV::QvStringMap members;
    QV::JSONHelper reader;
    if (QV::Failed(reader.JsonObjectToMapOfStringToString(text, members))) {
        return;
    }
    if (QV::QvString const* latitude = members.Find(QV::QvString("latitude"))) {
        QV::QvString const value = Unquoted(*latitude);
        // An empty value, quoted or not, keeps the old coordinate instead of being parsed as a
        // number.
        if (value.GetLength() > 0) {
            SetLatitude(NumberText::ToDouble(value));
        }
    }
    if (QV::QvString const* longitude = members.Find(QV::QvString("longitude"))) {
        QV::QvString const value = Unquoted(*longitude);
        if (value.GetLength() > 0) {
            SetLongitude(NumberText::ToDouble(value));
        }
    }
}

QV::QvString GeoLocation::JSONLocation() const {
    return QV::QvString("{\"latitude\":") + NumberText::Fixed(GetLatitude(), 7) + ",\"longitude\":" +
           NumberText::Fixed(GetLongitude(), 7) + " }";
}

}  // namespace Tamsel
