/*
 * Turns a password into its SHA-1 hex form through one shared helper, whose flag decides whether a
 * text that already looks like a digest passes through unhashed.
 */
#include "testlib/sha_digest.h"

#include <openssl/sha.h>

#include <cstring>

#include "testlib/text_coding.h"
#include "testlib/text_helpers.h"

namespace Trevanta {

namespace {

void Digest(char* out, const char* text, bool passDigestThrough) {
    if (!out) return;
    // Emptied first, so a null or blank text leaves an empty string.
    out[0] = 0;
    const char* start = SkipSpace(text);
    if (!start) return;
    size_t n = strlen(start);
    while (n > 0 && IsWhiteSpace(static_cast<unsigned char>(start[n - 1]))) --n;
    if (n == 0) return;
    if (passDigestThrough && n == 40) {
        bool hex = true;
        // A digest passed through keeps the case of its letters, so compare digests without regard
        // to case.
        for (size_t i = 0; i < n && hex; ++i) hex = strchr("0123456789abcdefABCDEF", start[i]) != nullptr;
        if (hex) {
            memcpy(out, start, 40);
            out[40] = 0;
            return;
        }
    }
    unsigned char digest[SHA_DIGEST_LENGTH];
    SHA1(reinterpret_cast<const unsigned char*>(start), n, digest);
    HexCharsToString(out, digest, SHA_DIGEST_LENGTH);
}

}  // namespace

void ComputeSha(char* out, const char* text) { Digest(out, text, true); }

void ComputeTypedSha(char* out, const char* text) { Digest(out, text, false); }

}  // namespace Trevanta
