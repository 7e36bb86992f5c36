/*
 * Runs each download on a thread of its own and hands the outcome to the GUI thread through
 * performBlock. A shared generation number, raised by each cancel and therefore by each start,
 * decides on delivery whether a result still counts. Finished threads are joined at the next
 * start, the remaining ones in the destructor.
 */
#include "ui/captcha_image_fetcher.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include "controller/gui_dispatch.h"
#include "update/web_client.h"

namespace SkyletApp::Ui {

namespace {

char const* OutcomeText(WebOutcome outcome) {
    switch (outcome) {
        case WebOutcome::Completed:
            return "completed";
        case WebOutcome::TimedOut:
            return "timed out";
        case WebOutcome::Cancelled:
            return "cancelled";
        case WebOutcome::TooLarge:
            return "the image is too large";
        case WebOutcome::BadUrl:
            return "not an http or https address";
        case WebOutcome::WriteFailed:
            return "could not be written";
        case WebOutcome::Failed:
            return "network failure";
    }
    return "failed";
}

}  // namespace

// The cancel comes first: it makes results still queued for the GUI thread stale and asks the
// clients to stop, which keeps the joins short. A std::thread destroyed while joinable would end
// the program.
CaptchaImageFetcher::~CaptchaImageFetcher() {
    cancel();
    for (Worker& w : workers_) {
        if (w.thread.joinable()) w.thread.join();
    }
}

QImage CaptchaImageFetcher::DecodeImage(std::string const& bytes) {
    QByteArray data(bytes.data(), qsizetype(bytes.size()));
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    // The size is invalid when the data is no known image or its format can't tell the size up
    // front; both cases give a null image.
    QSize const size = reader.size();
    // The header's size is checked before any pixel is allocated.
    if (!size.isValid() || size.width() > kMaxImageSide || size.height() > kMaxImageSide) return QImage();
    return reader.read();
}

void CaptchaImageFetcher::reapFinished() {
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (it->finished->load()) {
            // The flag is the last thing a worker sets, so this join waits only for the thread to
            // exit.
            it->thread.join();
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

void CaptchaImageFetcher::cancel() {
    ++*current_;
    for (Worker& w : workers_) w.client->Cancel();
}

void CaptchaImageFetcher::start(QString const& url, Done done) {
    // Cancelling must precede reading the number: it goes from 4 to 5, say, and this fetch carries
    // 5 while the aborted one still holds 4.
    cancel();
    reapFinished();
    uint64_t const generation = *current_;
    WebRequest request;
    request.url = url.toStdString();
    request.timeoutMs = kTimeoutMs;
    request.maxBodyBytes = kMaxBodyBytes;
    auto client = std::make_shared<WebClient>(std::move(request));
    auto finished = std::make_shared<std::atomic<bool>>(false);
    std::shared_ptr<uint64_t> current = current_;
    // The worker captures shared pointers and not `this`, so neither it nor its queued block
    // touches the fetcher.
    std::thread thread([client, finished, generation, current, done = std::move(done)] {
        CaptchaFetchResult result;
        WebOutcome const outcome = client->Fetch();
        long const status = client->StatusCode();
        if (outcome == WebOutcome::Completed && status >= 200 && status <= 299) {
            result.downloaded = true;
            result.image = DecodeImage(client->Body());
        } else if (outcome == WebOutcome::Completed) {
            result.error = QStringLiteral("HTTP status %1").arg(status);
        } else {
            result.error = QString::fromLatin1(OutcomeText(outcome));
            if (!client->Error().empty()) result.error += QStringLiteral(": ") + QString::fromStdString(client->Error());
        }
        bool const cancelled = outcome == WebOutcome::Cancelled;
        if (!cancelled) {
            performBlock([done, result, generation, current] {
                if (*current == generation) done(result);
            });
        }
        finished->store(true);
    });
    workers_.push_back(Worker{std::move(thread), std::move(client), std::move(finished)});
}

}  // namespace SkyletApp::Ui
