#pragma once
// `QVSystemHelperTools`: the toolkit for setting up a VPN service on this machine. It asks
// polkit for the setup right, imports PKCS#12 files into certificate store folders, repairs,
// removes and describes NetworkManager VPN profiles, looks up installed certificates and
// identities, and keeps a small preferences file shared by all users.
//
// Nothing in the engine calls it yet; it is built into the engine library with hidden symbols
// and traces under the module tag "QSHT". Every operation returns one of the result words below
// (or a flag); none throws.
//
// Threads: every operation is safe from any thread. The settings sit under one mutex and each
// operation works on a copy taken when it starts; the D-Bus operations open their own system-bus
// connection for the call.

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "platform/nm_vpn_profiles.h"

namespace QV {

// The authorization a caller holds for the setup steps: made by CreateAuthorization, given to
// GetVPNProfileSetupRight (which records the right once polkit grants it) and to the steps that
// need one, freed by FreeAuthorization. Opaque to callers.
struct QshtAuthorization;
using AuthorizationRef = QshtAuthorization*;

// A profile, query or result dictionary: texts and integers under the keys named below.
using QshtValue = std::variant<std::string, int64_t>;
using QshtDictionary = std::map<std::string, QshtValue>;

class QVSystemHelperTools {
public:
    // Where a PKCS#12 file is imported and where look-ups search.
    enum QSHTKeychainType : int {
        kQSHTDefaultKeychain = 0,  // the user's certificate folder
        kQSHTLoginKeychain = 1,    // the user's certificate folder as well
        kQSHTSystemKeychain = 2,   // the system's certificate folder (a setting, root-owned)
        kQSHTPathKeychain = 3,     // a folder the caller names
    };

    // Result words.
    static constexpr int kResultOk = 0;
    static constexpr int kResultFailed = 1;          // an argument is missing or a step failed
    static constexpr int kResultNoServiceKey = 2;    // the profile has neither service id nor identifier
    static constexpr int kResultNoSuchService = 3;
    static constexpr int kResultDenied = 4;          // authorization denied or cancelled

    // Profile dictionary keys.
    static constexpr char kVPNProfileIDKey[] = "Identifier";
    static constexpr char kVPNProfileTypeKey[] = "ServiceType";
    static constexpr char kVPNProfileRemoteAddressKey[] = "RemoteAddress";
    static constexpr char kVPNProfileServiceIDKey[] = "ServiceID";
    static constexpr char kVPNProfileIdentityPersistantDataKey[] = "IdentityPersistantData";
    static constexpr char kVPNProfilePPPAuthNameKey[] = "PPPAuthName";
    static constexpr char kVPNProfilePPPPasswordKey[] = "PPPPassword";
    static constexpr char kVPNProfileCertificateKey[] = "Certificate";
    static constexpr char kVPNProfileCertificatePKCS12FileKey[] = "PKCS12File";
    static constexpr char kVPNProfileCertificateCommonNameKey[] = "CommonName";
    static constexpr char kVPNProfileCertificateEmailKey[] = "Email";
    static constexpr char kVPNProfileCertificateHashKey[] = "Hash";
    static constexpr char kVPNProfileIdentityCommanNameKey[] = "IdentityCommonName";
    static constexpr char kVPNProfileIdentityEmailKey[] = "IdentityEmail";
    static constexpr char kVPNProfileIdentityHashKey[] = "IdentityHash";

    // Query and result keys.
    static constexpr char kQueryCommandNameKey[] = "QueryCommandName";
    static constexpr char kQueryEmailKey[] = "QueryEmail";
    static constexpr char kQueryItemRefKey[] = "QueryItemRef";
    static constexpr char kReturnItemKey[] = "ReturnItem";
    static constexpr char kReturnTypeKey[] = "ReturnType";
    // "ReturnType" values: the certificate file, or the identity's private-key file.
    static constexpr int64_t kReturnTypeCertificate = 0;
    static constexpr int64_t kReturnTypeIdentity = 1;

    // The service type numbers of "ServiceType".
    static constexpr int64_t kServiceTypePPTP = 1;
    static constexpr int64_t kServiceTypeL2TP = 2;
    static constexpr int64_t kServiceTypeIPSec = 3;

    static constexpr char kQSHTPreferencesServiceIDKey[] = "com.tamsel.systemtools.vpn.serviceid";
    // The polkit action of the setup right (its policy file: share/polkit-1/actions/).
    static constexpr char kVPNSetupRight[] = "com.tamsel.rights.vpn.setup";

    struct Settings {
        // Name shown in the authorization prompt.
        std::string applicationName = "Tamsel";
        // The user's certificate folder; empty: $XDG_DATA_HOME (or ~/.local/share) + "/tamsel/certificates".
        std::string userCertificateFolder;
        // The system's certificate folder, owned by root.
        std::string systemCertificateFolder = "/var/lib/tamsel/certificates";
        // The folder of the shared preferences files, shared by all users.
        std::string sharedPreferencesFolder = "/var/lib/tamsel/preferences";
        // Group given to the shared preferences files (write access for its members); empty: none.
        std::string sharedPreferencesGroup;
    };
    static void SetSettings(Settings const& settings);
    static Settings GetSettings();

