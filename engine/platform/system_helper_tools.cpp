/*
 * Carries out system requests: it finds, changes and removes VPN profiles, imports and looks up
 * certificates, asks polkit for a right, runs tools and keeps values per application. Arguments
 * and answers travel in dictionaries of typed values, and the profile and certificate operations
 * answer with result codes. Each profile operation opens its own connection, lists the profiles,
 * picks by uuid or identifier and then acts through the profile's path. The process-wide settings
 * are shared under a mutex and copied out before use, so slow work runs without that lock.
 */
#include "platform/system_helper_tools.h"

#include <algorithm>
#include <cstdlib>
#include <limits>
#include <mutex>
#include <set>

#include "foundation/qvresult.h"
#include "foundation/tracer.h"
#include "platform/certificate_store.h"
#include "platform/nm_vpn_profiles.h"
#include "platform/polkit_authority.h"
#include "platform/shared_preferences.h"
#include "platform/tool_runner.h"

namespace QV {

// Lives from CreateAuthorization until the caller hands it to FreeAuthorization. The mutex lets
// several threads record rights in the same object.
struct QshtAuthorization {
    std::mutex mu;
    std::set<std::string> rights;  // granted by polkit, under mu
};

namespace {

constexpr char kSystemHelperToolsModule[] = "QSHT";
constexpr size_t kToolOutputLimit = 1 << 20;

std::mutex gSettingsMutex;
QVSystemHelperTools::Settings gSettings;  // under gSettingsMutex

// A missing key and a value of another type both give an empty string, so callers need only one
// test for "not given".
std::string Text(QshtDictionary const& dict, char const* key) {
    auto it = dict.find(key);
    if (it == dict.end()) return {};
    auto const* text = std::get_if<std::string>(&it->second);
    return text ? *text : std::string();
}

// Writes to out only on success. A number stored as text is not converted and counts as absent.
bool Number(QshtDictionary const& dict, char const* key, int64_t& out) {
    auto it = dict.find(key);
    if (it == dict.end()) return false;
    auto const* n = std::get_if<int64_t>(&it->second);
    if (!n) return false;
    out = *n;
    return true;
}

// Missing arguments are the caller's mistake: traced and answered, never fatal.
bool Missing(char const* operation, char const* argument) {
    QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "%s: missing argument %s", operation, argument);
    // Returning true lets callers chain it as "condition && Missing(...)": the trace is written
    // only when the condition holds, and the early return follows.
    return true;
}

// The configured folder wins, then XDG_DATA_HOME, then HOME. A relative path in either variable is
// passed over, as it would depend on the current directory. With HOME=/home/u and nothing else
// set, the result lies under /home/u/.local/share. An empty result means no folder could be
// determined.
std::string UserCertificateFolder(QVSystemHelperTools::Settings const& s) {
    if (!s.userCertificateFolder.empty()) return s.userCertificateFolder;
    char const* data = std::getenv("XDG_DATA_HOME");
    if (data && data[0] == '/') return std::string(data) + "/tamsel/certificates";
    char const* home = std::getenv("HOME");
    if (home && home[0] == '/') return std::string(home) + "/.local/share/tamsel/certificates";
    return {};
}

// Built anew for each use, so a change made through SetSettings applies from the next call on.
SharedPreferences Preferences() {
    auto const s = QVSystemHelperTools::GetSettings();
    return SharedPreferences(s.sharedPreferencesFolder, s.sharedPreferencesGroup);
}

// The profile named by a non-empty service id (uuid), else the first named by a non-empty
// identifier.
NmVpnProfile const* FindProfile(std::vector<NmVpnProfile> const& profiles, std::string const& serviceId,
                                std::string const& identifier) {
    // The result points into the caller's vector, which must outlive it and stay unchanged. A
    // service id that matches nothing does not end the search; the identifier is still tried.
    if (!serviceId.empty()) {
        for (auto const& p : profiles) {
            if (p.uuid == serviceId) return &p;
        }
    }
    if (!identifier.empty()) {
        for (auto const& p : profiles) {
            if (p.id == identifier) return &p;
        }
    }
    return nullptr;
}

// Listing is tried only after opening has worked, and one error text serves both steps. The
// connection stays with the caller, who can go on to edit or delete through it.
bool OpenAndList(NmVpnProfiles& nm, std::vector<NmVpnProfile>& profiles, char const* operation) {
    std::string error;
    if (nm.Open(&error) && nm.List(profiles, &error)) return true;
    QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "%s: cannot read the VPN profiles: %s", operation, error.c_str());
    return false;
}

