#pragma once
// SecretMasker: hides passwords in texts that leave the interpreter (the login report, the PRINT
// output file).
//
// Every spelling a secret takes on the way to a server is hidden: the raw text, its URL encoding
// with spaces as "+" (a form body) and as "%20" (a URL), each with upper- and lower-case
// hexadecimal digits. Encoded spellings are replaced first, so a raw match never cuts one apart.
// Empty secrets are ignored. Header values that carry credentials (Authorization,
// Proxy-Authorization) are hidden whole, since they hold the password in Base64 or as a digest.
//
// A plain value; one thread at a time.

#include <vector>

#include "foundation/qv_string.h"

namespace QV {

class SecretMasker {
public:
    static constexpr const char* kMask = "[PASSWORD]";

    // Adds `secret` (and its encoded spellings); "" is ignored.
    void Add(const QvString& secret);
    bool IsEmpty() const { return spellings_.empty(); }

    // Replaces every spelling of every secret in `text` by kMask.
    void Mask(QvString& text) const;
    QvString Masked(const QvString& text) const;

    // True for header names whose value is a credential (ASCII case ignored).
    static bool IsCredentialHeader(const QvString& name);

private:
    std::vector<QvString> spellings_;  // encoded spellings first, raw texts last
    std::vector<QvString> raw_;
};

}  // namespace QV
