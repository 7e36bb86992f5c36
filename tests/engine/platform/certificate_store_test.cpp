// PKCS#12 import into certificate store folders and the look-ups by common name and e-mail,
// with key pairs and PKCS#12 files made by the test (OpenSSL): the right and a wrong
// passphrase, damaged and missing files, file modes, and the toolkit's result words.

#include "platform/certificate_store.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <vector>

#include <memory>

#include "foundation/trace_listener.h"
#include "platform/system_helper_tools.h"
#include "support/temp_dir.h"

namespace {

using QV::Pkcs12Import;
using QV::QshtDictionary;
using QV::StoredCertificate;
using Tools = QV::QVSystemHelperTools;

// Owns a key pair and the certificate made for it. The deleters are plain function pointers, so
// each member has to name its free function in the initialiser. The unique_ptr members make the
// type movable but not copyable.
struct Identity {
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key{nullptr, EVP_PKEY_free};
    std::unique_ptr<X509, decltype(&X509_free)> cert{nullptr, X509_free};
};

// A self-signed certificate for `cn` with `email` as an alternative name.
Identity MakeIdentity(std::string const& cn, std::string const& email) {
    Identity id;
    id.key.reset(EVP_EC_gen("P-256"));
    id.cert.reset(X509_new());
    // The version field counts from zero, so 2 means X.509 v3, the version that permits extensions
    // such as the alternative name added below.
    X509_set_version(id.cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(id.cert.get()), 7);
    // Valid from now for 3600 seconds, so the certificate is current while the test runs and no
    // fixed date can expire.
    X509_gmtime_adj(X509_getm_notBefore(id.cert.get()), 0);
    X509_gmtime_adj(X509_getm_notAfter(id.cert.get()), 3600);
    // The returned name still belongs to the certificate: adding an entry edits the certificate in
    // place, and the pointer must not be freed.
    X509_NAME* name = X509_get_subject_name(id.cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8, reinterpret_cast<unsigned char const*>(cn.c_str()), -1, -1, 0);
    // Using the subject as issuer makes the certificate self-signed. The common name has to be
    // added first, because the issuer is set from the name as it stands at this point.
    X509_set_issuer_name(id.cert.get(), name);
    X509_set_pubkey(id.cert.get(), id.key.get());
    // An empty e-mail leaves the extension out altogether, which gives a certificate with no
    // address to match.
    if (!email.empty()) {
        std::string const san = "email:" + email;
        X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, nullptr, NID_subject_alt_name, san.c_str());
        // The certificate takes its own copy of the extension, so the one created here still has
        // to be freed.
        X509_add_ext(id.cert.get(), ext, -1);
        X509_EXTENSION_free(ext);
    }
    // Signing comes last because the signature covers the fields set above; a change after it
    // would make the signature invalid.
    X509_sign(id.cert.get(), id.key.get(), EVP_sha256());
    return id;
}

// The identity as a DER PKCS#12 file protected by `passphrase`.
std::string Pkcs12(Identity const& id, std::string const& passphrase) {
    // "vpn" is the friendly name stored with the entry, and the null pointer means no further CA
    // certificates. The zeros leave algorithms and iteration counts to OpenSSL's defaults.
    PKCS12* p12 = PKCS12_create(passphrase.c_str(), "vpn", id.key.get(), id.cert.get(), nullptr, 0, 0, 0, 0, 0);
    unsigned char* der = nullptr;
    // With der null on entry, OpenSSL allocates the buffer itself, which is why OPENSSL_free
    // releases it. The size is needed for the copy because DER is binary and may contain zero
    // bytes.
    int const size = i2d_PKCS12(p12, &der);
    std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(size));
    OPENSSL_free(der);
    PKCS12_free(p12);
    return out;
}