// Clears the result first, so a failed search never leaves values from an earlier one. The
// identity flag is passed to the search and also decides whether the returned item is the path of
// the key or of the certificate.
int LookUp(QshtDictionary const& query, QshtDictionary& result, bool identity) {
    result.clear();
    auto const s = QVSystemHelperTools::GetSettings();
    StoredCertificate found;
    if (!FindStoredCertificate({UserCertificateFolder(s), s.systemCertificateFolder},
                               Text(query, QVSystemHelperTools::kQueryCommandNameKey),
                               Text(query, QVSystemHelperTools::kQueryEmailKey), identity, found)) {
        return QVSystemHelperTools::kResultFailed;
    }
    result[QVSystemHelperTools::kReturnItemKey] = identity ? found.keyPath : found.certificatePath;
    result[QVSystemHelperTools::kReturnTypeKey] =
        identity ? QVSystemHelperTools::kReturnTypeIdentity : QVSystemHelperTools::kReturnTypeCertificate;
    result[QVSystemHelperTools::kVPNProfileCertificateCommonNameKey] = found.commonName;
    result[QVSystemHelperTools::kVPNProfileCertificateEmailKey] = found.email;
    result[QVSystemHelperTools::kVPNProfileCertificateHashKey] = found.hash;
    return QVSystemHelperTools::kResultOk;
}

}  // namespace

void QVSystemHelperTools::SetSettings(Settings const& settings) {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    gSettings = settings;
}

// Returns a copy, so the caller sees one consistent set of values even if another thread replaces
// the settings meanwhile.
QVSystemHelperTools::Settings QVSystemHelperTools::GetSettings() {
    std::lock_guard<std::mutex> lock(gSettingsMutex);
    return gSettings;
}

// The new object holds no rights yet, and the caller owns it.
AuthorizationRef QVSystemHelperTools::CreateAuthorization() { return new QshtAuthorization(); }

void QVSystemHelperTools::FreeAuthorization(AuthorizationRef auth) { delete auth; }

// Asks polkit on each call, even if the right was recorded before. An answer other than
// Authorized, including a failed check, comes back as denied; only missing arguments give the
// plain failure code.
int QVSystemHelperTools::GetVPNProfileSetupRight(AuthorizationRef auth, std::string const& bundleId) {
    if (!auth && Missing("GetVPNProfileSetupRight", "auth")) return kResultFailed;
    if (bundleId.empty() && Missing("GetVPNProfileSetupRight", "bundleId")) return kResultFailed;
    // The action's message names the application as "$(application)".
    std::string name = GetSettings().applicationName;
    if (name.empty()) name = "Tamsel";
    std::string error;
    PolkitAnswer const answer =
        CheckPolkitAuthorization(kVPNSetupRight, {{"application", name}, {"bundle", bundleId}}, true, &error);
    if (answer != PolkitAnswer::Authorized) {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "Failed to copy the right for VPN profile setup : %d %s",
                       static_cast<int>(answer), error.c_str());
        return kResultDenied;
    }
    // Locked only after polkit has answered, so a slow answer does not block other users of the
    // same object.
    std::lock_guard<std::mutex> lock(auth->mu);
    auth->rights.insert(kVPNSetupRight);
    return kResultOk;
}

// Succeeds only if the tool started and exited with 0. The output is handed over before that is
// judged, so the caller can read what a failing tool printed; a nonzero exit is not traced here.
bool QVSystemHelperTools::ExecuteTool(std::string const& tool, std::vector<std::string> const& args, std::string* output) {
    ToolRun const run = RunTool(tool, args, kToolOutputLimit);
    if (output) *output = run.output;
    if (!run.started) QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "ExecuteTool: cannot start %s", tool.c_str());
    return run.started && run.exitStatus == 0;
}

