/*
 * Computes MD5 digests piece by piece. MD5Init sets the starting state, MD5Update collects bytes
 * and compresses each full 64-byte block through MD5Transform, and MD5Final pads, writes the
 * digest and wipes the context. A context therefore needs MD5Init again before another message.
 * The text helpers run this sequence on a local context and format the 16 bytes as hex.
 */
#include "testlib/md5_digest.h"

// The reference algorithm of RFC 1321 on the reference context: the context's words are part
// of the interface (MD5Transform works on bare state words), which libcrypto's digest calls do
// not expose, so the compression is written here.
#include <openssl/crypto.h>

#include <cstdio>
#include <cstring>

#include "testlib/text_coding.h"

namespace Trevanta {
namespace {

// n must lie in 1 to 31, because a shift by 32 is undefined; the table below uses 4 to 23.
// Rotating 0x80000001 by 4 gives 0x18.
uint32_t Md5RotateLeft(uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Round functions and per-step shifts of RFC 1321, section 3.4.
uint32_t Md5F(uint32_t x, uint32_t y, uint32_t z) { return (x & y) | (~x & z); }
uint32_t Md5G(uint32_t x, uint32_t y, uint32_t z) { return (x & z) | (y & ~z); }
uint32_t Md5H(uint32_t x, uint32_t y, uint32_t z) { return x ^ y ^ z; }
uint32_t Md5I(uint32_t x, uint32_t y, uint32_t z) { return y ^ (x | ~z); }

// The row is the round and the column is the step modulo 4.
constexpr int kMd5Shift[4][4] = {{7, 12, 17, 22}, {5, 9, 14, 20}, {4, 11, 16, 23}, {6, 10, 15, 21}};

// T[i] = floor(2^32 * abs(sin(i + 1))).
constexpr uint32_t kMd5Sine[64] = {
    0xd76aa478, 0xe8c7b756, 0x242070db, 0xc1bdceee, 0xf57c0faf, 0x4787c62a, 0xa8304613, 0xfd469501,
    0x698098d8, 0x8b44f7af, 0xffff5bb1, 0x895cd7be, 0x6b901122, 0xfd987193, 0xa679438e, 0x49b40821,
    0xf61e2562, 0xc040b340, 0x265e5a51, 0xe9b6c7aa, 0xd62f105d, 0x02441453, 0xd8a1e681, 0xe7d3fbc8,
    0x21e1cde6, 0xc33707d6, 0xf4d50d87, 0x455a14ed, 0xa9e3e905, 0xfcefa3f8, 0x676f02d9, 0x8d2a4c8a,
    0xfffa3942, 0x8771f681, 0x6d9d6122, 0xfde5380c, 0xa4beea44, 0x4bdecfa9, 0xf6bb4b60, 0xbebfbc70,
    0x289b7ec6, 0xeaa127fa, 0xd4ef3085, 0x04881d05, 0xd9d4d039, 0xe6db99e5, 0x1fa27cf8, 0xc4ac5665,
    0xf4292244, 0x432aff97, 0xab9423a7, 0xfc93a039, 0x655b59c3, 0x8f0ccc92, 0xffeff47d, 0x85845dd1,
    0x6fa87e4f, 0xfe2ce6e0, 0xa3014314, 0x4e0811a1, 0xf7537e82, 0xbd3af235, 0x2ad7d2bb, 0xeb86d391,
};

// Reads `length` bytes (a multiple of 4) as 32-bit words, each low byte first.
void Md5Decode(uint32_t* output, const uint8_t* input, size_t length) {
    // The bytes 01 23 45 67 become 0x67452301. Building the word by shifts gives the same result
    // on any byte order and needs no aligned input.
    for (size_t i = 0, j = 0; j + 4 <= length; ++i, j += 4) {
        output[i] = static_cast<uint32_t>(input[j]) | (static_cast<uint32_t>(input[j + 1]) << 8) |
                    (static_cast<uint32_t>(input[j + 2]) << 16) | (static_cast<uint32_t>(input[j + 3]) << 24);
    }
}

// The lengths reach different paths: 62 bytes leave no room for the bit count, so padding runs
// into a second block, while 80 bytes fill one block and leave 16 over.
const char* const kSuite[] = {
    "",
    "a",
    "abc",
    "message digest",
    "abcdefghijklmnopqrstuvwxyz",
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
    "12345678901234567890123456789012345678901234567890123456789012345678901234567890",
};

}  // namespace

void MD5Init(MD5Context* context) {
    memset(context, 0, sizeof(*context));
    context->state[0] = 0x67452301u;
    context->state[1] = 0xefcdab89u;
    context->state[2] = 0x98badcfeu;
    context->state[3] = 0x10325476u;
}

void MD5Update(MD5Context* context, const void* bytes, size_t length) {
    const auto* input = static_cast<const uint8_t*>(bytes);
    // The count is in bits, so the shift gives bytes and the mask their position in the block. The
    // low word is enough because a block is 512 bits.
    size_t used = (context->count[0] >> 3) & 63;
    // The bit count is 64 bits wide, low word first; it wraps as RFC 1321's does.
    const uint64_t bits = ((static_cast<uint64_t>(context->count[1]) << 32) | context->count[0]) +
                          (static_cast<uint64_t>(length) << 3);
    context->count[0] = static_cast<uint32_t>(bits);
    context->count[1] = static_cast<uint32_t>(bits >> 32);
    size_t i = 0;
    const size_t room = 64 - used;
    // With 60 bytes held and 70 arriving, 4 complete the buffer, the next 64 are compressed
    // straight from the input, and the last 2 start the buffer anew.
    if (length >= room) {
        memcpy(context->buffer + used, input, room);
        MD5Transform(context->state, context->buffer);
        for (i = room; i + 63 < length; i += 64) MD5Transform(context->state, input + i);
        used = 0;
    }
    // The test also keeps memcpy from being called for an empty input, whose pointer may be null.
    if (length > i) memcpy(context->buffer + used, input + i, length - i);
}

void MD5Final(uint8_t digest[kMd5DigestBytes], MD5Context* context) {
    uint8_t bits[8];
    // Saved first, because the padding goes through MD5Update, which raises the count.
    Encode(bits, context->count, 8);
    // Pads to 56 bytes modulo 64: one 0x80 and zeros, then the bit count before the padding.
    static const uint8_t kPadding[64] = {0x80};
    const size_t used = (context->count[0] >> 3) & 63;
    // The 8 count bytes must end a block. After 3 bytes, 53 of padding make 56; after 56 there is
    // no room left, so 64 are added to reach 120. 64 is also the largest amount needed.
    MD5Update(context, kPadding, used < 56 ? 56 - used : 120 - used);
    MD5Update(context, bits, 8);
    Encode(digest, context->state, kMd5DigestBytes);
    // OPENSSL_cleanse is used because a plain memset before the end of an object's use may be
    // optimised away.
    OPENSSL_cleanse(context, sizeof(*context));
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    uint32_t x[16];
    Md5Decode(x, block, 64);
    uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
    for (int step = 0; step < 64; ++step) {
        const int round = step / 16;
        uint32_t f = 0;
        int word = 0;
        switch (round) {
            case 0: f = Md5F(b, c, d); word = step; break;
            // The full step number can be used since 16 times any factor vanishes modulo 16: step
            // 16 reads word 1, step 17 word 6.
            case 1: f = Md5G(b, c, d); word = (5 * step + 1) % 16; break;
            case 2: f = Md5H(b, c, d); word = (3 * step + 5) % 16; break;
            default: f = Md5I(b, c, d); word = (7 * step) % 16; break;
        }
        // Unsigned sums wrap modulo 2^32, as the algorithm requires. The four words then shift
        // roles, so each step replaces one of them.
        const uint32_t rotated = b + Md5RotateLeft(a + f + x[word] + kMd5Sine[step], kMd5Shift[round][step % 4]);
        a = d;
        d = c;
        c = b;
        b = rotated;
    }
    // The block's result is added to the old state, not stored over it; this chains the blocks
    // together.
    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
    OPENSSL_cleanse(x, sizeof(x));
}

// The reverse of Md5Decode: 0x67452301 is written as 01 23 45 67. It serves both the bit count and
// the digest.
void Encode(uint8_t* output, const uint32_t* input, size_t length) {
    for (size_t i = 0, j = 0; j + 4 <= length; ++i, j += 4) {
        output[j] = static_cast<uint8_t>(input[i]);
        output[j + 1] = static_cast<uint8_t>(input[i] >> 8);
        output[j + 2] = static_cast<uint8_t>(input[i] >> 16);
        output[j + 3] = static_cast<uint8_t>(input[i] >> 24);
    }
}

void MD5StringToDigest(const char* text, uint8_t digest[kMd5DigestBytes]) {
    MD5Context context;
    MD5Init(&context);
    // strlen must not see a null pointer; skipping the update gives the digest of an empty
    // message.
    if (text) MD5Update(&context, text, strlen(text));
    MD5Final(digest, &context);
}

std::string MD5DigestToString(const uint8_t digest[kMd5DigestBytes]) {
    // Two digits for each byte and one place for the terminator, 33 in all.
    char hex[2 * kMd5DigestBytes + 1];
    HexCharsToString(hex, digest, kMd5DigestBytes);
    return hex;
}

std::string MD5StringToDigestString(const char* text) {
    uint8_t digest[kMd5DigestBytes];
    MD5StringToDigest(text, digest);
    return MD5DigestToString(digest);
}

void MDString(const char* text) {
    uint8_t digest[kMd5DigestBytes];
    MD5StringToDigest(text, digest);
    printf("MD5 (\"%s\") = ", text ? text : "");
    // The width of two keeps leading zeros, so byte 0x0a prints as "0a" and the line has 32
    // digits.
    for (uint8_t byte : digest) printf("%02x", byte);
    printf("\n");
}

void MD5TestSuite() {
    printf("MD5 test suite:\n");
    for (const char* text : kSuite) MDString(text);
}

}  // namespace Trevanta
