#pragma once
// MD5 (RFC 1321) for the SIP digest response, computed by libcrypto, with the text helpers the
// VoIP test uses. Reentrant: a context belongs to its caller.

#include <cstdint>
#include <string>

namespace Trevanta {

constexpr int kMd5DigestBytes = 16;

// The reference context: state words A-D, the bit count (low word first) and the partial block.
struct MD5Context {
    uint32_t state[4];
    uint32_t count[2];
    uint8_t buffer[64];
};

void MD5Init(MD5Context* context);
void MD5Update(MD5Context* context, const void* bytes, size_t length);
// Writes the digest and clears the context.
void MD5Final(uint8_t digest[kMd5DigestBytes], MD5Context* context);
// One compression of a 64-byte block into the four state words.
void MD5Transform(uint32_t state[4], const uint8_t block[64]);
// Writes `length` bytes (a multiple of 4) of 32-bit words, each low byte first.
void Encode(uint8_t* output, const uint32_t* input, size_t length);

// The digest of a terminated text (its bytes without the terminator); a null text is empty.
void MD5StringToDigest(const char* text, uint8_t digest[kMd5DigestBytes]);
// 32 upper-case hex digits.
std::string MD5DigestToString(const uint8_t digest[kMd5DigestBytes]);
std::string MD5StringToDigestString(const char* text);
// Prints `MD5 ("text") = ` and the lower-case digest with a line end on the standard output.
void MDString(const char* text);
// Prints "MD5 test suite:" and MDString of RFC 1321's test strings.
void MD5TestSuite();

}  // namespace Trevanta