// The path argument counts only for the path kind and is ignored for the others. The default and
// login kinds share the user's folder. The last return catches a value outside the enumeration.
std::string QVSystemHelperTools::CopyKeychainPath(QSHTKeychainType type, std::string const& path) {
    switch (type) {
        case kQSHTDefaultKeychain:
        case kQSHTLoginKeychain:
            return UserCertificateFolder(GetSettings());
        case kQSHTSystemKeychain:
            return GetSettings().systemCertificateFolder;
        case kQSHTPathKeychain:
            return path;
    }
    return {};
}

int QVSystemHelperTools::InstallPKCS12(AuthorizationRef auth, QSHTKeychainType type, std::string const& keychainPath,
                                       std::string const& p12file, std::string const& passphrase) {
    if (!auth && Missing("InstallPKCS12", "auth")) return kResultFailed;
    if (p12file.empty() && Missing("InstallPKCS12", "p12file")) return kResultFailed;
    if (passphrase.empty() && Missing("InstallPKCS12", "passphrase")) return kResultFailed;
    std::string const folder = CopyKeychainPath(type, keychainPath);
    // For the path kind this means the caller gave no path; for the other kinds it means that no
    // folder is configured or could be derived.
    if (folder.empty() && Missing("InstallPKCS12", "keychainPath")) return kResultFailed;
    StoredCertificate stored;
    Pkcs12Import const rc = ImportPkcs12(folder, p12file, passphrase, &stored);
    if (rc != Pkcs12Import::Ok) {
        // The traces carry the result number or the certificate's path, not the passphrase; keep
        // it so when adding to them.
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "InstallPKCS12: import failed (%d)", static_cast<int>(rc));
        return kResultFailed;
    }
    QV_TRACE_INFO(kSystemHelperToolsModule, "InstallPKCS12: imported %s", stored.certificatePath.c_str());
    return kResultOk;
}

int QVSystemHelperTools::InstallVPNProfile(AuthorizationRef, std::string const&, QshtDictionary const&) {
    return kResultFailed;
}

// Removes each profile that matches the identifier or the service id, so several may go in one
// call, unlike FindProfile, which settles on one. If nothing matches, the call still succeeds and
// the saved service id stays.
int QVSystemHelperTools::UninstallVPNProfile(AuthorizationRef auth, std::string const& app, QshtDictionary const& profile) {
    if (!auth && Missing("UninstallVPNProfile", "auth")) return kResultFailed;
    if (app.empty() && Missing("UninstallVPNProfile", "app")) return kResultFailed;
    std::string const serviceId = Text(profile, kVPNProfileServiceIDKey);
    std::string const identifier = Text(profile, kVPNProfileIDKey);
    if (serviceId.empty() && identifier.empty() && Missing("UninstallVPNProfile", "profile")) return kResultFailed;

    NmVpnProfiles nm;
    std::vector<NmVpnProfile> profiles;
    if (!OpenAndList(nm, profiles, "UninstallVPNProfile")) return kResultFailed;
    bool removed = false;
    bool failed = false;
    for (auto const& p : profiles) {
        bool const matches = (!identifier.empty() && p.id == identifier) || (!serviceId.empty() && p.uuid == serviceId);
        if (!matches) continue;
        std::string error;
        if (nm.Delete(p.path, &error)) {
            removed = true;
        } else {
            // The loop goes on after a failure, so the other matches are still removed.
            failed = true;
            QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "Failed to remove VPN service profile: %s", error.c_str());
        }
    }
    // A partial failure returns before the saved service id is cleared, so the application keeps
    // its reference and the call can be repeated.
    if (failed) return kResultFailed;
    if (removed && !SetVPNProfileServiceID(app, "")) return kResultFailed;
    return kResultOk;
}

