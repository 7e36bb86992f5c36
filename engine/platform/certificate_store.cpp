/*
 * Turns a PKCS#12 file into a certificate and key pair of PEM files, and later finds such pairs
 * again by reading the folders. Import parses and checks everything in memory before it writes, so
 * a bad file or passphrase leaves the folder untouched. Look-up keeps no index: it parses each
 * candidate certificate, compares names and addresses, and then tests the key file beside it. Both
 * paths use the same small helpers for digest, name and addresses, so what import reports agrees
 * with what a search returns.
 */
#include "platform/certificate_store.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <memory>

#include "platform/guarded_file.h"

namespace QV {

namespace {

// The limit handed to each file read here, 1,048,576 bytes. It also keeps the sizes well inside
// the int that BIO_new_mem_buf takes.
constexpr size_t kMaxFileSize = 1 << 20;
constexpr mode_t kPrivateMode = 0600;

// One deleter with an overload per OpenSSL type, so Owned picks the right release function from
// the pointer type. The certificate stack is freed together with its elements.
struct Free {
    void operator()(BIO* p) const { BIO_free(p); }
    void operator()(PKCS12* p) const { PKCS12_free(p); }
    void operator()(X509* p) const { X509_free(p); }
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
    void operator()(STACK_OF(X509) * p) const { sk_X509_pop_free(p, X509_free); }
    void operator()(STACK_OF(OPENSSL_STRING) * p) const { X509_email_free(p); }
};
template <typename T>
using Owned = std::unique_ptr<T, Free>;

// Writes the high half of each byte first: 0xa7 becomes "a7".
std::string Hex(unsigned char const* bytes, size_t size) {
    static char const digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Gives 64 hex digits for the 32 digest bytes, or an empty string on failure, which ImportPkcs12
// treats as an error.
std::string Digest(X509* cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    if (X509_digest(cert, EVP_sha256(), md, &size) != 1) return {};
    return Hex(md, size);
}

std::string CommonName(X509* cert) {
    X509_NAME* name = X509_get_subject_name(cert);
    // Starting from -1 searches from the beginning, so the first common name counts when the
    // subject has several.
    int const index = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
    if (index < 0) return {};
    unsigned char* utf8 = nullptr;
    int const size = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, index)));
    if (size < 0) return {};
    // Built with the explicit length, so a NUL byte inside the name is kept and takes part in
    // comparisons.
    std::string text(reinterpret_cast<char*>(utf8), static_cast<size_t>(size));
    OPENSSL_free(utf8);
    return text;
}

std::vector<std::string> Emails(X509* cert) {
    std::vector<std::string> out;
    Owned<STACK_OF(OPENSSL_STRING)> list(X509_get1_email(cert));
    // The list is null when the certificate has no address, hence the test in the loop condition.
    for (int i = 0; list && i < sk_OPENSSL_STRING_num(list.get()); ++i) out.emplace_back(sk_OPENSSL_STRING_value(list.get(), i));
    return out;
}

// Adds to the end of the text, so repeated calls build one file holding the certificate and its
// chain. The data belongs to the BIO and must be copied before that is freed.
bool AppendPem(std::string& text, X509* cert) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_X509(bio.get(), cert) != 1) return false;
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio.get(), &data);
    text.append(data, static_cast<size_t>(size));
    return true;
}

// The private key as unencrypted PKCS#8 PEM; the caller wipes it.
bool KeyPem(EVP_PKEY* key, std::string& text) {
    Owned<BIO> bio(BIO_new(BIO_s_mem()));
    if (!bio || PEM_write_bio_PrivateKey(bio.get(), key, nullptr, nullptr, 0, nullptr, nullptr) != 1) return false;
    char* data = nullptr;
    long const size = BIO_get_mem_data(bio.get(), &data);
    text.assign(data, static_cast<size_t>(size));
    // The BIO's own buffer holds a second copy of the key, so it is wiped before the BIO is
    // released.
    OPENSSL_cleanse(data, static_cast<size_t>(size));
    return true;
}

// Clearing alone would only reset the length and leave the bytes in memory, so they are
// overwritten first.
void Wipe(std::string& text) {
    if (!text.empty()) OPENSSL_cleanse(text.data(), text.size());
    text.clear();
}

// True only if the key file can be read, parses and belongs to the certificate; a missing file is
// simply false.
bool KeyMatches(std::string const& keyPath, X509* cert) {
    std::string pem;
    if (ReadFileNoFollow(keyPath, kMaxFileSize, pem) != GuardedRead::Ok) return false;
    Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
    Owned<EVP_PKEY> key(bio ? PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr) : nullptr);
    // The BIO reads straight from this string without copying it, so the wipe has to wait until
    // parsing is done.
    Wipe(pem);
    bool const ok = key && X509_check_private_key(cert, key.get()) == 1;
    ERR_clear_error();
    return ok;
}

