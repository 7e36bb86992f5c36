/*
 * Reaches a C library, opened with dlopen, through symbols looked up by name on first use. Each
 * library operation takes mu_, fills its own cached pointer if that is still null, casts it to the
 * matching function type and calls it under the same lock. A missing handle and a missing symbol
 * both end as a null pointer there, so one test covers both.
 */
#include "platform/captive_network_manager.h"

#include <dlfcn.h>

#include <cstdlib>

namespace QV {

namespace {
using SetSsidsFn = unsigned char (*)(char const* const*, size_t);
using MarkFn = unsigned char (*)(char const*);
using CopyInterfacesFn = char** (*)();
}  // namespace

CaptiveNetworkManager::CaptiveNetworkManager(std::string libraryPath) : path_(std::move(libraryPath)) { Load(); }

CaptiveNetworkManager::~CaptiveNetworkManager() { Unload(); }

CaptiveNetworkManager& CaptiveNetworkManager::Shared() {
    static CaptiveNetworkManager* instance = new CaptiveNetworkManager(LibraryPathSetting());  // lives for the process
    return *instance;
}

std::string CaptiveNetworkManager::LibraryPathSetting() {
    char const* env = std::getenv("TAMSEL_CAPTIVE_NETWORK_LIBRARY");
    // A variable that is set but empty counts as unset, so the default path is used.
    return env != nullptr && env[0] != '\0' ? std::string(env) : std::string(kDefaultLibraryPath);
}

bool CaptiveNetworkManager::Load() {
    std::lock_guard<std::mutex> lock(mu_);
    // A repeated call skips dlopen while a handle is held, so the single dlclose in Unload
    // balances it.
    if (handle_ == nullptr && !path_.empty()) handle_ = ::dlopen(path_.c_str(), RTLD_LAZY | RTLD_LOCAL);
    return handle_ != nullptr;
}

void CaptiveNetworkManager::Unload() {
    std::lock_guard<std::mutex> lock(mu_);
    if (handle_ != nullptr) {
        ::dlclose(handle_);
        handle_ = nullptr;
    }
    // These point into the closed library's code, so they must go with the handle; the next
    // operation after a Load looks them up again.
    setSupportedSsids_ = markOnline_ = markOffline_ = copyInterfaces_ = nullptr;
}

bool CaptiveNetworkManager::IsLoaded() {
    std::lock_guard<std::mutex> lock(mu_);
    return handle_ != nullptr;
}

void* CaptiveNetworkManager::SymbolLocked(char const* name) {
    // The caller must hold mu_. The null test matters because on Linux a null handle means
    // RTLD_DEFAULT, and dlsym would then search the whole process.
    return handle_ != nullptr ? ::dlsym(handle_, name) : nullptr;
}

bool CaptiveNetworkManager::SetSupportedSSIDs(std::vector<std::string> const& ssids) {
    std::lock_guard<std::mutex> lock(mu_);
    if (setSupportedSsids_ == nullptr) setSupportedSsids_ = SymbolLocked("__CNSetSupportedSSIDs");
    if (setSupportedSsids_ == nullptr) return false;
    // The pointers borrow from ssids and last only for this call. Two SSIDs give three array
    // entries, the last one null, while the count passed is 2.
    std::vector<char const*> texts;
    texts.reserve(ssids.size() + 1);
    for (std::string const& s : ssids) texts.push_back(s.c_str());
    texts.push_back(nullptr);
    return reinterpret_cast<SetSsidsFn>(setSupportedSsids_)(texts.data(), ssids.size()) != 0;
}

bool CaptiveNetworkManager::MarkPortalOnline(std::string const& interfaceName) {
    std::lock_guard<std::mutex> lock(mu_);
    if (markOnline_ == nullptr) markOnline_ = SymbolLocked("__CNMarkPortalOnline");
    if (markOnline_ == nullptr) return false;
    return reinterpret_cast<MarkFn>(markOnline_)(interfaceName.c_str()) != 0;
}

bool CaptiveNetworkManager::MarkPortalOffline(std::string const& interfaceName) {
    std::lock_guard<std::mutex> lock(mu_);
    if (markOffline_ == nullptr) markOffline_ = SymbolLocked("__CNMarkPortalOffline");
    if (markOffline_ == nullptr) return false;
    return reinterpret_cast<MarkFn>(markOffline_)(interfaceName.c_str()) != 0;
}

std::vector<std::string> CaptiveNetworkManager::SupportedInterfaces() {
    std::vector<std::string> result;
    std::lock_guard<std::mutex> lock(mu_);
    if (copyInterfaces_ == nullptr) copyInterfaces_ = SymbolLocked("__CNCopySupportedInterfaces");
    if (copyInterfaces_ == nullptr) return result;
    char** list = reinterpret_cast<CopyInterfacesFn>(copyInterfaces_)();
    if (list == nullptr) return result;
    // The list is the caller's to free, every entry of it: only what is kept is bounded.
    for (size_t i = 0; list[i] != nullptr; ++i) {
        if (i < kMaxInterfaces) result.emplace_back(list[i]);
        std::free(list[i]);
    }
    std::free(list);
    return result;
}

}  // namespace QV
