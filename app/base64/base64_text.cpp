/*
 * Decodes Base64 by gathering four 6-bit values at a time into three bytes, then settling the
 * incomplete group at the end. Both rules share the loop and differ over padding, foreign
 * characters and that last group.
 */
#include "base64/base64_text.h"

#include <cstdint>

namespace SkyletApp {

namespace {

int Base64TextValue(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::optional<std::string> DecodeBase64Text(std::string_view text, Base64Rules rules) {
    bool const strict = rules == Base64Rules::Strict;
    if (strict) {
        while (!text.empty() && text.back() == '=') text.remove_suffix(1);
    }
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    int values[4];
    int pending = 0;
    bool padded = false;
    for (char const c : text) {
        if (!strict && c == '=') {
            padded = true;
            break;
        }
        int const v = Base64TextValue(c);
        if (v < 0) {
            if (strict) return std::nullopt;
            continue;
        }
        values[pending++] = v;
        if (pending == 4) {
            out.push_back(static_cast<char>((values[0] << 2) | (values[1] >> 4)));
            out.push_back(static_cast<char>(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
            out.push_back(static_cast<char>(((values[2] & 0x03) << 6) | values[3]));
            pending = 0;
        }
    }
    // The last, incomplete group.
    if (pending == 0) return out;
    // One value holds only 6 bits, too few for a byte.
    if (strict && pending == 1) return std::nullopt;
    if (!strict && !padded) return out;
    // For "YWI=" the values are 24, 22 and 8: 24 << 2 | 22 >> 4 is 97 ('a'), and (22 & 15) << 4 |
    // 8 >> 2 is 98 ('b').
    out.push_back(static_cast<char>((values[0] << 2) | (pending >= 2 ? values[1] >> 4 : 0)));
    if (pending >= 3) out.push_back(static_cast<char>(((values[1] & 0x0f) << 4) | (values[2] >> 2)));
    return out;
}

}  // namespace SkyletApp
