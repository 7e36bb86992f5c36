/*
 * Draws a short text as a grey PNG without an image library. CaptchaPng works out the size from
 * the number of characters, fills a pixel buffer with a lined background, stamps each glyph over
 * it enlarged, then compresses the buffer with zlib and wraps it in PNG chunks. The glyph lookup
 * and the chunk writers are helpers without state of their own, so calls do not affect each other.
 */
#include "portal/captcha_picture.h"

#include <zlib.h>

#include <cctype>
#include <cstdint>
#include <vector>

namespace QVTest {

namespace {

// Sizes count glyph pixels except kMargin, which is in picture pixels. One character with its gap
// takes (5 + 2) * 6 = 42 picture pixels across.
constexpr int kGlyphWidth = 5, kGlyphHeight = 7, kScale = 6, kMargin = 10, kGap = 2;
constexpr size_t kMaxCharacters = 16;

// 5 x 7 glyphs, one byte per row, the leftmost pixel in bit 4.
struct Glyph {
    char c;
    uint8_t rows[kGlyphHeight];
};
constexpr Glyph kGlyphs[] = {
    {'0', {0x0E, 0x11, 0x13, 0x15, 0x19, 0x11, 0x0E}}, {'1', {0x04, 0x0C, 0x04, 0x04, 0x04, 0x04, 0x0E}},
    {'2', {0x0E, 0x11, 0x01, 0x02, 0x04, 0x08, 0x1F}}, {'3', {0x1F, 0x02, 0x04, 0x02, 0x01, 0x11, 0x0E}},
    {'4', {0x02, 0x06, 0x0A, 0x12, 0x1F, 0x02, 0x02}}, {'5', {0x1F, 0x10, 0x1E, 0x01, 0x01, 0x11, 0x0E}},
    {'6', {0x06, 0x08, 0x10, 0x1E, 0x11, 0x11, 0x0E}}, {'7', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x08, 0x08}},
    {'8', {0x0E, 0x11, 0x11, 0x0E, 0x11, 0x11, 0x0E}}, {'9', {0x0E, 0x11, 0x11, 0x0F, 0x01, 0x02, 0x0C}},
    {'A', {0x0E, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}}, {'B', {0x1E, 0x11, 0x11, 0x1E, 0x11, 0x11, 0x1E}},
    {'C', {0x0E, 0x11, 0x10, 0x10, 0x10, 0x11, 0x0E}}, {'D', {0x1C, 0x12, 0x11, 0x11, 0x11, 0x12, 0x1C}},
    {'E', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x1F}}, {'F', {0x1F, 0x10, 0x10, 0x1E, 0x10, 0x10, 0x10}},
    {'G', {0x0E, 0x11, 0x10, 0x17, 0x11, 0x11, 0x0F}}, {'H', {0x11, 0x11, 0x11, 0x1F, 0x11, 0x11, 0x11}},
    {'I', {0x0E, 0x04, 0x04, 0x04, 0x04, 0x04, 0x0E}}, {'J', {0x07, 0x02, 0x02, 0x02, 0x02, 0x12, 0x0C}},
    {'K', {0x11, 0x12, 0x14, 0x18, 0x14, 0x12, 0x11}}, {'L', {0x10, 0x10, 0x10, 0x10, 0x10, 0x10, 0x1F}},
    {'M', {0x11, 0x1B, 0x15, 0x15, 0x11, 0x11, 0x11}}, {'N', {0x11, 0x11, 0x19, 0x15, 0x13, 0x11, 0x11}},
    {'O', {0x0E, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'P', {0x1E, 0x11, 0x11, 0x1E, 0x10, 0x10, 0x10}},
    {'Q', {0x0E, 0x11, 0x11, 0x11, 0x15, 0x12, 0x0D}}, {'R', {0x1E, 0x11, 0x11, 0x1E, 0x14, 0x12, 0x11}},
    {'S', {0x0F, 0x10, 0x10, 0x0E, 0x01, 0x01, 0x1E}}, {'T', {0x1F, 0x04, 0x04, 0x04, 0x04, 0x04, 0x04}},
    {'U', {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x0E}}, {'V', {0x11, 0x11, 0x11, 0x11, 0x11, 0x0A, 0x04}},
    {'W', {0x11, 0x11, 0x11, 0x15, 0x15, 0x15, 0x0A}}, {'X', {0x11, 0x11, 0x0A, 0x04, 0x0A, 0x11, 0x11}},
    {'Y', {0x11, 0x11, 0x11, 0x0A, 0x04, 0x04, 0x04}}, {'Z', {0x1F, 0x01, 0x02, 0x04, 0x08, 0x10, 0x1F}},
};
// Any other character: a filled box, so the picture still shows where it stands.
constexpr Glyph kUnknown = {'?', {0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F, 0x1F}};

Glyph const& GlyphFor(char c) {
    // Lower-case letters share the upper-case glyphs. The cast to unsigned char is needed because
    // toupper is undefined for negative values other than EOF.
    char const upper = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    for (Glyph const& g : kGlyphs) {
        if (g.c == upper) return g;
    }
    return kUnknown;
}

// Most significant byte first, as PNG stores its integers: 258 becomes 00 00 01 02.
void PutUint32(std::string& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((v >> shift) & 0xFF));
}

