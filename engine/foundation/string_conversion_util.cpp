/*
 * Converts text between forms: percent-encoding, decimal integers, Base64 and UTF-8. The coders
 * collect their output in a std::string and copy it into a QvString at the end, so a malformed
 * escape or Base64 group gives back "" rather than the part already decoded. Both decoders leave
 * zero bytes out of their result. The two str_to_int overloads share ParseDecimal and differ in
 * strictness: one clamps and ignores what follows the number, the other rejects it. No state is
 * kept between calls; the tables are constants.
 */
#include "foundation/string_conversion_util.h"

#include <climits>
#include <cstdio>
#include <string>

#include "foundation/qvresult.h"
#include "foundation/tracer.h"

namespace QV {

namespace {

constexpr char kHexUpper[] = "0123456789ABCDEF";
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Lies outside the 0..63 range of real digit values, so one comparison tells a bad character from
// a good one.
constexpr unsigned char kInvalid = 127;

struct Base64Table {
    unsigned char value[256];
    // The inverse of kBase64Alphabet, worked out at compile time. Entries start as kInvalid, so
    // '=', white space and the terminator stay invalid and the decoder has to test for padding
    // itself.
    constexpr Base64Table() : value{} {
        for (int i = 0; i < 256; ++i) {
            value[i] = kInvalid;
        }
        for (int i = 0; i < 64; ++i) {
            value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<unsigned char>(i);
        }
    }
};
constexpr Base64Table kBase64Decode;

// Written as plain ranges, so the answer does not depend on the locale and bytes from 0x80 up are
// always escaped.
bool IsUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.' || c == '~';
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Reads an optional sign and decimal digits from `p`, saturating the magnitude so that
// arbitrarily long digit runs cannot overflow. Returns the first byte not consumed and
// sets `digits` to whether any digit was read.
char const* ParseDecimal(char const* p, long long& value, bool& digits) {
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = (*p == '-');
        ++p;
    }
    long long magnitude = 0;
    digits = false;
    // 2147483649. Magnitudes up to 2147483648 are kept exactly, which lets "-2147483648" parse as
    // INT_MIN. Once the cap is reached further digits are consumed but not added; the value is
    // then already outside int on either side, which is all the callers test.
    constexpr long long kCap = static_cast<long long>(INT_MAX) + 2;  // past either int limit
    while (IsDigit(*p)) {
        digits = true;
        if (magnitude < kCap) {
            magnitude = magnitude * 10 + (*p - '0');
        }
        ++p;
    }
    value = negative ? -magnitude : magnitude;
    return p;
}

}  // namespace

QvString StringConversionUtil::UrlEncode(QvString text, bool spaceAsPlus) {
    std::string out;
    std::string_view in = text.View();
    out.reserve(in.size() * 3);
    // The bytes must be unsigned: with a signed char, c >> 4 would be negative for 0xE9 and index
    // before the table. As it is, 0xE9 gives "%E9". View includes inner NULs, which come out as
    // "%00".
    for (unsigned char c : in) {
        if (c == ' ') {
            out += spaceAsPlus ? "+" : "%20";
        } else if (IsUnreserved(c)) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += kHexUpper[c >> 4];
            out += kHexUpper[c & 0x0F];
        }
    }
    QvString result;
    result.SetString(out.data(), static_cast<uint32_t>(out.size()));
    return result;
}

QvString StringConversionUtil::UrlDecode(QvString text) {
    std::string out;
    char const* p = text;
    uint32_t const length = CharTrait::Strlen(p);
    for (uint32_t i = 0; i < length; ++i) {
        char const c = p[i];
        // '+' is a space whichever way the text was encoded; a literal plus survives because
        // UrlEncode writes it as "%2B".
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // An escape needs the '%' and two more bytes. Subtracting keeps the test free of
            // wrap-around, as i is below length here.
            if (length - i < 3) {
                return QvString();
            }
            char high = 0;
            char low = 0;
            if (!HexToChar(p[i + 1], high) || !HexToChar(p[i + 2], low)) {
                return QvString();
            }
            char const byte = static_cast<char>(high * 16 + low);
            if (byte != '\0') {
                out += byte;
            }
            // Skips the two digits; the loop's own step moves past the '%'.
            i += 2;
        } else {
            out += c;
        }
    }
    QvString result;
    result.SetString(out.data(), static_cast<uint32_t>(out.size()));
    return result;
}

// Leaves `value` untouched on failure, and traces the offending character.
bool StringConversionUtil::HexToChar(char digit, char& value) {
    if (digit >= '0' && digit <= '9') {
        value = static_cast<char>(digit - '0');
    } else if (digit >= 'A' && digit <= 'F') {
        value = static_cast<char>(digit - 'A' + 10);
    } else if (digit >= 'a' && digit <= 'f') {
        value = static_cast<char>(digit - 'a' + 10);
    } else {
        QV_TRACE_ERROR(QV_E_FAIL, "STRUTL", "Invalid hex character %c encountered while decoding", digit);
        return false;
    }
    return true;
}

// The lenient form: "  12abc" gives 12, text without digits gives 0, and out-of-range numbers are
// clamped to INT_MAX or INT_MIN.
int StringConversionUtil::str_to_int(QvString const& text) {
    char const* p = text;
    while (CharTrait::IsSpace(*p)) {
        ++p;
    }
    long long value = 0;
    bool digits = false;
    ParseDecimal(p, value, digits);
    if (value > INT_MAX) {
        return INT_MAX;
    }
    if (value < INT_MIN) {
        return INT_MIN;
    }
    return static_cast<int>(value);
}

