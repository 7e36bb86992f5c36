// MD5: RFC 1321's test suite, split input, the text helpers and the context's byte order.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "testlib/md5_digest.h"

using namespace Trevanta;

namespace {

struct Vector {
    const char* text;
    const char* digest;  // lower case, as RFC 1321 prints it
};

const Vector kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return s;
}

TEST(Md5, RfcSuiteUpperCaseText) {
    for (const Vector& v : kRfc1321) EXPECT_EQ(MD5StringToDigestString(v.text), Upper(v.digest)) << v.text;
    EXPECT_EQ(MD5StringToDigestString(nullptr), Upper(kRfc1321[0].digest));
}

TEST(Md5, RfcSuiteLowerCasePrinted) {
    testing::internal::CaptureStdout();
    MD5TestSuite();
    std::string expected = "MD5 test suite:\n";
    for (const Vector& v : kRfc1321) expected += std::string("MD5 (\"") + v.text + "\") = " + v.digest + "\n";
    EXPECT_EQ(testing::internal::GetCapturedStdout(), expected);
}

// Pieces that cross block boundaries at every offset give the digest of the whole input.
TEST(Md5, OneInputOverSeveralUpdates) {
    const char* text = kRfc1321[6].text;
    size_t n = strlen(text);
    for (size_t piece : {1u, 3u, 7u, 63u, 64u, 65u}) {
        MD5Context context;
        MD5Init(&context);
        for (size_t at = 0; at < n; at += piece) MD5Update(&context, text + at, std::min(piece, n - at));
        uint8_t digest[kMd5DigestBytes];
        MD5Final(digest, &context);
        EXPECT_EQ(MD5DigestToString(digest), Upper(kRfc1321[6].digest)) << "pieces of " << piece;
        // The context is cleared so no input lingers.
        MD5Context zero;
        memset(&zero, 0, sizeof(zero));
        EXPECT_EQ(memcmp(&context, &zero, sizeof(zero)), 0);
    }
}

// The initial state words, one transform of the padded empty message and Encode give the
// empty text's digest: the reference byte order throughout.
TEST(Md5, TransformAndEncodeFollowTheReference) {
    MD5Context context;
    MD5Init(&context);
    EXPECT_EQ(context.state[0], 0x67452301u);
    EXPECT_EQ(context.state[3], 0x10325476u);
    uint8_t block[64] = {0x80};
    MD5Transform(context.state, block);
    uint8_t digest[kMd5DigestBytes];
    Encode(digest, context.state, sizeof(digest));
    EXPECT_EQ(MD5DigestToString(digest), Upper(kRfc1321[0].digest));

    const uint32_t word = 0x04030201;
    uint8_t out[4];
    Encode(out, &word, 4);
    EXPECT_EQ(out[0], 1);
    EXPECT_EQ(out[3], 4);
}

// Every length around the padding's edges (55, 56, 63, 64 ...) and a few blocks beyond, fed in
// uneven pieces, gives libcrypto's digest of the same bytes.
TEST(Md5, AgreesWithLibcryptoAtEveryLengthAndSplit) {
    std::vector<uint8_t> bytes(300);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 131 + 7);
    for (size_t n = 0; n <= bytes.size(); ++n) {
        uint8_t expected[EVP_MAX_MD_SIZE];
        unsigned int expectedSize = 0;
        ASSERT_EQ(EVP_Digest(bytes.data(), n, expected, &expectedSize, EVP_md5(), nullptr), 1);
        ASSERT_EQ(expectedSize, static_cast<unsigned>(kMd5DigestBytes));
        for (size_t piece : {n + 1, size_t{13}, size_t{64}}) {
            MD5Context context;
            MD5Init(&context);
            for (size_t at = 0; at < n; at += piece) MD5Update(&context, bytes.data() + at, std::min(piece, n - at));
            uint8_t digest[kMd5DigestBytes];
            MD5Final(digest, &context);
            EXPECT_EQ(MD5DigestToString(digest), MD5DigestToString(expected)) << n << " bytes in pieces of " << piece;
        }
    }
}

}  // namespace
