#pragma once
// Declares to the system which SSIDs this client handles itself, so that the system's own
// captive-portal handling stays away from them. The service is reached through a library loaded
// at run time, with the plain C interface below; when the library or a symbol is missing, every
// operation is a harmless no-op that reports failure. Linux has no such service, so production
// normally takes that path; the library path is a setting so that a provider can be plugged in.
//
// Library interface (C linkage; each returns non-zero on success):
//   unsigned char __CNSetSupportedSSIDs(const char* const* ssids, size_t count);
//   unsigned char __CNMarkPortalOnline(const char* interfaceName);
//   unsigned char __CNMarkPortalOffline(const char* interfaceName);
//   char** __CNCopySupportedInterfaces(void);  // NULL-terminated, malloc'd strings and array,
//                                              // owned by the caller; NULL when none
//
// Threads: safe from any thread; `mu_` guards the handle and the symbol caches, and is held
// across each library call (the library is never unloaded under a running call).

#include <mutex>
#include <string>
#include <vector>

namespace QV {

// Exported from the shared engine: the desktop application declares the directory's SSIDs with it.
class __attribute__((visibility("default"))) CaptiveNetworkManager {
public:
    // Loads the library at `libraryPath` (a failed load leaves it unloaded).
    explicit CaptiveNetworkManager(std::string libraryPath);
    // Unloads the library.
    ~CaptiveNetworkManager();
    CaptiveNetworkManager(CaptiveNetworkManager const&) = delete;
    CaptiveNetworkManager& operator=(CaptiveNetworkManager const&) = delete;

    // The process-wide instance, created on first use (thread-safe) with LibraryPathSetting().
    static CaptiveNetworkManager& Shared();
    // The environment variable TAMSEL_CAPTIVE_NETWORK_LIBRARY, else kDefaultLibraryPath.
    static std::string LibraryPathSetting();
    static constexpr char const* kDefaultLibraryPath = "/usr/lib/tamsel/libcaptivenetwork.so";

    // Passes the SSIDs on unchanged (an empty list too); false when the service is missing.
    bool SetSupportedSSIDs(std::vector<std::string> const& ssids);
    bool MarkPortalOnline(std::string const& interfaceName);
    bool MarkPortalOffline(std::string const& interfaceName);
    // At most the first kMaxInterfaces names (every entry is freed); empty when the service is
    // missing or gives none.
    static constexpr size_t kMaxInterfaces = 4096;
    std::vector<std::string> SupportedInterfaces();

    // Opens the library when it is not loaded; true when loaded afterwards.
    bool Load();
    // Closes the library and forgets every cached symbol.
    void Unload();
    bool IsLoaded();

private:
    void* SymbolLocked(char const* name);

    std::mutex mu_;
    std::string path_;
    void* handle_ = nullptr;  // guarded by mu_
    // Symbol caches, guarded by mu_; cleared by Unload. A symbol not found is looked up again.
    void* setSupportedSsids_ = nullptr;
    void* markOnline_ = nullptr;
    void* markOffline_ = nullptr;
    void* copyInterfaces_ = nullptr;
};

}  // namespace QV