// Makes the chosen profile the preferred one by lifting its priority just above the highest of the
// others. With others at 3 and 7 and the target at 7, it is saved as 8.
int QVSystemHelperTools::RepairVPNProfile(AuthorizationRef auth, std::string const& app, QshtDictionary const& profile,
                                          QshtDictionary* out) {
    if (!auth && Missing("RepairVPNProfile", "auth")) return kResultFailed;
    if (app.empty() && Missing("RepairVPNProfile", "app")) return kResultFailed;
    std::string const serviceId = Text(profile, kVPNProfileServiceIDKey);
    std::string const identifier = Text(profile, kVPNProfileIDKey);
    if (serviceId.empty() && identifier.empty()) return kResultNoServiceKey;

    NmVpnProfiles nm;
    std::vector<NmVpnProfile> profiles;
    if (!OpenAndList(nm, profiles, "RepairVPNProfile")) return kResultFailed;
    NmVpnProfile const* target = FindProfile(profiles, serviceId, identifier);
    if (!target) return kResultNoSuchService;

    // The preferred profile is the one NetworkManager ranks first: the highest priority.
    int32_t highestOther = std::numeric_limits<int32_t>::min();
    for (auto const& p : profiles) {
        // The target is left out by its path; counted in, it could never exceed the highest value.
        if (p.path != target->path) highestOther = std::max(highestOther, p.priority);
    }
    // Already strictly first, so nothing is written: the profile, the saved service id and out
    // stay as they are. A tie does not pass.
    if (target->priority > highestOther) return kResultOk;

    int32_t priority = kNmMaxAutoconnectPriority;
    // Adding one is allowed only below the maximum. At the maximum the target can do no better
    // than a tie, which is traced and then saved all the same.
    if (highestOther < kNmMaxAutoconnectPriority) {
        priority = highestOther + 1;
    } else {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "Failed to change the service order of VPN service profile");
    }
    std::string error;
    if (!nm.SetPriority(target->path, priority, &error)) {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "Failed to save VPN service profile: %s", error.c_str());
        return kResultFailed;
    }
    SetVPNProfileServiceID(app, target->uuid);
    // Adds this one entry and leaves whatever else the caller has in the dictionary.
    if (out) (*out)[kVPNProfileServiceIDKey] = target->uuid;
    return kResultOk;
}

// Fails both when no profile matches and when the match has a service type without a number. The
// result is not cleared, so entries the caller already had remain.
int QVSystemHelperTools::GetInstalledVPNProfile(QshtDictionary const& query, QshtDictionary& result) {
    NmVpnProfiles nm;
    std::vector<NmVpnProfile> profiles;
    if (!OpenAndList(nm, profiles, "GetInstalledVPNProfile")) return kResultFailed;
    NmVpnProfile const* found = FindProfile(profiles, Text(query, kVPNProfileServiceIDKey), Text(query, kVPNProfileIDKey));
    return found && CopyVPNProfile(*found, result) ? kResultOk : kResultFailed;
}

bool QVSystemHelperTools::HasVPNProfileInstalled(QshtDictionary const& query) {
    QshtDictionary result;
    return GetInstalledVPNProfile(query, result) == kResultOk;
}

// The type is checked before the first write, so a refused profile leaves the dictionary
// untouched.
bool QVSystemHelperTools::CopyVPNProfile(NmVpnProfile const& profile, QshtDictionary& out) {
    int const type = NmVpnServiceTypeNumber(profile.serviceType);
    if (type == 0) return false;
    out[kVPNProfileTypeKey] = static_cast<int64_t>(type);
    out[kVPNProfileServiceIDKey] = profile.uuid;
    out[kVPNProfileIDKey] = profile.id;
    return true;
}

// Searches by uuid alone, since the empty identifier matches nothing. An empty id is answered
// before a connection is opened.
std::string QVSystemHelperTools::CopySerivcePathLink(std::string const& serviceId) {
    NmVpnProfiles nm;
    std::vector<NmVpnProfile> profiles;
    if (serviceId.empty() || !OpenAndList(nm, profiles, "CopySerivcePathLink")) return {};
    NmVpnProfile const* found = FindProfile(profiles, serviceId, "");
    return found ? found->path : std::string();
}

int QVSystemHelperTools::GetServiceSettings(std::string const& serviceId, QshtDictionary& settings) {
    // Cleared before the checks, so an early failure also leaves no old settings behind.
    settings.clear();
    NmVpnProfiles nm;
    std::vector<NmVpnProfile> profiles;
    if (serviceId.empty() || !OpenAndList(nm, profiles, "GetServiceSettings")) return kResultFailed;
    NmVpnProfile const* found = FindProfile(profiles, serviceId, "");
    std::string error;
    if (!found || !nm.GetFlatSettings(found->path, settings, &error)) return kResultFailed;
    return kResultOk;
}

