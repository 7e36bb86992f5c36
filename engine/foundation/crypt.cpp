/*
 * Hashes a string with OpenSSL's one-shot digest call and appends the result as hexadecimal text.
 */
#include "foundation/crypt.h"

#include <openssl/evp.h>

namespace QV {

int Crypt::GenerateSHA256Hash(QvString input, QvString& output) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digestLength = 0;
    std::string_view const bytes = input.View();
    if (EVP_Digest(bytes.data(), bytes.size(), digest, &digestLength, EVP_sha256(), nullptr) != 1 ||
        digestLength != 32) {
        return -1;
    }
    static char const kHexLower[] = "0123456789abcdef";
    char hex[65];
    for (unsigned int i = 0; i < digestLength; ++i) {
        // Each byte gives two digits, high half first: 0xA7 becomes 'a' then '7'. The 32 bytes
        // fill hex[0] to hex[63], leaving hex[64] for the terminator.
        hex[2 * i] = kHexLower[digest[i] >> 4];
        hex[2 * i + 1] = kHexLower[digest[i] & 0x0F];
    }
    hex[64] = '\0';
    output += hex;
    return 0;
}

}  // namespace QV
