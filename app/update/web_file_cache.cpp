/*
 * Keeps a folder of web pages, first filled from bundled copies and then refreshed from the
 * server. A refresh walks the pages in order and gives each its own WebClient; a good answer moves
 * the page's date in the settings, which decides when it is next asked for. One mutex admits a
 * single refresh at a time, another guards the pointer through which Cancel reaches the running
 * fetch, and a third guards the worker thread. Cancelling is final, since closing_ is never set
 * back.
 */
#include "web_file_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "http_date.h"
#include "private_file.h"
#include "web_client.h"

namespace SkyletApp {

std::vector<WebCachePage> DefaultWebCachePages(const std::string& serviceBase) {
    return {
        {"contact.html", "/client/phone-contact/url/", serviceBase + "/shared/contact/", false},
        {"pricing.html", "/client/pricing/url/", serviceBase + "/shared/additional_charges/", true},
        {"inflightpricing.html", "/inflight/pricing/url/", serviceBase + "/shared/additional_charges/?type=inflight", true},
    };
}

WebFileCache::WebFileCache(Config config, UpdateBridge& bridge, UpdateSettings& settings, TimeSource& time)
    : config_(std::move(config)), bridge_(bridge), settings_(settings), time_(time) {}

WebFileCache::~WebFileCache() {
    Cancel();
    Wait();
}

void WebFileCache::Cancel() {
    // The flag is set before the client is looked up: a fetch not yet published in client_ finds
    // closing_ set in UpdateFile and cancels itself, while a published one is cancelled here.
    closing_ = true;
    std::lock_guard<std::mutex> lock(clientMu_);
    if (client_) client_->Cancel();
}

void WebFileCache::Seed() {
    if (!MakeFolders(config_.cacheDir, 0700)) {
        bridge_.Log("Cannot make the web cache folder " + config_.cacheDir);
        return;
    }
    for (auto const& seedDir : config_.seedDirs) {
        DIR* dir = opendir(seedDir.c_str());
        if (!dir) continue;
        while (dirent* e = readdir(dir)) {
            std::string const name = e->d_name;
            if (name == "." || name == "..") continue;
            std::string const source = seedDir + "/" + name;
            struct stat st{};
            if (stat(source.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
            std::string const target = config_.cacheDir + "/" + name;
            // When two seed folders hold the same name, the copy from the folder listed first
            // stays.
            if (access(target.c_str(), F_OK) == 0) continue;
            std::string contents;
            if (ReadWholeFile(source, contents)) WritePrivateFile(target, contents);
        }
        closedir(dir);
    }
}

bool WebFileCache::UpdateCache() {
    std::unique_lock<std::mutex> lock(refreshMu_, std::try_to_lock);
    if (!lock.owns_lock()) return false;
    for (auto const& page : config_.pages) {
        if (closing_) break;
        UpdateFile(page);
    }
    return true;
}

void WebFileCache::StartUpdateCache() {
    std::lock_guard<std::mutex> lock(threadMu_);
    if (closing_) return;
    // A refresh still running keeps its thread; UpdateCache would refuse anyway.
    if (worker_.joinable()) {
        // joinable() stays true after the thread's function has returned, so the refresh lock is
        // probed to see whether a refresh holds it. The old thread must be joined before worker_
        // is assigned, because assigning to a joinable std::thread terminates the process.
        std::unique_lock<std::mutex> busy(refreshMu_, std::try_to_lock);
        if (!busy.owns_lock()) return;
        busy.unlock();
        worker_.join();
    }
    worker_ = std::thread([this] { UpdateCache(); });
}

void WebFileCache::Wait() {
    std::lock_guard<std::mutex> lock(threadMu_);
    if (worker_.joinable()) worker_.join();
}

void WebFileCache::UpdateFile(const WebCachePage& page) {
    std::string const dateKey = DateKey(page.file);
    int64_t const now = time_.NowSeconds();
    std::optional<int64_t> const previous = settings_.Time(dateKey);
    // With a stored time of 1000000, a call at 1604799 is skipped (604799 seconds) and one at
    // 1604800 goes ahead. A stored time later than now, as after the clock was set back, does not
    // hold up the refresh.
    if (previous && now - *previous < kWebCacheRefreshSeconds && now >= *previous) {
        bridge_.Log("No update for " + page.file + ", only been: " + std::to_string(now - *previous) + " seconds");
        return;
    }
    std::string const path = config_.cacheDir + "/" + page.file;
    WebRequest request;
    std::string url = bridge_.AppSetting(page.settingKey);
    if (url.empty()) url = page.defaultUrl;
    request.url = url;
    request.userAgent = bridge_.UserAgent();
    request.timeoutMs = config_.timeoutMs;
    request.caFile = config_.caFile;
    struct stat st{};
    if (stat(path.c_str(), &st) == 0) request.headers.emplace_back("If-Modified-Since", FormatHttpDate(st.st_mtime));

    WebClient client(request);
    {
        std::lock_guard<std::mutex> lock(clientMu_);
        client_ = &client;
    }
    if (closing_) client.Cancel();
    client.Fetch();
    {
        std::lock_guard<std::mutex> lock(clientMu_);
        client_ = nullptr;
    }
    // Any outcome but a completed one becomes 0 and ends in the failure branch, which leaves the
    // date alone so that the next refresh asks again.
    long const status = client.IsDone() && client.Outcome() == WebOutcome::Completed ? client.StatusCode() : 0;
    if (status == 200) {
        if (!WritePrivateFile(path, client.Body())) {
            bridge_.Log("Cannot store " + path);
            return;
        }
        settings_.SetTime(dateKey, now);
        if (page.reported) bridge_.ReportUpdate({"OFFLINE_PRICING", url, "SUCCESS", "", previous, now + kWebCacheRefreshSeconds});
    } else if (status == 304) {
        settings_.SetTime(dateKey, now);
    } else {
        bridge_.Log("HTTP Load failed: " + url);
    }
}

}  // namespace SkyletApp