// Returns the permission bits without the file type: a regular file with st_mode 0100600 gives
// 0600. A path that can't be read with stat gives 0, which matches none of the modes the tests
// expect.
mode_t Mode(std::string const& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// The names in a folder, sorted, without dot entries.
std::vector<std::string> Entries(std::string const& folder) {
    std::vector<std::string> names;
    if (DIR* dir = opendir(folder.c_str())) {
        while (dirent* e = readdir(dir)) {
            // Skips "." and ".." and also hidden files, so a leftover whose name starts with a dot
            // would not show in the result.
            if (e->d_name[0] != '.') names.emplace_back(e->d_name);
        }
        closedir(dir);
    }
    // readdir promises no order, so sorting is what lets callers compare against a fixed list.
    std::sort(names.begin(), names.end());
    return names;
}

// Every trace line while it lives.
class TraceRecorder : public QV::TraceListener {
public:
    // The tracer is handed this object's address, so the destructor has to take it out again
    // before the object goes away.
    TraceRecorder() { QV::Tracer::GetInstance()->AddTraceListener(this); }
    ~TraceRecorder() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    void OnTrace(int, QV::QvString module, QV::TraceEventTypes, const char*, int, const char* message) override {
        // Keeps the module and the message only, joined by a space. That space also lets the later
        // search for " pw" catch a message that begins with the passphrase.
        lines.push_back(std::string(module) + " " + message);
    }
    // Ignores filters, so whatever the tracer delivers is recorded.
    void SetFilter(const char*, const char*) override {}
    std::vector<std::string> lines;
};

class CertificateStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A failed assertion here ends SetUp and skips the test body, but TearDown still runs.
        // That is why auth_ starts out as null.
        ASSERT_TRUE(dir_.Ok());
        Tools::Settings settings;
        // The settings are static and shared by the whole process, so the folders are pointed into
        // the temporary directory before any toolkit call. They are only named here, not created;
        // the user folder is even two levels deep.
        settings.userCertificateFolder = dir_.File("user/certs");
        settings.systemCertificateFolder = dir_.File("system");
        settings.sharedPreferencesFolder = dir_.File("shared");
        Tools::SetSettings(settings);
        auth_ = Tools::CreateAuthorization();
    }
    void TearDown() override {
        Tools::FreeAuthorization(auth_);
        // Puts default settings back, so that later tests in the process don't inherit paths into
        // this test's temporary directory.
        Tools::SetSettings({});
    }

    QVTest::TempDir dir_;
    QV::AuthorizationRef auth_ = nullptr;
};

TEST_F(CertificateStoreTest, ImportWritesPrivatePemFiles) {
    Identity const id = MakeIdentity("VPN User", "user@example.org");
    ASSERT_TRUE(dir_.Write("user.p12", Pkcs12(id, "s3cret pass")));

    StoredCertificate stored;
    ASSERT_EQ(QV::ImportPkcs12(dir_.File("store"), dir_.File("user.p12"), "s3cret pass", &stored), Pkcs12Import::Ok);
    EXPECT_EQ(stored.commonName, "VPN User");
    EXPECT_EQ(stored.email, "user@example.org");
    // The hash is 64 characters long and its first 32 form the file name, so the place of a
    // certificate in the store follows from the certificate itself.
    EXPECT_EQ(stored.hash.size(), 64u);
    EXPECT_EQ(stored.certificatePath, dir_.File("store/" + stored.hash.substr(0, 32) + ".pem"));
    EXPECT_EQ(Mode(stored.certificatePath), 0600u);
    EXPECT_EQ(Mode(stored.keyPath), 0600u);
    EXPECT_EQ(Mode(dir_.File("store")), 0700u);

    // The files hold the same certificate and its key, readable by OpenSSL.
    FILE* f = fopen(stored.certificatePath.c_str(), "r");
    // Fatal on purpose: the PEM reader below must not be given a null file.
    ASSERT_NE(f, nullptr);
    X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(cert, nullptr);
    // X509_cmp returns 0 for equal certificates, so this compares the stored one with the one
    // generated above.
    EXPECT_EQ(X509_cmp(cert, id.cert.get()), 0);
    f = fopen(stored.keyPath.c_str(), "r");
    ASSERT_NE(f, nullptr);
    EVP_PKEY* key = PEM_read_PrivateKey(f, nullptr, nullptr, nullptr);
    fclose(f);
    ASSERT_NE(key, nullptr);
    // Gives 1 only if the private key matches the certificate's public key, which shows that the
    // two files belong together.
    EXPECT_EQ(X509_check_private_key(cert, key), 1);
    EVP_PKEY_free(key);
    X509_free(cert);

    // Importing again replaces the files in place.
    EXPECT_EQ(QV::ImportPkcs12(dir_.File("store"), dir_.File("user.p12"), "s3cret pass", nullptr), Pkcs12Import::Ok);
    std::string const stem = stored.hash.substr(0, 32);
    // The name comes from the hash, so a second import of the same certificate lands on the same
    // pair. Exactly two entries means no duplicate under another name. That second call also
    // passes null for the optional result.
    EXPECT_EQ(Entries(dir_.File("store")), (std::vector<std::string>{stem + ".key", stem + ".pem"}));
    EXPECT_EQ(Mode(stored.keyPath), 0600u);
}

