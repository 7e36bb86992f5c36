#include "testlib/md5_digest.h"

// The context layout is the reference one; libcrypto's low-level MD5 calls keep the same state,
// so they are used here in place of a hand-written transform.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <openssl/crypto.h>
#include <openssl/md5.h>

#include <cstdio>
#include <cstring>

#include "testlib/text_coding.h"

namespace Trevanta {
namespace {

void ToOpenSsl(const MD5Context& from, MD5_CTX* to) {
    memset(to, 0, sizeof(*to));
    to->A = from.state[0];
    to->B = from.state[1];
    to->C = from.state[2];
    to->D = from.state[3];
    to->Nl = from.count[0];
    to->Nh = from.count[1];
    unsigned used = (from.count[0] >> 3) & 63;
    memcpy(to->data, from.buffer, used);
    to->num = used;
}

void FromOpenSsl(const MD5_CTX& from, MD5Context* to) {
    to->state[0] = from.A;
    to->state[1] = from.B;
    to->state[2] = from.C;
    to->state[3] = from.D;
    to->count[0] = from.Nl;
    to->count[1] = from.Nh;
    memset(to->buffer, 0, sizeof(to->buffer));
    memcpy(to->buffer, from.data, from.num & 63);
}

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
    MD5_CTX c;
    MD5_Init(&c);
    FromOpenSsl(c, context);
}

void MD5Update(MD5Context* context, const void* bytes, size_t length) {
    MD5_CTX c;
    ToOpenSsl(*context, &c);
    MD5_Update(&c, bytes, length);
    FromOpenSsl(c, context);
    OPENSSL_cleanse(&c, sizeof(c));
}

void MD5Final(uint8_t digest[kMd5DigestBytes], MD5Context* context) {
    MD5_CTX c;
    ToOpenSsl(*context, &c);
    MD5_Final(digest, &c);
    OPENSSL_cleanse(&c, sizeof(c));
    OPENSSL_cleanse(context, sizeof(*context));
}

void MD5Transform(uint32_t state[4], const uint8_t block[64]) {
    MD5_CTX c;
    memset(&c, 0, sizeof(c));
    c.A = state[0];
    c.B = state[1];
    c.C = state[2];
    c.D = state[3];
    MD5_Transform(&c, block);
    state[0] = c.A;
    state[1] = c.B;
    state[2] = c.C;
    state[3] = c.D;
    OPENSSL_cleanse(&c, sizeof(c));
}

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
    if (text) MD5Update(&context, text, strlen(text));
    MD5Final(digest, &context);
}

std::string MD5DigestToString(const uint8_t digest[kMd5DigestBytes]) {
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
    for (uint8_t byte : digest) printf("%02x", byte);
    printf("\n");
}

void MD5TestSuite() {
    printf("MD5 test suite:\n");
    for (const char* text : kSuite) MDString(text);
}

}  // namespace Trevanta
