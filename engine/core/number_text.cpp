#include "core/number_text.h"

#include <charconv>

namespace Tamsel {

QV::QvString NumberText::Fixed(double value, int decimals) {
    char buffer[400];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
    if (result.ec != std::errc()) {
        return QV::QvString("0");
    }
    QV::QvString text;
    text.SetString(buffer, static_cast<unsigned>(result.ptr - buffer));
    return text;
}

double NumberText::ToDouble(QV::QvString const& text) {
    char const* p = static_cast<char const*>(text);
    char const* const end = p + text.GetLength();
    while (p < end && (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\f' || *p == '\v')) {
        ++p;
    }
    bool negative = false;
    if (p < end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    // from_chars takes no sign of its own beyond "-"; a second sign is no number.
    if (p < end && (*p == '+' || *p == '-')) {
        return 0.0;
    }
    double value = 0.0;
    auto const result = std::from_chars(p, end, value, std::chars_format::general);
    if (result.ec == std::errc::invalid_argument) {
        return 0.0;
    }
    // Out of range: from_chars leaves value alone; atof gives a huge or tiny value, and a
    // coordinate that large is as wrong as 0, which is safer.
    if (result.ec != std::errc()) {
        return 0.0;
    }
    return negative ? -value : value;
}

}  // namespace Tamsel
