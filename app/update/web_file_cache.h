#pragma once
// Local copies of a few operator web pages (customer-care contact, price lists) that the
// application shows without a connection. The cache folder is seeded from the bundle's pages
// (never over a cached copy) and each page is refreshed from the operator's server at most once
// a week, asking with If-Modified-Since for a changed page only.
//
// Threads: Seed and UpdateCache run on the caller's thread; StartUpdateCache runs UpdateCache on
// a background thread of the cache. Only one refresh runs at a time: a refresh asked for while
// one runs does nothing. Cancel() ends a running refresh at once, from any thread; the destructor
// cancels and waits for it.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "update_services.h"

#ifndef TAMSEL_CLIENT_SERVICE_URL
#define TAMSEL_CLIENT_SERVICE_URL "https://clientservice.tamsel.example"
#endif

namespace SkyletApp {

class WebClient;

struct WebCachePage {
    std::string file;        // name in the cache folder
    std::string settingKey;  // the server setting that may name another address
    std::string defaultUrl;  // the built-in address
    bool reported = false;   // a refresh is reported to the usage reporter
};

// The three refreshed pages, with built-in addresses on `serviceBase` (no trailing "/").
std::vector<WebCachePage> DefaultWebCachePages(const std::string& serviceBase = TAMSEL_CLIENT_SERVICE_URL);

// A page younger than this is not asked for again.
inline constexpr int64_t kWebCacheRefreshSeconds = 604800;

class WebFileCache {
public:
    struct Config {
        std::string cacheDir;               // "<data folder>/web_cache"
        std::vector<std::string> seedDirs;  // the bundle's "web_cache", then the localised one
        std::vector<WebCachePage> pages = DefaultWebCachePages();
        int timeoutMs = 60000;
        std::string caFile;                 // tests only
    };

    WebFileCache(Config config, UpdateBridge& bridge, UpdateSettings& settings, TimeSource& time);
    ~WebFileCache();
    WebFileCache(const WebFileCache&) = delete;
    WebFileCache& operator=(const WebFileCache&) = delete;

    // Makes the cache folder (0700) and copies in every seed file not cached yet; folders in a
    // seed folder are skipped.
    void Seed();

    // Refreshes every page in order; false (and nothing done) when a refresh is running.
    bool UpdateCache();
    // Starts UpdateCache on the cache's background thread unless one still runs.
    void StartUpdateCache();
    // Ends a running refresh and refuses every later one, without waiting (any thread).
    void Cancel();
    // Waits for a background refresh to end.
    void Wait();

    // "<file>_Date": the settings key of a page's last refresh.
    static std::string DateKey(const std::string& file) { return file + "_Date"; }

private:
    void UpdateFile(const WebCachePage& page);

    const Config config_;
    UpdateBridge& bridge_;
    UpdateSettings& settings_;
    TimeSource& time_;

    std::mutex refreshMu_;           // held for the whole of one refresh
    std::atomic<bool> closing_{false};
    std::mutex clientMu_;
    WebClient* client_ = nullptr;    // the running fetch; guarded by clientMu_
    std::mutex threadMu_;
    std::thread worker_;             // guarded by threadMu_
};

}  // namespace SkyletApp