    static AuthorizationRef CreateAuthorization();
    static void FreeAuthorization(AuthorizationRef auth);

    // Asks polkit, interactively, for the setup right for `bundleId`: 0 granted, 1 for a missing
    // argument or an empty bundle id, 4 when denied, cancelled or polkit cannot be asked.
    static int GetVPNProfileSetupRight(AuthorizationRef auth, std::string const& bundleId);

    // Runs the program at the absolute path `tool` with `args` (no shell, no search path) and
    // reads its standard output (at most 1 MiB) into `output`. True when it ran and exited 0.
    static bool ExecuteTool(std::string const& tool, std::vector<std::string> const& args, std::string* output);

    // The certificate folder of a store type (`path` for type 3); empty for an unknown type or
    // an empty path.
    static std::string CopyKeychainPath(QSHTKeychainType type, std::string const& path);

    // Imports a PKCS#12 file into the store folder: the certificate (and chain) and the private
    // key as PEM files of mode 0600 named after the certificate's SHA-256 digest. The passphrase
    // stays in memory. 0 on success, 1 for a missing argument, a wrong passphrase, a damaged
    // file or a failed write.
    static int InstallPKCS12(AuthorizationRef auth, QSHTKeychainType type, std::string const& keychainPath,
                             std::string const& p12file, std::string const& passphrase);

    // Makes nothing: profiles are created by the network configuration tools. Always 1.
    static int InstallVPNProfile(AuthorizationRef auth, std::string const& app, QshtDictionary const& profile);
    // Deletes every VPN profile whose uuid is the profile's "ServiceID" or whose name is its
    // "Identifier": 0 when nothing matched or all were deleted (the stored service id of `app`
    // is then cleared), 1 for a missing argument or a failed deletion.
    static int UninstallVPNProfile(AuthorizationRef auth, std::string const& app, QshtDictionary const& profile);
    // Makes the profile named by "ServiceID" (else "Identifier") the preferred VPN profile: raises
    // its autoconnect priority above every other VPN profile's and saves it, then stores its
    // uuid for `app` and in `out` ("ServiceID"). 0 also when it already was preferred (nothing
    // changes); 1, 2 or 3 as the result words say.
    static int RepairVPNProfile(AuthorizationRef auth, std::string const& app, QshtDictionary const& profile,
                                QshtDictionary* out);
    // Adds the description of the VPN profile named by the query's "ServiceID", else its
    // "Identifier", to `result`: 0 when found, else 1.
    static int GetInstalledVPNProfile(QshtDictionary const& query, QshtDictionary& result);
    static bool HasVPNProfileInstalled(QshtDictionary const& query);
    // The description of one profile: "ServiceType", "ServiceID", "Identifier"; false (and `out`
    // untouched) for a VPN kind without a service type number.
    static bool CopyVPNProfile(NmVpnProfile const& profile, QshtDictionary& out);
    // The settings object (D-Bus path) of the VPN profile whose uuid is `serviceId`; empty when none.
    static std::string CopySerivcePathLink(std::string const& serviceId);
    // The settings of the VPN profile whose uuid is `serviceId`, as "<setting>.<name>" values
    // (NmFlatSettings): 0, or 1 when there is no such profile or it cannot be read.
    static int GetServiceSettings(std::string const& serviceId, QshtDictionary& settings);
    // Changes those values of the profile and saves it: 0, or 1 for a missing argument, an
    // unknown profile, a value that does not fit its setting (nothing is changed) or a failed save.
    static int SetServiceSettings(AuthorizationRef auth, std::string const& serviceId, QshtDictionary const& settings);

    static bool IsValidProfileInfo(QshtDictionary const& profile);
    static bool IsValidProfileCertificateInfo(QshtDictionary const& profile);

    // Search the user's and the system's certificate folders for a certificate whose subject
    // common name is the query's "QueryCommandName" and whose e-mail address is its "QueryEmail"
    // (each compared only when given; a query without either finds nothing). `result` is
    // emptied, then holds "ReturnItem" (the certificate file, or for an identity the private-key
    // file that belongs to it), "ReturnType", "CommonName", "Email" and "Hash" (SHA-256 of the
    // certificate, hex). 0 when found, else 1.
    static int GetInstalledCertificate(QshtDictionary const& query, QshtDictionary& result);
    static int GetInstalledIdentity(QshtDictionary const& query, QshtDictionary& result);
    static bool HasCertificateInstalled(QshtDictionary const& query);
    static bool HasIdentityInstalled(QshtDictionary const& query);

    // The service id stored for `app` in the shared preferences; an empty id removes it.
    static bool SetVPNProfileServiceID(std::string const& app, std::string const& serviceId);
    static std::string CopyVPNProfileServiceID(std::string const& app);

    // One value of `app`'s shared preferences file: set (an empty value removes the key) or
    // read (empty when missing). The file is rewritten atomically with mode 0664 and the
    // configured group; a symbolic link planted at its path is replaced, never followed.
    static bool SetSharedPreferencesAppValue(std::string const& app, std::string const& key, std::string const& value);
    static std::string CopySharedPreferencesAppValue(std::string const& app, std::string const& key);
    static std::string CopySharedPreferencesDirectory();
};

}  // namespace QV
