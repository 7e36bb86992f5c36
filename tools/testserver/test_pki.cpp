/*
 * Builds a small certificate authority and four server certificates with OpenSSL, and hands them
 * out as objects or PEM files. The constructor makes all keys first, then the CA, then the
 * certificates that it signs, and sets ok_ only after the CA file is written. Find() checks that
 * flag, so a partly built set is never handed out. Files live in one temporary folder, which the
 * destructor empties and removes.
 */
#include "testserver/test_pki.h"

#include <openssl/bn.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <unistd.h>

namespace QVTest {
namespace {

constexpr long kDay = 24L * 60 * 60;

PkeyPtr NewKey() { return PkeyPtr(EVP_EC_gen("P-256")); }

bool AddExt(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context names both certificates because the key identifiers are computed from them:
    // "hash" reads the subject's public key and "keyid" the issuer's own identifier. The key must
    // therefore be set, and the CA finished, beforehand.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) return false;
    bool ok = X509_add_ext(cert, ext, -1) == 1;
    // X509_add_ext() stores a copy, so this one is freed whether or not it succeeded.
    X509_EXTENSION_free(ext);
    return ok;
}

// Builds a certificate for `key` named `cn`, valid from `fromSec` to `toSec` relative to now,
// signed by `issuer`/`issuerKey` (itself when both are null).
X509Ptr MakeCert(EVP_PKEY* key, const char* cn, long fromSec, long toSec, bool isCa, const char* san,
                 X509* issuer, EVP_PKEY* issuerKey) {
    X509Ptr cert(X509_new());
    if (!cert) return nullptr;
    // The field counts from zero: 2 means version 3, the one that allows extensions.
    X509_set_version(cert.get(), 2);
    BIGNUM* serial = BN_new();
    BN_rand(serial, 64, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY);
    BN_to_ASN1_INTEGER(serial, X509_get_serialNumber(cert.get()));
    BN_free(serial);
    // Offsets are seconds from now. The expired certificate gets -10 and -1 days, so its whole
    // period lies in the past.
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), fromSec);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), toSec);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("Tamsel Test"), -1,
                               -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // Without an issuer the certificate names itself as issuer and is signed with its own key.
    X509* signer = issuer ? issuer : cert.get();
    EVP_PKEY* signerKey = issuerKey ? issuerKey : key;
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));
    bool ok = true;
    if (isCa) {
        ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        ok = ok && AddExt(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        ok = ok && AddExt(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        ok = ok && AddExt(cert.get(), signer, NID_ext_key_usage, "serverAuth");
    }
    if (san) ok = ok && AddExt(cert.get(), signer, NID_subject_alt_name, san);
    ok = ok && AddExt(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer) ok = ok && AddExt(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
    // Signing comes last because the signature covers every field and extension set above.
    if (!ok || X509_sign(cert.get(), signerKey, EVP_sha256()) == 0) return nullptr;
    return cert;
}

bool WritePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) return false;
    // Exactly one of the two is written: the certificate if given, otherwise the key, unencrypted
    // since no cipher is passed.
    bool ok = cert ? PEM_write_X509(f, cert) == 1 : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    // fclose() stands first so that the file is closed even after a failed write; its own failure
    // counts too, as buffered data may be lost there.
    return std::fclose(f) == 0 && ok;
}

const char* KindName(TlsCert kind) {
    switch (kind) {
        case TlsCert::None: return "none";
        case TlsCert::Good: return "good";
        case TlsCert::SelfSigned: return "selfsigned";
        case TlsCert::WrongName: return "wrongname";
        case TlsCert::Expired: return "expired";
    }
    return "none";
}

}  // namespace

