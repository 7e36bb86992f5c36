/*
 * Checks the SHA-256 helper against known digests: each digest comes back as 64 lowercase hex
 * digits appended to the output string, with 0 as the return value.
 */
#include "foundation/crypt.h"

#include <gtest/gtest.h>

#include <string>

namespace QV {
namespace {

// FIPS 180-4 example vectors (NIST CSRC), plus one input with a NUL inside.
TEST(CryptTest, Sha256Vectors) {
    struct Case {
        std::string input;
        const char* digest;
    } const cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
        {std::string("a\0b", 3), "59b271ae1bbcb1d31d41929817f4b16fb439eb4f31520b5ad1d5ce98920a7138"},
    };
    for (Case const& c : cases) {
        QvString input;
        // The length is passed because the last input holds a NUL: read as a C string it would end
        // after "a", one byte instead of three.
        input.SetString(c.input.data(), static_cast<uint32_t>(c.input.size()));
        // Made anew for each case, since a reused string would hold two digests by the second.
        QvString digest;
        EXPECT_EQ(Crypt::GenerateSHA256Hash(input, digest), 0);
        EXPECT_EQ(std::string(digest.View()), c.digest) << c.input.size();
    }
}

TEST(CryptTest, AppendsToWhatTheOutputHolds) {
    QvString out("prefix:");
    EXPECT_EQ(Crypt::GenerateSHA256Hash("", out), 0);
    EXPECT_EQ(std::string(out.View()), "prefix:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace QV