TEST_F(CertificateStoreTest, BadInputWritesNothing) {
    Identity const id = MakeIdentity("VPN User", "user@example.org");
    std::string const p12 = Pkcs12(id, "right");
    ASSERT_TRUE(dir_.Write("good.p12", p12));
    ASSERT_TRUE(dir_.Write("cut.p12", p12.substr(0, p12.size() / 2)));
    ASSERT_TRUE(dir_.Write("junk.p12", "this is not a PKCS#12 file"));
    std::string flipped = p12;
    // XOR with a non-zero value is certain to change the byte; 0x30 would become 0x65, for
    // example. Which structure the middle byte falls in varies with the generated file, so no
    // particular error can be expected for it.
    flipped[flipped.size() / 2] ^= 0x55;
    ASSERT_TRUE(dir_.Write("flipped.p12", flipped));

    struct Case {
        char const* file;
        char const* passphrase;
        Pkcs12Import expected;
    };
    // One row per way to fail. A wrong passphrase on an intact file is told apart from a file that
    // can't be parsed, and both from a file that can't be opened.
    Case const cases[] = {
        {"good.p12", "wrong", Pkcs12Import::WrongPassphrase},
        {"cut.p12", "right", Pkcs12Import::BadFile},
        {"junk.p12", "right", Pkcs12Import::BadFile},
        {"missing.p12", "right", Pkcs12Import::Unreadable},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.file);
        EXPECT_EQ(QV::ImportPkcs12(dir_.File("store"), dir_.File(c.file), c.passphrase, nullptr), c.expected);
    }
    // A damaged body fails one way or another, never as an import.
    EXPECT_NE(QV::ImportPkcs12(dir_.File("store"), dir_.File("flipped.p12"), "right", nullptr), Pkcs12Import::Ok);
    // Every import above was meant to fail and named the same folder, so the folder itself must
    // still be absent. A successful import added to this test would break the check.
    struct stat st {};
    EXPECT_NE(::stat(dir_.File("store").c_str(), &st), 0) << "nothing may be written for a failed import";
}

TEST_F(CertificateStoreTest, InstallPkcs12ResultWordsAndFolders) {
    Identity const id = MakeIdentity("VPN User", "user@example.org");
    ASSERT_TRUE(dir_.Write("user.p12", Pkcs12(id, "pw")));
    std::string const p12 = dir_.File("user.p12");
    // Has to exist before the first call, since the count at the end includes the traces of the
    // five failures.
    TraceRecorder trace;

    // Missing arguments are answered with 1.
    EXPECT_EQ(Tools::InstallPKCS12(nullptr, Tools::kQSHTDefaultKeychain, "", p12, "pw"), Tools::kResultFailed);
    EXPECT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTDefaultKeychain, "", "", "pw"), Tools::kResultFailed);
    EXPECT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTDefaultKeychain, "", p12, ""), Tools::kResultFailed);
    // The path type takes its folder from the third argument, so an empty one leaves it without a
    // destination. The default type was given the same empty text, and works with it in the
    // look-up test.
    EXPECT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTPathKeychain, "", p12, "pw"), Tools::kResultFailed);
    // Here the arguments are complete and only the passphrase is wrong, yet the result word is the
    // same: callers can't tell the causes apart by it.
    EXPECT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTDefaultKeychain, "", p12, "nope"), Tools::kResultFailed);

    struct Case {
        Tools::QSHTKeychainType type;
        std::string folder;
    };
    // Default and login share the user's folder, so the second row imports over the files of the
    // first. "mine" is passed in each row but may only decide the folder for the path type.
    Case const cases[] = {
        {Tools::kQSHTDefaultKeychain, dir_.File("user/certs")},
        {Tools::kQSHTLoginKeychain, dir_.File("user/certs")},
        {Tools::kQSHTSystemKeychain, dir_.File("system")},
        {Tools::kQSHTPathKeychain, dir_.File("mine")},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_EQ(Tools::CopyKeychainPath(c.type, dir_.File("mine")), c.folder);
        EXPECT_EQ(Tools::InstallPKCS12(auth_, c.type, dir_.File("mine"), p12, "pw"), Tools::kResultOk);
        StoredCertificate found;
        // Only the expected folder is searched, so a hit shows that the import landed there. For
        // the login row the files of the default row would satisfy it too.
        EXPECT_TRUE(QV::FindStoredCertificate({c.folder}, "VPN User", "", true, found));
    }
    // Failures and imports are traced, the passphrases never (the right nor the wrong one).
    ASSERT_GE(trace.lines.size(), 9u);
    for (auto const& line : trace.lines) {
        EXPECT_EQ(line.find("nope"), std::string::npos) << line;
        // The leading space keeps the two letters from matching inside a longer word.
        EXPECT_EQ(line.find(" pw"), std::string::npos) << line;
    }
}

