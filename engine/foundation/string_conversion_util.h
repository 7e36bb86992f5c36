#pragma once
// StringConversionUtil: text <-> number conversions, URL percent-coding, Base64, and the
// UTF-8 bytes of a code point.
//
// Stateless and reentrant; safe from any thread. Nothing throws. Text is 8-bit and
// every byte is taken as an unsigned value where it selects a table entry or a digit.
// Decoders never put a NUL byte into their result (a QvString's text ends at its first
// NUL), so a decoded NUL is dropped.

#include <cstdint>
#include <string>

#include "foundation/qv_string.h"

namespace QV {

class StringConversionUtil {
public:
    // Percent-encodes every byte outside the RFC 3986 unreserved set (ASCII letters,
    // digits, "-", "_", ".", "~") as "%XX" with upper-case digits. A blank becomes "+"
    // when `spaceAsPlus` (form bodies), else "%20".
    static QvString UrlEncode(QvString text, bool spaceAsPlus);

    // "+" becomes a blank and "%XX" the byte XX; every other byte is copied. A "%" not
    // followed by two hexadecimal digits makes the whole result empty (an invalid digit
    // is also traced), so malformed input and empty input look alike to the caller.
    static QvString UrlDecode(QvString text);

    // True and the digit's value 0-15 for 0-9, A-F, a-f. Otherwise traces an error
    // (module "STRUTL") and returns false, leaving `value` unchanged.
    static bool HexToChar(char digit, char& value);

    // Lenient conversion, as atoi: leading white space, an optional sign, then digits up
    // to the first other byte; 0 when there are none. Values beyond the int range are
    // clamped to INT_MIN / INT_MAX.
    static int str_to_int(QvString const& text);

    // Strict conversion: true and the value when the whole text, trimmed of surrounding
    // white space, is a base-10 integer with an optional sign that fits in an int
    // (INT_MIN..INT_MAX inclusive). Otherwise false and 0 in `*value`. `value` may be
    // null when only the check is wanted.
    static bool str_to_int(QvString const& text, int* value);

    // The decimal text of `value` ("%d").
    static QvString int_to_str(int value);

    // True when the text is an optional "-" or "+" followed only by decimal digits with
    // at most one "." among them. An empty text, a lone sign and a lone "." pass.
    static bool IsNumber(QvString const& text);

    // Standard-alphabet Base64 (RFC 4648) of exactly `length` bytes, "=" padded, no line
    // breaks. Null `data` with a non-zero length gives "".
    static QvString Base64Encode(unsigned char const* data, unsigned int length);
    static QvString Base64Encode(char const* data, unsigned int length) {
        return Base64Encode(reinterpret_cast<unsigned char const*>(data), length);
    }

    // Decodes groups of four alphabet characters; the 3rd and 4th may be "=". Decoding
    // stops after the first group holding a pad character (the rest is not examined).
    // Any other byte (white space included), or a text that ends inside a group, makes
    // the whole result empty.
    static QvString Base64Decode(QvString const& text);

    // Appends the UTF-8 bytes of `codePoint` (one to four) to `out`. The caller has already
    // refused values above 0x10FFFF and surrogates.
    static void AppendUtf8(uint32_t codePoint, std::string& out);
};

}  // namespace QV