TestPki::TestPki() {
    // mkdtemp() replaces the X characters in place, so this has to be a writable array. If it
    // fails, dir_ stays empty and the destructor has nothing to remove.
    char tmpl[] = "/tmp/tamsel-pki-XXXXXX";
    if (!mkdtemp(tmpl)) return;
    dir_ = tmpl;
    caFile_ = dir_ + "/ca.pem";

    const char* loopbackSan = "IP:127.0.0.1,DNS:localhost";
    ca_.key = NewKey();
    good_.key = NewKey();
    selfSigned_.key = NewKey();
    wrongName_.key = NewKey();
    expired_.key = NewKey();
    // Every early return leaves ok_ false.
    if (!ca_.key || !good_.key || !selfSigned_.key || !wrongName_.key || !expired_.key) return;

    ca_.cert = MakeCert(ca_.key.get(), "Tamsel Test CA", -kDay, 30 * kDay, true, nullptr, nullptr, nullptr);
    if (!ca_.cert) return;
    X509* ca = ca_.cert.get();
    EVP_PKEY* caKey = ca_.key.get();
    good_.cert = MakeCert(good_.key.get(), "127.0.0.1", -kDay, 30 * kDay, false, loopbackSan, ca, caKey);
    selfSigned_.cert = MakeCert(selfSigned_.key.get(), "127.0.0.1", -kDay, 30 * kDay, false, loopbackSan, nullptr,
                                nullptr);
    wrongName_.cert = MakeCert(wrongName_.key.get(), "wrong-name.invalid", -kDay, 30 * kDay, false,
                               "DNS:wrong-name.invalid", ca, caKey);
    expired_.cert = MakeCert(expired_.key.get(), "127.0.0.1", -10 * kDay, -kDay, false, loopbackSan, ca, caKey);
    if (!good_.cert || !selfSigned_.cert || !wrongName_.cert || !expired_.cert) return;
    ok_ = WritePem(caFile_, ca, nullptr);
}

TestPki::~TestPki() {
    if (dir_.empty()) return;
    for (TlsCert k : {TlsCert::Good, TlsCert::SelfSigned, TlsCert::WrongName, TlsCert::Expired}) {
        // Files that were never requested do not exist, and unlink() just fails for them. All must
        // be gone before rmdir(), which removes only an empty folder.
        unlink((dir_ + "/" + KindName(k) + "-cert.pem").c_str());
        unlink((dir_ + "/" + KindName(k) + "-key.pem").c_str());
    }
    unlink(caFile_.c_str());
    rmdir(dir_.c_str());
}

const CertAndKey* TestPki::Find(TlsCert kind) const {
    if (!ok_) return nullptr;
    switch (kind) {
        case TlsCert::None: return nullptr;
        case TlsCert::Good: return &good_;
        case TlsCert::SelfSigned: return &selfSigned_;
        case TlsCert::WrongName: return &wrongName_;
        case TlsCert::Expired: return &expired_;
    }
    return nullptr;
}

X509* TestPki::Cert(TlsCert kind) const {
    const CertAndKey* ck = Find(kind);
    // The pointer is borrowed: the TestPki keeps ownership, so callers must not free it.
    return ck ? ck->cert.get() : nullptr;
}

EVP_PKEY* TestPki::Key(TlsCert kind) const {
    const CertAndKey* ck = Find(kind);
    return ck ? ck->key.get() : nullptr;
}

std::string TestPki::CertFile(TlsCert kind) {
    const CertAndKey* ck = Find(kind);
    if (!ck) return std::string();
    std::string path = dir_ + "/" + KindName(kind) + "-cert.pem";
    // Each call writes the file again; an empty string reports a failed write or an unavailable
    // kind.
    return WritePem(path, ck->cert.get(), nullptr) ? path : std::string();
}

std::string TestPki::KeyFile(TlsCert kind) {
    const CertAndKey* ck = Find(kind);
    if (!ck) return std::string();
    std::string path = dir_ + "/" + KindName(kind) + "-key.pem";
    return WritePem(path, nullptr, ck->key.get()) ? path : std::string();
}

TestPki& SharedTestPki() {
    // Initialised once even when threads race for it, and destroyed at normal program exit, which
    // removes the folder.
    static TestPki pki;
    return pki;
}

}  // namespace QVTest