TEST_F(CertificateStoreTest, LookUpsByNameAndEmail) {
    Identity const alice = MakeIdentity("Alice", "alice@example.org");
    // Mixed case in the certificate and lower case in the queries; with the upper-case query for
    // Alice, this covers ignoring case on both sides.
    Identity const bob = MakeIdentity("Bob", "Bob@Example.org");
    Identity const carol = MakeIdentity("Carol", "");
    ASSERT_TRUE(dir_.Write("alice.p12", Pkcs12(alice, "a")));
    ASSERT_TRUE(dir_.Write("bob.p12", Pkcs12(bob, "b")));
    ASSERT_TRUE(dir_.Write("carol.p12", Pkcs12(carol, "c")));
    ASSERT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTDefaultKeychain, "", dir_.File("alice.p12"), "a"), Tools::kResultOk);
    // Alice goes to the user's folder, Bob and Carol to the system folder. The queries name no
    // folder, so the look-ups have to cover both.
    ASSERT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTSystemKeychain, "", dir_.File("bob.p12"), "b"), Tools::kResultOk);
    ASSERT_EQ(Tools::InstallPKCS12(auth_, Tools::kQSHTSystemKeychain, "", dir_.File("carol.p12"), "c"), Tools::kResultOk);

    // Bob's certificate stays, his key is gone: a certificate, not an identity.
    StoredCertificate bobStored;
    // Goes to the store directly to learn the path of the key file, which is then deleted behind
    // the toolkit's back.
    ASSERT_TRUE(QV::FindStoredCertificate({dir_.File("system")}, "Bob", "", false, bobStored));
    ASSERT_EQ(::unlink(bobStored.keyPath.c_str()), 0);

    struct Case {
        char const* what;
        char const* name;
        char const* email;
        bool certificate;
        bool identity;
    };
    // Name and e-mail have to fit the same certificate: "Alice" with Bob's address finds nothing
    // although each exists. An address that is asked for can't match a certificate without one,
    // and an empty query finds nothing instead of the first entry.
    Case const cases[] = {
        {"name and e-mail", "Alice", "alice@example.org", true, true},
        {"e-mail without case", "Alice", "ALICE@example.ORG", true, true},
        {"name alone", "Alice", "", true, true},
        {"e-mail alone", "", "alice@example.org", true, true},
        {"name of another", "Alice", "bob@example.org", false, false},
        {"no key beside it", "Bob", "bob@example.org", true, false},
        {"no e-mail in the certificate", "Carol", "carol@example.org", false, false},
        {"no e-mail asked", "Carol", "", true, true},
        {"nothing asked", "", "", false, false},
        {"unknown", "Mallory", "", false, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.what);
        QshtDictionary query;
        // An empty text in the table means the key is left out of the query, not that it is
        // present with an empty value.
        if (*c.name) query[Tools::kQueryCommandNameKey] = std::string(c.name);
        if (*c.email) query[Tools::kQueryEmailKey] = std::string(c.email);
        // Starts with a foreign entry to show that the look-up clears the dictionary, in the
        // failing rows as well.
        QshtDictionary result{{"stale", std::string("x")}};
        EXPECT_EQ(Tools::GetInstalledCertificate(query, result), c.certificate ? Tools::kResultOk : Tools::kResultFailed);
        EXPECT_EQ(result.count("stale"), 0u);
        EXPECT_EQ(Tools::HasCertificateInstalled(query), c.certificate);
        if (c.certificate) {
            EXPECT_EQ(std::get<int64_t>(result.at(Tools::kReturnTypeKey)), Tools::kReturnTypeCertificate);
            // The row that asks by e-mail alone has no name to compare with, and its address is
            // Alice's.
            EXPECT_EQ(std::get<std::string>(result.at(Tools::kVPNProfileCertificateCommonNameKey)), c.name[0] ? c.name : "Alice");
            std::string const item = std::get<std::string>(result.at(Tools::kReturnItemKey));
            EXPECT_EQ(item.substr(item.size() - 4), ".pem");
        }
        // Reuses the dictionary filled by the certificate look-up, so the type and item checked
        // below must have been replaced.
        EXPECT_EQ(Tools::GetInstalledIdentity(query, result), c.identity ? Tools::kResultOk : Tools::kResultFailed);
        EXPECT_EQ(Tools::HasIdentityInstalled(query), c.identity);
        if (c.identity) {
            EXPECT_EQ(std::get<int64_t>(result.at(Tools::kReturnTypeKey)), Tools::kReturnTypeIdentity);
            std::string const item = std::get<std::string>(result.at(Tools::kReturnItemKey));
            // An identity is reported by its key file, where the certificate look-up gave the .pem
            // file.
            EXPECT_EQ(item.substr(item.size() - 4), ".key");
            EXPECT_EQ(std::get<std::string>(result.at(Tools::kVPNProfileCertificateHashKey)).size(), 64u);
        }
    }
}