// The arguments are checked before the profiles are opened. An unknown service id fails without a
// trace, whereas a failed save is traced with its reason.
int QVSystemHelperTools::SetServiceSettings(AuthorizationRef auth, std::string const& serviceId,
                                            QshtDictionary const& settings) {
    if (!auth && Missing("SetServiceSettings", "auth")) return kResultFailed;
    if (serviceId.empty() && Missing("SetServiceSettings", "serviceId")) return kResultFailed;
    NmVpnProfiles nm;
    std::vector<NmVpnProfile> profiles;
    if (!OpenAndList(nm, profiles, "SetServiceSettings")) return kResultFailed;
    NmVpnProfile const* found = FindProfile(profiles, serviceId, "");
    if (!found) return kResultFailed;
    std::string error;
    if (!nm.UpdateFlatSettings(found->path, settings, &error)) {
        QV_TRACE_ERROR(static_cast<int>(QV_E_FAIL), kSystemHelperToolsModule, "Failed to save VPN service profile: %s", error.c_str());
        return kResultFailed;
    }
    return kResultOk;
}

// The type must be held as an integer, because Number rejects text, and it must be one of the two
// kinds named here. The identifier and remote address need only be non-empty; their form is not
// checked.
bool QVSystemHelperTools::IsValidProfileInfo(QshtDictionary const& profile) {
    int64_t type = 0;
    return !profile.empty() && !Text(profile, kVPNProfileIDKey).empty() && Number(profile, kVPNProfileTypeKey, type) &&
           (type == kServiceTypePPTP || type == kServiceTypeL2TP) && !Text(profile, kVPNProfileRemoteAddressKey).empty();
}

// All five entries must be non-empty text, so a profile that describes only the certificate or
// only the identity does not pass.
bool QVSystemHelperTools::IsValidProfileCertificateInfo(QshtDictionary const& profile) {
    for (char const* key : {kVPNProfileCertificatePKCS12FileKey, kVPNProfileCertificateCommonNameKey,
                            kVPNProfileCertificateEmailKey, kVPNProfileIdentityCommanNameKey, kVPNProfileIdentityEmailKey}) {
        if (Text(profile, key).empty()) return false;
    }
    return true;
}

// Unlike the identity lookup, this passes an empty query on to the search.
int QVSystemHelperTools::GetInstalledCertificate(QshtDictionary const& query, QshtDictionary& result) {
    return LookUp(query, result, false);
}

int QVSystemHelperTools::GetInstalledIdentity(QshtDictionary const& query, QshtDictionary& result) {
    if (query.empty() && Missing("GetInstalledIdentity", "query")) {
        // This branch never reaches LookUp, which otherwise does the clearing.
        result.clear();
        return kResultFailed;
    }
    return LookUp(query, result, true);
}

bool QVSystemHelperTools::HasCertificateInstalled(QshtDictionary const& query) {
    QshtDictionary result;
    return GetInstalledCertificate(query, result) == kResultOk;
}

// An empty query gives false and is traced as a missing argument.
bool QVSystemHelperTools::HasIdentityInstalled(QshtDictionary const& query) {
    QshtDictionary result;
    return GetInstalledIdentity(query, result) == kResultOk;
}

// An empty service id removes the stored entry; UninstallVPNProfile uses this to forget a deleted
// profile.
bool QVSystemHelperTools::SetVPNProfileServiceID(std::string const& app, std::string const& serviceId) {
    return SetSharedPreferencesAppValue(app, kQSHTPreferencesServiceIDKey, serviceId);
}

std::string QVSystemHelperTools::CopyVPNProfileServiceID(std::string const& app) {
    return CopySharedPreferencesAppValue(app, kQSHTPreferencesServiceIDKey);
}

bool QVSystemHelperTools::SetSharedPreferencesAppValue(std::string const& app, std::string const& key,
                                                       std::string const& value) {
    return Preferences().Set(app, key, value);
}

// An empty answer covers a missing value, a refused application name and a file that cannot be
// read; the caller cannot tell them apart.
std::string QVSystemHelperTools::CopySharedPreferencesAppValue(std::string const& app, std::string const& key) {
    return Preferences().Get(app, key);
}

// Gives the setting as it stands, without checking that the folder exists. While it is empty,
// storing a preference fails and reading one gives an empty string.
std::string QVSystemHelperTools::CopySharedPreferencesDirectory() { return GetSettings().sharedPreferencesFolder; }

}  // namespace QV