// The length counts the data alone, while the checksum covers the type and the data; that is why
// the two are joined in `body` first. The array parameter takes a four-letter literal with its
// terminator.
void PutChunk(std::string& out, char const (&type)[5], std::string const& data) {
    PutUint32(out, static_cast<uint32_t>(data.size()));
    std::string body(type, 4);
    body += data;
    out += body;
    PutUint32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<Bytef const*>(body.data()), static_cast<uInt>(body.size()))));
}

}  // namespace

std::string CaptchaPng(std::string const& text) {
    std::string const shown = text.substr(0, kMaxCharacters);
    int const characters = shown.empty() ? 1 : static_cast<int>(shown.size());
    // The gap after the last character is taken off again. Four characters give 20 + 4 * 42 - 12 =
    // 176 pixels, and the height is 20 + 42 = 62.
    int const width = 2 * kMargin + characters * (kGlyphWidth + kGap) * kScale - kGap * kScale;
    int const height = 2 * kMargin + kGlyphHeight * kScale;

    // 8-bit grey, light background with a few diagonal lines behind dark characters; each row
    // starts with its filter byte (0, none).
    std::vector<uint8_t> rows(static_cast<size_t>(height) * (width + 1), 0);
    // A row is width + 1 bytes long, and the extra 1 steps over its filter byte. At width 176,
    // pixel(0, 1) is byte 177 + 1 = 178.
    auto pixel = [&](int x, int y) -> uint8_t& { return rows[static_cast<size_t>(y) * (width + 1) + 1 + x]; };
    for (int y = 0; y < height; ++y) {
        // Each row moves the line pixels two to the left, which makes the slant.
        for (int x = 0; x < width; ++x) pixel(x, y) = (x + 2 * y) % 23 == 0 ? 170 : 235;
    }
    for (int i = 0; i < static_cast<int>(shown.size()); ++i) {
        Glyph const& g = GlyphFor(shown[static_cast<size_t>(i)]);
        int const left = kMargin + i * (kGlyphWidth + kGap) * kScale;
        // The shift must stay below kMargin, as pixel() does not check bounds. Here glyphs cover
        // rows 8 to 49 or 12 to 53 of 62.
        int const top = kMargin + (i % 2 == 0 ? -2 : 2);  // a little up and down, as captchas do
        for (int gy = 0; gy < kGlyphHeight; ++gy) {
            for (int gx = 0; gx < kGlyphWidth; ++gx) {
                // Column 0 tests bit 4 and column 4 tests bit 0; clear bits leave the background
                // showing.
                if ((g.rows[gy] & (0x10 >> gx)) == 0) continue;
                for (int dy = 0; dy < kScale; ++dy) {
                    for (int dx = 0; dx < kScale; ++dx) pixel(left + gx * kScale + dx, top + gy * kScale + dy) = 40;
                }
            }
        }
    }

    // compressBound gives the worst case, so the buffer suffices for any input. compress then
    // lowers packedSize to the bytes really used, and the resize below cuts off the rest.
    uLongf packedSize = compressBound(static_cast<uLong>(rows.size()));
    std::string packed(packedSize, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize, rows.data(), static_cast<uLong>(rows.size())) != Z_OK) {
        return std::string();
    }
    packed.resize(packedSize);

    std::string png("\x89PNG\r\n\x1a\n", 8);
    std::string header;
    PutUint32(header, static_cast<uint32_t>(width));
    PutUint32(header, static_cast<uint32_t>(height));
    // The explicit length is needed because the literal contains zero bytes, at which a plain
    // conversion would stop.
    header += std::string("\x08\x00\x00\x00\x00", 5);  // 8-bit grey, deflate, adaptive filters, no interlace
    PutChunk(png, "IHDR", header);
    PutChunk(png, "IDAT", packed);
    PutChunk(png, "IEND", std::string());
    return png;
}

}  // namespace QVTest