TEST(SystemHelperToolsProfileInfo, ValidatesProfileDictionaries) {
    QshtDictionary const good{{Tools::kVPNProfileIDKey, std::string("Office")},
                              {Tools::kVPNProfileTypeKey, int64_t{2}},
                              {Tools::kVPNProfileRemoteAddressKey, std::string("vpn.example.org")}};
    EXPECT_TRUE(Tools::IsValidProfileInfo(good));
    struct Case {
        char const* key;
        QV::QshtValue value;
    };
    // Each row spoils one entry, either by its value (empty text, type 3) or by its kind: a number
    // as the ID, or the text "1" as the type.
    Case const breaks[] = {
        {Tools::kVPNProfileIDKey, std::string()},
        {Tools::kVPNProfileIDKey, int64_t{1}},
        {Tools::kVPNProfileTypeKey, int64_t{3}},
        {Tools::kVPNProfileTypeKey, std::string("1")},
        {Tools::kVPNProfileRemoteAddressKey, std::string()},
    };
    for (auto const& c : breaks) {
        SCOPED_TRACE(c.key);
        // A fresh copy for each row keeps the faults apart, so a rejection can only come from the
        // entry just replaced.
        QshtDictionary bad = good;
        bad[c.key] = c.value;
        EXPECT_FALSE(Tools::IsValidProfileInfo(bad));
    }
    EXPECT_FALSE(Tools::IsValidProfileInfo({}));

    QshtDictionary cert;
    // Adds the five keys one at a time and checks before each addition, so dictionaries with none
    // to four of them are refused and only the full set passes. The order is fixed, so not every
    // combination is tried.
    for (char const* key : {Tools::kVPNProfileCertificatePKCS12FileKey, Tools::kVPNProfileCertificateCommonNameKey,
                            Tools::kVPNProfileCertificateEmailKey, Tools::kVPNProfileIdentityCommanNameKey,
                            Tools::kVPNProfileIdentityEmailKey}) {
        EXPECT_FALSE(Tools::IsValidProfileCertificateInfo(cert));
        cert[key] = std::string("x");
    }
    EXPECT_TRUE(Tools::IsValidProfileCertificateInfo(cert));
}

}  // namespace
