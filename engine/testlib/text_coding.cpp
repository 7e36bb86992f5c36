/*
 * Converts between raw bytes and three text forms: hex digits, URL escapes and Base64. NeedsEscape
 * alone decides which bytes are escaped, so the URL encoder and the length count agree. No state
 * is kept between calls. URLEncode gives a bare piece of 1 or 3 bytes without a terminator, which
 * the string functions join.
 */
#include "testlib/text_coding.h"

#include <cstring>

namespace Trevanta {

namespace {
const char kDigits[] = "0123456789ABCDEF";
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

bool NeedsEscape(uint8_t byte) {
    // The signed cast makes bytes from 0x80 up negative, so one comparison catches them along with
    // controls, space and zero; strchr would match zero at the list's end anyway.
    if (static_cast<int8_t>(byte) <= 32) return true;
    return strchr("*'();:@&=+$,/?%#[]!", byte) != nullptr;
}

int Base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

bool IsHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
}  // namespace

char HexToChar(int nibble) { return kDigits[nibble & 0xF]; }
char HexAsc(int nibble) { return HexToChar(nibble); }

void HexCharToString(char* out, uint8_t byte) {
    out[0] = HexToChar(byte >> 4);
    out[1] = HexToChar(byte);
    out[2] = 0;
}

void HexCharsToString(char* out, const uint8_t* bytes, int n) {
    // Each pair overwrites the terminator of the one before, so `out` needs 2 * n + 1 bytes.
    for (int i = 0; i < n; ++i) HexCharToString(out + 2 * i, bytes[i]);
    if (n <= 0) out[0] = 0;
}

int AscHex(int c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return 0;
}

int atox2(const char* text) {
    if (!text || !text[0]) return 0;
    // A lone digit is the high half: "7" gives 0x70.
    return (AscHex(text[0]) << 4) | (text[1] ? AscHex(text[1]) : 0);
}

uint32_t atox(const char* text) {
    uint32_t value = 0;
    // Stops at the first other character or after 8 digits, which fill the 32 bits: "1F4z" gives
    // 500.
    for (int i = 0; text && i < 8 && IsHexDigit(text[i]); ++i) value = (value << 4) | static_cast<uint32_t>(AscHex(text[i]));
    return value;
}

int URLEncode(char* out, uint8_t byte) {
    if (!NeedsEscape(byte)) {
        out[0] = static_cast<char>(byte);
        return 1;
    }
    out[0] = '%';
    out[1] = HexToChar(byte >> 4);
    out[2] = HexToChar(byte);
    return 3;
}

std::string URLEncodeString(const char* text) {
    std::string out;
    char piece[3];
    for (const char* p = text; p && *p; ++p) out.append(piece, URLEncode(piece, static_cast<uint8_t>(*p)));
    return out;
}

int URLEncodeStringLength(const char* text) {
    int n = 0;
    for (const char* p = text; p && *p; ++p) n += NeedsEscape(static_cast<uint8_t>(*p)) ? 3 : 1;
    return n;
}

int URLEncodeStringAtIndex(char* buffer, int size, int* index, const char* text) {
    if (!buffer || !index || *index < 0 || *index >= size) return 0;
    int start = *index;
    char piece[3];
    for (const char* p = text; p && *p; ++p) {
        int n = URLEncode(piece, static_cast<uint8_t>(*p));
        // A piece goes in whole or not at all, with one byte kept for the terminator, so no escape
        // is cut in half.
        if (*index + n > size - 1) break;
        memcpy(buffer + *index, piece, static_cast<size_t>(n));
        *index += n;
    }
    buffer[*index] = 0;
    return *index - start;
}

void URLDecodeString(char* text) {
    if (!text) return;
    char* out = text;
    for (char* p = text; *p;) {
        // Decoding in place works because the output never outruns the input. The checks stop at
        // the terminator, so an unfinished escape at the end is copied as it stands.
        if (p[0] == '%' && IsHexDigit(p[1]) && IsHexDigit(p[2])) {
            *out++ = static_cast<char>(atox2(p + 1));
            p += 3;
        } else if (p[0] == '+') {
            *out++ = ' ';
            ++p;
        } else {
            *out++ = *p++;
        }
    }
    *out = 0;
}

int Base64EncodeLenMax(int n) { return n < 0 ? 1 : 4 * ((n + 2) / 3) + 1; }
int Base64DecodeLenMax(int n) { return n < 0 ? 1 : static_cast<int>(3LL * n / 4) + 1; }

int Base64Encode(char* out, int outSize, const uint8_t* in, int n) {
    if (!out || n < 0 || (n > 0 && !in)) return 0;
    long long need = 4LL * ((n + 2LL) / 3) + 1;
    if (need > static_cast<long long>(outSize) - 1) return 0;
    int o = 0;
    for (int i = 0; i < n; i += 3) {
        uint32_t v = static_cast<uint32_t>(in[i]) << 16;
        if (i + 1 < n) v |= static_cast<uint32_t>(in[i + 1]) << 8;
        if (i + 2 < n) v |= in[i + 2];
        out[o++] = kAlphabet[(v >> 18) & 63];
        out[o++] = kAlphabet[(v >> 12) & 63];
        // One leftover byte gives two characters and "==", two give three and "=".
        out[o++] = i + 1 < n ? kAlphabet[(v >> 6) & 63] : '=';
        out[o++] = i + 2 < n ? kAlphabet[v & 63] : '=';
    }
    out[o] = 0;
    return o;
}

int DecodeBase64(const char* in, uint8_t* out, int outSize) {
    if (!out || outSize < 1) return 0;
    int o = 0;
    bool dropped = false;
    uint32_t bits = 0;
    int count = 0;
    for (const char* p = in; p && *p; ++p) {
        if (*p == '=') break;
        int v = Base64Value(*p);
        if (v < 0) continue;
        // Bits gather 6 at a time and leave as bytes: T (19) and W (22) make 1238 in 12 bits, 1238
        // >> 4 is 77, and 4 bits stay for the next byte.
        bits = (bits << 6) | static_cast<uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            if (o < outSize - 1) {
                out[o++] = static_cast<uint8_t>(bits >> count);
            } else {
                dropped = true;
            }
        }
    }
    out[o] = 0;
    // Output that did not fit gives 0, not the shortened length.
    return dropped ? 0 : o;
}

}  // namespace Trevanta