std::vector<std::string> PemFiles(std::string const& folder) {
    std::vector<std::string> names;
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return names;
    while (dirent* entry = ::readdir(dir)) {
        std::string const name = entry->d_name;
        // The length test rejects a file named just ".pem", and the dot test skips hidden files.
        if (name.size() > 4 && name[0] != '.' && name.compare(name.size() - 4, 4, ".pem") == 0) names.push_back(name);
    }
    ::closedir(dir);
    // readdir gives no fixed order; sorting makes the first match in a folder repeatable.
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

Pkcs12Import ImportPkcs12(std::string const& folder, std::string const& p12file, std::string const& passphrase,
                          StoredCertificate* stored) {
    std::string der;
    if (ReadFileNoFollow(p12file, kMaxFileSize, der) != GuardedRead::Ok) return Pkcs12Import::Unreadable;
    Owned<BIO> in(BIO_new_mem_buf(der.data(), static_cast<int>(der.size())));
    Owned<PKCS12> p12(in ? d2i_PKCS12_bio(in.get(), nullptr) : nullptr);
    if (!p12) {
        ERR_clear_error();
        return Pkcs12Import::BadFile;
    }
    // The passphrase is checked by the file's MAC first, so a wrong one is told from damage.
    if (PKCS12_mac_present(p12.get()) && PKCS12_verify_mac(p12.get(), passphrase.c_str(), static_cast<int>(passphrase.size())) != 1) {
        ERR_clear_error();
        return Pkcs12Import::WrongPassphrase;
    }
    // These must start as null: PKCS12_parse appends to a chain stack that already exists. The
    // owners below take them before the result is tested, so each return frees them.
    EVP_PKEY* rawKey = nullptr;
    X509* rawCert = nullptr;
    STACK_OF(X509)* rawChain = nullptr;
    int const parsed = PKCS12_parse(p12.get(), passphrase.c_str(), &rawKey, &rawCert, &rawChain);
    Owned<EVP_PKEY> key(rawKey);
    Owned<X509> cert(rawCert);
    Owned<STACK_OF(X509)> chain(rawChain);
    ERR_clear_error();
    if (parsed != 1) return Pkcs12Import::BadFile;
    // Parsing can succeed on a file that holds only a key or only certificates, so both are
    // checked here.
    if (!key || !cert || X509_check_private_key(cert.get(), key.get()) != 1) {
        ERR_clear_error();
        return Pkcs12Import::NoKeyOrCertificate;
    }

    StoredCertificate out;
    out.hash = Digest(cert.get());
    out.commonName = CommonName(cert.get());
    auto const emails = Emails(cert.get());
    if (!emails.empty()) out.email = emails.front();
    std::string certPem;
    bool ok = !out.hash.empty() && AppendPem(certPem, cert.get());
    for (int i = 0; ok && chain && i < sk_X509_num(chain.get()); ++i) ok = AppendPem(certPem, sk_X509_value(chain.get(), i));
    std::string keyPem;
    ok = ok && KeyPem(key.get(), keyPem);
    if (!ok) {
        Wipe(keyPem);
        return Pkcs12Import::NoKeyOrCertificate;
    }

    // File names use the first 32 of the 64 hex digits, while the hash field keeps them all.
    // Importing the same certificate again gives the same two paths.
    std::string const stem = folder + "/" + out.hash.substr(0, 32);
    out.certificatePath = stem + ".pem";
    out.keyPath = stem + ".key";
    // The key goes first: a certificate is never listed without its key beside it.
    ok = MakeFolders(folder, 0700) && WriteFileWithMode(out.keyPath, keyPem, kPrivateMode, static_cast<gid_t>(-1)) == QV_OK &&
         WriteFileWithMode(out.certificatePath, certPem, kPrivateMode, static_cast<gid_t>(-1)) == QV_OK;
    // Wiped before the result is looked at, so a failed write does not leave the key text in
    // memory.
    Wipe(keyPem);
    if (!ok) return Pkcs12Import::WriteFailed;
    if (stored) *stored = out;
    return Pkcs12Import::Ok;
}

bool FindStoredCertificate(std::vector<std::string> const& folders, std::string const& commonName,
                           std::string const& email, bool needKey, StoredCertificate& found) {
    if (commonName.empty() && email.empty()) return false;
    for (auto const& folder : folders) {
        if (folder.empty()) continue;
        for (auto const& name : PemFiles(folder)) {
            std::string pem;
            std::string const path = folder + "/" + name;
            if (ReadFileNoFollow(path, kMaxFileSize, pem) != GuardedRead::Ok) continue;
            Owned<BIO> bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
            // Reads only the first certificate in the file, so the chain stored after it never
            // takes part in matching.
            Owned<X509> cert(bio ? PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr) : nullptr);
            ERR_clear_error();
            if (!cert) continue;
            std::string const cn = CommonName(cert.get());
            if (!commonName.empty() && cn != commonName) continue;
            auto const emails = Emails(cert.get());
            // Without an address in the query, the first one is reported, or an empty string if
            // there is none.
            std::string matched = emails.empty() ? std::string() : emails.front();
            if (!email.empty()) {
                auto it = std::find_if(emails.begin(), emails.end(),
                                       [&](std::string const& e) { return strcasecmp(e.c_str(), email.c_str()) == 0; });
                if (it == emails.end()) continue;
                matched = *it;
            }
            // PemFiles lets through only names ending in ".pem", so cutting four characters is
            // valid: "a/b.pem" gives "a/b.key".
            std::string const keyPath = path.substr(0, path.size() - 4) + ".key";
            bool const hasKey = KeyMatches(keyPath, cert.get());
            // When no key is required, a certificate whose key is missing or does not match is
            // still returned, with an empty key path.
            if (needKey && !hasKey) continue;
            found = StoredCertificate{path, hasKey ? keyPath : std::string(), cn, matched, Digest(cert.get())};
            return true;
        }
    }
    return false;
}

}  // namespace QV
