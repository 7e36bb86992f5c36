#pragma once
// Fetches captcha images on worker threads through the web client: 5 s for the whole transfer,
// the body capped, only a 2xx answer counts, and the image is decoded there with a size limit.
// Each start aborts the fetch before it; a fetch that was aborted or overtaken never reports, so
// a late answer cannot replace a newer image.
//
// Threads: start, cancel and destroy on the GUI thread; results arrive there.

#include <QImage>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace SkyletApp {
class WebClient;
}

namespace SkyletApp::Ui {

struct CaptchaFetchResult {
    bool downloaded = false;  // a 2xx answer arrived in full, within the cap
    QImage image;             // null when the body was no image (or too large a one)
    QString error;            // why the download failed
};

class CaptchaImageFetcher {
public:
    static constexpr int kTimeoutMs = 5000;
    static constexpr uint64_t kMaxBodyBytes = 1u << 20;
    static constexpr int kMaxImageSide = 4096;

    using Done = std::function<void(CaptchaFetchResult const&)>;

    CaptchaImageFetcher() = default;
    // Aborts the running fetch and waits for every worker (each ends within about a second).
    ~CaptchaImageFetcher();
    CaptchaImageFetcher(CaptchaImageFetcher const&) = delete;
    CaptchaImageFetcher& operator=(CaptchaImageFetcher const&) = delete;

    // Fetches `url`; `done` runs on the GUI thread unless a later start or cancel came first.
    void start(QString const& url, Done done);
    void cancel();

    // Decodes `bytes` as an image no larger than kMaxImageSide on each side; null otherwise.
    static QImage DecodeImage(std::string const& bytes);

private:
    struct Worker {
        std::thread thread;
        std::shared_ptr<WebClient> client;
        std::shared_ptr<std::atomic<bool>> finished;
    };
    void reapFinished();

    // The generation whose result may still report; read and changed on the GUI thread only
    // (shared so that results queued for a destroyed fetcher find it changed).
    std::shared_ptr<uint64_t> current_ = std::make_shared<uint64_t>(0);
    std::vector<Worker> workers_;
};

}  // namespace SkyletApp::Ui