// The strict form: apart from surrounding white space, the whole text must be one number within
// int. `value` may be null to test the text alone; otherwise it holds 0 after a failure.
bool StringConversionUtil::str_to_int(QvString const& text, int* value) {
    if (value != nullptr) {
        *value = 0;
    }
    QvString trimmed = text;
    trimmed.Trim();
    char const* begin = trimmed;
    if (*begin == '\0') {
        return false;
    }
    long long parsed = 0;
    bool digits = false;
    char const* end = ParseDecimal(begin, parsed, digits);
    if (!digits || *end != '\0' || parsed > INT_MAX || parsed < INT_MIN) {
        return false;
    }
    if (value != nullptr) {
        *value = static_cast<int>(parsed);
    }
    return true;
}

QvString StringConversionUtil::int_to_str(int value) {
    // The longest result, "-2147483648", takes 11 characters and a terminator.
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%d", value);
    return QvString(buffer);
}

// Checks the form alone: one optional leading sign, then digits with at most one dot. White space
// or an exponent makes it false.
bool StringConversionUtil::IsNumber(QvString const& text) {
    char const* p = text;
    if (*p == '-' || *p == '+') {
        ++p;
    }
    bool dot = false;
    for (; *p != '\0'; ++p) {
        if (*p == '.') {
            if (dot) {
                return false;
            }
            dot = true;
        } else if (!IsDigit(*p)) {
            return false;
        }
    }
    return true;
}

QvString StringConversionUtil::Base64Encode(unsigned char const* data, unsigned int length) {
    QvString result;
    if (data == nullptr || length == 0) {
        return result;
    }
    std::string out;
    out.reserve((static_cast<size_t>(length) + 2) / 3 * 4);
    unsigned int i = 0;
    // Three bytes become four 6-bit digits: 4D 61 6E gives 19, 22, 5, 46, that is "TWFu". i never
    // passes length, so the unsigned subtraction cannot wrap.
    for (; length - i >= 3; i += 3) {
        unsigned int const group = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
        out += kBase64Alphabet[(group >> 18) & 0x3F];
        out += kBase64Alphabet[(group >> 12) & 0x3F];
        out += kBase64Alphabet[(group >> 6) & 0x3F];
        out += kBase64Alphabet[group & 0x3F];
    }
    // The one or two bytes left over are filled up with zero bits and padded to four characters:
    // 4D gives "TQ==", 4D 61 gives "TWE=".
    if (length - i == 1) {
        out += kBase64Alphabet[data[i] >> 2];
        out += kBase64Alphabet[(data[i] & 0x03) << 4];
        out += "==";
    } else if (length - i == 2) {
        out += kBase64Alphabet[data[i] >> 2];
        out += kBase64Alphabet[((data[i] & 0x03) << 4) | (data[i + 1] >> 4)];
        out += kBase64Alphabet[(data[i + 1] & 0x0F) << 2];
        out += '=';
    }
    result.SetString(out.data(), static_cast<uint32_t>(out.size()));
    return result;
}

QvString StringConversionUtil::Base64Decode(QvString const& text) {
    std::string out;
    auto const* p = reinterpret_cast<unsigned char const*>(static_cast<char const*>(text));
    auto append = [&out](unsigned int byte) {
        // Callers pass sums wider than a byte; the mask drops the bits that belong to the previous
        // byte. Zero bytes are skipped, so "QQBC" (41 00 42) decodes to two bytes, "AB".
        if ((byte & 0xFF) != 0) {
            out += static_cast<char>(byte & 0xFF);
        }
    };
    while (*p != '\0') {
        // The terminator maps to the invalid marker, so a group cut short fails here.
        unsigned int const v1 = kBase64Decode.value[p[0]];
        // Each character is looked up only after the one before it proved not to be the
        // terminator, so the reads stay inside the text.
        unsigned int const v2 = v1 == kInvalid ? kInvalid : kBase64Decode.value[p[1]];
        if (v1 == kInvalid || v2 == kInvalid) {
            return QvString();
        }
        bool const pad3 = p[2] == '=';
        unsigned int const v3 = pad3 ? 0 : kBase64Decode.value[p[2]];
        if (v3 == kInvalid) {
            return QvString();
        }
        bool const pad4 = p[3] == '=';
        unsigned int const v4 = pad4 ? 0 : kBase64Decode.value[p[3]];
        if (v4 == kInvalid) {
            return QvString();
        }
        // For "TWFu": 19 * 4 + 22 / 16 = 77 (4D); 22 * 16 + 5 / 4 = 353, masked to 97 (61); 5 * 64
        // + 46 = 366, masked to 110 (6E).
        append(v1 * 4 + v2 / 16);
        // Padding ends the decoding; text after this group is not looked at.
        if (pad3) {
            break;
        }
        append(v2 * 16 + v3 / 4);
        if (pad4) {
            break;
        }
        append(v3 * 64 + v4);
        p += 4;
    }
    QvString result;
    result.SetString(out.data(), static_cast<uint32_t>(out.size()));
    return result;
}

// Appends one code point as one to four bytes, the lead byte giving the sequence length and each
// later byte carrying six bits: 0x20AC becomes E2 82 AC. Unlike the decoders above, it does append
// a NUL for 0. `cp` must not exceed 0x10FFFF; the value is not checked here.
void StringConversionUtil::AppendUtf8(uint32_t cp, std::string& out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

}  // namespace QV
