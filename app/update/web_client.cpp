/*
 * Runs one HTTP transfer per call on libcurl's blocking easy interface, collecting the body in
 * memory or writing it to a file. Both entry points go through Run, which sets up the handle and
 * turns libcurl's result into an outcome. During the transfer libcurl calls back into the object:
 * one callback stores data and enforces the size cap, the other polls for cancellation and, for
 * downloads, for silence. The callbacks leave flags behind, since libcurl's own code alone cannot
 * tell why they stopped it.
 */
#include "web_client.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>

namespace SkyletApp {
namespace {

constexpr long kMaxRedirects = 10;

// Transfers may start on several threads at once, and libcurl's global setup must happen once
// before any handle exists.
void GlobalInit() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool IsHttpUrl(const std::string& url) {
    return strncasecmp(url.c_str(), "http://", 7) == 0 || strncasecmp(url.c_str(), "https://", 8) == 0;
}

}  // namespace

// Decodes each sequence and checks the value as well as the bit pattern. E2 82 AC gives 0x20AC and
// passes; C0 80 decodes to 0, below the two-byte minimum of 0x80, and fails as overlong.
// Surrogates and values above 0x10FFFF fail too.
bool IsValidUtf8(const std::string& text) {
    size_t i = 0;
    auto const* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t const n = text.size();
    while (i < n) {
        unsigned char const c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int len;
        uint32_t cp;
        if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // Guards the reads below against a sequence cut off at the end of the text.
        if (i + len > n) return false;
        for (int k = 1; k < len; ++k) {
            if ((s[i + k] & 0xC0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3F);
        }
        static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
        if (cp < kMin[len] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += len;
    }
    return true;
}

WebClient::WebClient(WebRequest request) : request_(std::move(request)) {}

// Only sets a flag: Run tests it before starting and OnProgress during the transfer. Nothing here
// clears it, so a cancel that comes before the start still counts.
void WebClient::Cancel() { cancelled_ = true; }

std::string WebClient::BodyText() const {
    if (IsValidUtf8(body_)) return body_;
    std::string out = body_;
    for (char& c : out) {
        // Once the body is invalid as a whole, every non-ASCII byte is replaced, even in sequences
        // that were valid; the length stays the same.
        if (static_cast<unsigned char>(c) >= 0x80) c = '?';
    }
    return out;
}

size_t WebClient::OnBody(char* data, size_t size, size_t count, void* self) {
    auto* client = static_cast<WebClient*>(self);
    size_t const bytes = size * count;
    client->received_ += bytes;
    // A negative descriptor marks an in-memory fetch. Returning fewer bytes than were offered
    // makes libcurl stop with CURLE_WRITE_ERROR, and the flag set first tells Run the reason.
    if (client->fd_ < 0) {
        if (client->received_ > client->request_.maxBodyBytes) {
            client->tooLarge_ = true;
            return 0;
        }
        client->body_.append(data, bytes);
        return bytes;
    }
    if (client->received_ > client->request_.maxDownloadBytes) {
        client->tooLarge_ = true;
        return 0;
    }
    // write may accept only part of the data or be interrupted by a signal, so the loop continues
    // from what was stored.
    for (size_t done = 0; done < bytes;) {
        ssize_t n = write(client->fd_, data + done, bytes - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            client->writeFailed_ = true;
            return 0;
        }
        done += static_cast<size_t>(n);
    }
    return bytes;
}

int WebClient::OnProgress(void* self, int64_t, int64_t, int64_t, int64_t) {
    auto* client = static_cast<WebClient*>(self);
    // A nonzero return makes libcurl abort. libcurl keeps calling this while no data arrives,
    // which is what lets a silent transfer be cancelled.
    if (client->cancelled_) return 1;
    if (client->fd_ < 0) return 0;
    // A download has no total deadline, only this limit on silence: libcurl's own low-speed
    // check averages over several seconds and would let a stalled transfer hang on longer.
    auto const now = std::chrono::steady_clock::now();
    // Any new byte restarts the silence clock. With a limit of 30 seconds, a slow but steady
    // download can run for hours, while 30 seconds without data end it.
    if (client->received_ != client->lastReceived_) {
        client->lastReceived_ = client->received_;
        client->lastActivity_ = now;
    } else if (now - client->lastActivity_ >= std::chrono::seconds(client->request_.idleLimitSeconds)) {
        client->idleExpired_ = true;
        return 1;
    }
    return 0;
}

WebOutcome WebClient::Fetch() { return Run(-1); }

WebOutcome WebClient::Download(const std::string& path) {
    // O_NOFOLLOW refuses a symbolic link as the last path component, and a newly created file is
    // accessible to its owner only.
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        error_ = path + ": " + std::strerror(errno);
        done_ = true;
        outcome_ = WebOutcome::WriteFailed;
        return outcome_;
    }
    WebOutcome outcome = Run(fd);
    // Forces the data to disk so that a delayed write error turns into WriteFailed instead of a
    // completed download.
    if (outcome == WebOutcome::Completed && fsync(fd) != 0) {
        error_ = path + ": " + std::strerror(errno);
        outcome_ = outcome = WebOutcome::WriteFailed;
    }
    close(fd);
    // An error page, such as a 404 body, is also written to the file while the outcome stays
    // Completed. Removing it leaves a file behind only after a 2xx status, which callers must
    // check separately.
    if (outcome != WebOutcome::Completed || status_ < 200 || status_ > 299) unlink(path.c_str());
    return outcome;
}

WebOutcome WebClient::Run(int fd) {
    fd_ = fd;
    done_ = false;
    if (!IsHttpUrl(request_.url)) {
        error_ = "only http and https addresses are fetched";
        done_ = true;
        outcome_ = WebOutcome::BadUrl;
        return outcome_;
    }
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (!curl) {
        error_ = "libcurl could not start a transfer";
        done_ = true;
        outcome_ = WebOutcome::Failed;
        return outcome_;
    }
    char errorBuffer[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(curl, CURLOPT_URL, request_.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are limited as well, since the prefix check above sees only the first address.
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, request_.followRedirect ? 1L : 0L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    // Keeps libcurl from using signals for timeouts, which would affect the whole process when
    // transfers run on background threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WebClient::OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
    // Progress reporting is off by default in libcurl; without this line OnProgress would not run
    // and Cancel would have no effect on a running transfer.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &WebClient::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
    if (!request_.userAgent.empty()) curl_easy_setopt(curl, CURLOPT_USERAGENT, request_.userAgent.c_str());
    if (!request_.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, request_.caFile.c_str());
    if (fd < 0) {
        curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(request_.timeoutMs));
        // Refuses a reply whose announced length is over the cap; OnBody still counts, because a
        // server may announce none.
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.maxBodyBytes));
    } else {
        curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(request_.idleLimitSeconds) * 1000);
        // Starts the silence clock now, so that time before the transfer is not counted as idle.
        lastActivity_ = std::chrono::steady_clock::now();
        curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(request_.maxDownloadBytes));
    }
    if (!request_.user.empty()) {
        // Several schemes allowed: libcurl sends nothing until a 401 names one.
        curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        curl_easy_setopt(curl, CURLOPT_USERNAME, request_.user.c_str());
        curl_easy_setopt(curl, CURLOPT_PASSWORD, request_.password.c_str());
    }
    curl_slist* headers = nullptr;
    for (auto const& [name, value] : request_.headers) headers = curl_slist_append(headers, (name + ": " + value).c_str());
    if (headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);

    // A cancel that arrived before this point sends nothing and takes the same path as one during
    // the transfer; the status then stays 0.
    CURLcode const rc = cancelled_ ? CURLE_ABORTED_BY_CALLBACK : curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    // libcurl does not copy the header list, so it must live until the transfer has ended.
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    done_ = true;
    switch (rc) {
        // Any complete HTTP exchange lands here, whatever its status, because libcurl is not told
        // to fail on HTTP errors.
        case CURLE_OK:
            status_ = status;
            outcome_ = WebOutcome::Completed;
            return outcome_;
        case CURLE_OPERATION_TIMEDOUT:
            // `done_` ends up false only for timeouts, here and for the silence limit below; other
            // outcomes leave it true.
            done_ = false;
            outcome_ = WebOutcome::TimedOut;
            break;
        case CURLE_ABORTED_BY_CALLBACK:
            if (idleExpired_) done_ = false;
            // Both reasons for stopping in OnProgress give the same libcurl code; the flag
            // separates silence from a cancel.
            outcome_ = idleExpired_ ? WebOutcome::TimedOut : WebOutcome::Cancelled;
            break;
        case CURLE_FILESIZE_EXCEEDED:
            outcome_ = WebOutcome::TooLarge;
            break;
        case CURLE_UNSUPPORTED_PROTOCOL:
            outcome_ = WebOutcome::BadUrl;
            break;
        case CURLE_WRITE_ERROR:
            outcome_ = tooLarge_ ? WebOutcome::TooLarge : writeFailed_ ? WebOutcome::WriteFailed : WebOutcome::Failed;
            break;
        default:
            outcome_ = WebOutcome::Failed;
            break;
    }
    status_ = status;
    // Prefers libcurl's detailed message and falls back to the generic text when the buffer is
    // empty, as after a cancel before the start.
    error_ = errorBuffer[0] ? errorBuffer : curl_easy_strerror(rc);
    return outcome_;
}

}  // namespace SkyletApp
