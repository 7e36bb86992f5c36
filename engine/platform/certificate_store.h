#pragma once
// Certificate store folders: a PKCS#12 file is imported as two PEM files named after the
// certificate's SHA-256 digest, "<digest>.pem" (the certificate, then its chain) and
// "<digest>.key" (its private key), both mode 0600; look-ups read the certificates back and match
// them by subject common name and e-mail address. Parsing is OpenSSL's. Reentrant; safe from any
// thread.

#include <string>
#include <vector>

namespace QV {

struct StoredCertificate {
    std::string certificatePath;
    std::string keyPath;     // empty when no private key that belongs to it is stored
    std::string commonName;  // subject common name
    std::string email;       // the matching (or, without a query, the first) e-mail address
    std::string hash;        // SHA-256 of the DER certificate, lower-case hex
};

enum class Pkcs12Import { Ok, Unreadable, BadFile, WrongPassphrase, NoKeyOrCertificate, WriteFailed };

// Parses `p12file` with `passphrase` (held in memory only) and writes the two files into `folder`
// (made, mode 0700, when missing). `stored` describes what was written.
Pkcs12Import ImportPkcs12(std::string const& folder, std::string const& p12file, std::string const& passphrase,
                          StoredCertificate* stored);

// The first certificate, in the folders' order and each folder's name order, whose common name
// is `commonName` and one of whose e-mail addresses (subject or alternative names, compared
// without case) is `email`; an empty field matches anything but both may not be empty. With
// `needKey` only certificates with their private key count.
bool FindStoredCertificate(std::vector<std::string> const& folders, std::string const& commonName,
                           std::string const& email, bool needKey, StoredCertificate& found);

}  // namespace QV
