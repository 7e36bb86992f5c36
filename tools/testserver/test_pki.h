#pragma once
// Certificates for loopback TLS tests, made fresh in memory each time a TestPki is built:
// one test CA and server certificates that are good, self-signed, for the wrong name, or
// expired. Nothing is read from or written to the system's trust store.

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>

namespace QVTest {

enum class TlsCert {
    None,        // plain HTTP
    Good,        // signed by the test CA, valid now, for 127.0.0.1 and localhost
    SelfSigned,  // valid now, for 127.0.0.1, but signed by itself
    WrongName,   // signed by the test CA, valid now, only for wrong-name.invalid
    Expired,     // signed by the test CA, for 127.0.0.1, expired yesterday
};

struct X509Deleter {
    void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
    void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using X509Ptr = std::unique_ptr<X509, X509Deleter>;
using PkeyPtr = std::unique_ptr<EVP_PKEY, PkeyDeleter>;

struct CertAndKey {
    X509Ptr cert;
    PkeyPtr key;
};

// Owns the CA and one certificate of each kind, and a PEM copy of the CA certificate in a
// private temporary folder (removed with the object) for clients that take a CA file.
// Build once per test program (key generation takes a few milliseconds); then read-only,
// safe from any thread.
class TestPki {
public:
    TestPki();
    ~TestPki();
    TestPki(const TestPki&) = delete;
    TestPki& operator=(const TestPki&) = delete;

    // False when OpenSSL could not build every certificate (the other calls then return null).
    bool Ok() const { return ok_; }
    // Path of the CA certificate in PEM form.
    const std::string& CaFile() const { return caFile_; }
    // The certificate and key a server presents for `kind` (null for TlsCert::None).
    X509* Cert(TlsCert kind) const;
    EVP_PKEY* Key(TlsCert kind) const;
    // PEM files of a kind's certificate and key, written on first request into the same folder
    // (for the command-line server and for programs that take file names).
    std::string CertFile(TlsCert kind);
    std::string KeyFile(TlsCert kind);

private:
    const CertAndKey* Find(TlsCert kind) const;

    bool ok_ = false;
    std::string dir_;
    std::string caFile_;
    CertAndKey ca_, good_, selfSigned_, wrongName_, expired_;
};

// The process's shared test PKI, built on first use.
TestPki& SharedTestPki();

}  // namespace QVTest
