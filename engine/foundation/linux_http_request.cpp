#include "foundation/linux_http_request.h"

#include <sys/socket.h>

#include <csignal>
#include <cstring>
#include <mutex>
#include <new>

#include "foundation/auto_critical_section.h"
#include "foundation/tracer.h"

namespace QV {
namespace {

constexpr char kLinuxHttpRequestModule[] = "HTTP";

// libcurl's process-wide initialisation, done once before the first request object exists.
// SIGPIPE is ignored for the whole process (unless the program installed its own handler):
// libcurl with CURLOPT_NOSIGNAL cannot keep a peer's closed socket from raising it, and
// swapping the handler per transfer would race between threads. Never cleaned up: threads
// may still send while the process exits.
class LibCurlInit {
public:
    static void Ensure() {
        static std::once_flag once;
        std::call_once(once, [] {
            struct sigaction current {};
            if (sigaction(SIGPIPE, nullptr, &current) == 0 && current.sa_handler == SIG_DFL &&
                !(current.sa_flags & SA_SIGINFO)) {
                struct sigaction ignore {};
                ignore.sa_handler = SIG_IGN;
                sigemptyset(&ignore.sa_mask);
                sigaction(SIGPIPE, &ignore, nullptr);
            }
            curl_global_init(CURL_GLOBAL_ALL);
        });
    }
};

std::mutex g_extraCaLock;
std::string g_extraCaFile;  // guarded by g_extraCaLock

std::string ExtraCaFile() {
    std::lock_guard<std::mutex> lock(g_extraCaLock);
    return g_extraCaFile;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

LinuxHttpRequest::LinuxHttpRequest() : progress_(std::make_unique<TransferProgress>()) { LibCurlInit::Ensure(); }

LinuxHttpRequest::LinuxHttpRequest(HttpRequestParams const& p)
    : HttpRequest(p), progress_(std::make_unique<TransferProgress>()) {
    LibCurlInit::Ensure();
}

LinuxHttpRequest::~LinuxHttpRequest() = default;

void LinuxHttpRequest::AddHttpHeader(QvString const& name, QvString const& value) {
    if (name.GetLength() == 0 || value.GetLength() == 0) return;
    headers_.SetAt(name, value);
}

void LinuxHttpRequest::AddContent(HttpRequestContentType type, QvString const& text) {
    if (char const* value = HttpContentTypeHeaderValue(type)) AddHttpHeader("Content-Type", value);
    body_ += text;
}

void LinuxHttpRequest::AddCredentials(HttpServerAuthentication kind, QvString const& user, QvString const& pass) {
    authentication_ = kind;
    credentialUser_ = user;
    credentialPass_ = pass;
}

void LinuxHttpRequest::SetRequestParams(HttpRequestParams p) { params = p; }

void LinuxHttpRequest::Reset() {
    credentialUser_.Empty();
    credentialPass_.Empty();
    body_.Empty();
    headers_.Clear();
    authentication_ = HttpServerAuthenticationNone;
    // The one place a cancel is forgotten: the next exchange is a new request.
    progress_->cancel.store(false);
}

void LinuxHttpRequest::SetMaxBodyBytes(size_t bytes) { maxBodyBytes_ = bytes ? bytes : kDefaultMaxBodyBytes; }

void LinuxHttpRequest::SetExtraCaFile(char const* path) {
    std::lock_guard<std::mutex> lock(g_extraCaLock);
    g_extraCaFile = path ? path : "";
}

QVRESULT LinuxHttpRequest::Cancel() {
    progress_->cancel.store(true);
    // Wakes the transfer's own wait; a Cancel with no transfer in flight finds no handle and
    // reaches nothing beyond the flag.
    std::lock_guard<std::mutex> lock(progress_->wakeMu);
    if (progress_->multi && curl_multi_wakeup(progress_->multi) != CURLM_OK)
        QV_TRACE_INFO(kLinuxHttpRequestModule, "Cancel could not wake the transfer: it ends at its next wait's end");
    return QV_OK;
}

curl_socket_t LinuxHttpRequest::OnOpenSocket(void* user, curlsocktype, curl_sockaddr* address) {
    auto* progress = static_cast<TransferProgress*>(user);
    // A cancelled transfer opens nothing more.
    if (progress->cancel.load()) return CURL_SOCKET_BAD;
    int const fd = ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    return fd < 0 ? CURL_SOCKET_BAD : fd;
}

QVRESULT LinuxHttpRequest::Send(HttpResponse& response, HttpReqRespEvents* events, bool /*flag*/) {
    AutoCriticalSection guard(&sendLock_);
    return SendLocked(response, events);
}

QVRESULT LinuxHttpRequest::QVRESULTFromLastCURLError(CURLcode& code) {
    switch (code) {
        case CURLE_OK: return QV_HTTP_S_STATUS;
        case CURLE_UNSUPPORTED_PROTOCOL:
        case CURLE_URL_MALFORMAT: return QV_HTTP_E_INVALID_URL;
        case CURLE_COULDNT_RESOLVE_PROXY:
        case CURLE_COULDNT_RESOLVE_HOST: return QV_HTTP_E_NAME_NOT_RESOLVED;
        case CURLE_COULDNT_CONNECT:
        case CURLE_OPERATION_TIMEDOUT: return QV_HTTP_E_TIMEOUT;
        case CURLE_ABORTED_BY_CALLBACK: return QV_HTTP_E_ABORTED;
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CACERT_BADFILE: return QV_HTTP_E_CERT_GENERAL;
        case CURLE_PEER_FAILED_VERIFICATION: return QV_HTTP_E_CERT_CA;
        case CURLE_LOGIN_DENIED: return QV_HTTP_E_INVALID_CREDENTIALS;
        default: return QV_HTTP_E_UNKNOWN;
    }
}

QVRESULT LinuxHttpRequest::SendLocked(HttpResponse& response, HttpReqRespEvents* events) {
    if (params.url.GetLength() == 0) {
        QV_TRACE_ERROR(QV_HTTP_E_INVALID_URL, kLinuxHttpRequestModule, "Send refused: empty URL");
        return QV_HTTP_E_INVALID_URL;
    }
    CURL* curl = curl_easy_init();
    if (!curl) {
        QV_TRACE_ERROR(QV_E_FAIL, kLinuxHttpRequestModule, "curl_easy_init failed");
        return QV_E_FAIL;
    }

    TransferProgress* progress = progress_.get();
    OnSendStarting();
    // A cancel holds from the moment it lands until Reset, so one that came after the caller's
    // own check and before this point still stops the exchange, before anything is sent.
    if (progress->cancel.load()) {
        curl_easy_cleanup(curl);
        QV_TRACE_INFO(kLinuxHttpRequestModule, "Request cancelled before it was sent");
        return QV_HTTP_E_ABORTED;
    }
    progress->events = events;
    progress->dataReceived = false;
    bodyBuffer_ = ReceiveBuffer{};
    bodyBuffer_.limit = maxBodyBytes_;
    bodyBuffer_.progress = progress;
    headerBuffer_ = ReceiveBuffer{};
    headerBuffer_.limit = kMaxHeaderBlockBytes;

    CURLcode rc;
    curl_easy_setopt(curl, CURLOPT_HEADER, 0L);
    rc = curl_easy_setopt(curl, CURLOPT_URL, static_cast<char const*>(params.url));
    QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_setopt(curlHandle, CURLOPT_URL, %s) return %ld", static_cast<char const*>(params.url),
                  static_cast<long>(rc));
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, kMaxRedirects);
    curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &LinuxHttpRequest::OnBodyData);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &LinuxHttpRequest::OnHeaderData);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &LinuxHttpRequest::OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, progress);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETFUNCTION, &LinuxHttpRequest::OnOpenSocket);
    curl_easy_setopt(curl, CURLOPT_OPENSOCKETDATA, progress);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &bodyBuffer_);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &headerBuffer_);
    rc = curl_easy_setopt(curl, CURLOPT_USERAGENT, static_cast<char const*>(params.userAgent));
    QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_setopt(curlHandle, CURLOPT_USERAGENT, %s) return %ld",
                  static_cast<char const*>(params.userAgent), static_cast<long>(rc));

    // The header list: a default Accept unless the caller set one, then the caller's headers.
    curl_slist* list = nullptr;
    bool listOk = true;
    auto append = [&](char const* line) {
        curl_slist* next = curl_slist_append(list, line);
        if (!next) {
            listOk = false;
            return;
        }
        list = next;
        if (!std::strstr(line, "Authorization:")) QV_TRACE_INFO(kLinuxHttpRequestModule, "Http headers: %s", line);
    };
    if (!headers_.KeyExists("Accept")) append("Accept: */*");
    {
        QvMapPosition pos = headers_.GetStartPosition();
        QvString name, value;
        while (headers_.GetNext(pos, name, value)) {
            if (name.GetLength() == 0 || value.GetLength() == 0) continue;
            QvString line = name;
            line += ": ";
            line += value;
            append(line);
        }
    }
    if (!listOk) {
        curl_slist_free_all(list);
        curl_easy_cleanup(curl);
        QV_TRACE_ERROR(QV_E_FAIL, kLinuxHttpRequestModule, "Cannot build the header list");
        return QV_E_FAIL;
    }
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);

    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, params.certificateFlags == kHttpCertNoChecks ? 0L : 1L);
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, (params.certificateFlags & kHttpCertNoHostCheck) ? 0L : 2L);
    curl_easy_setopt(curl, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_DEFAULT));
    std::string extraCa = ExtraCaFile();
    if (!extraCa.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, extraCa.c_str());
    if (params.referer.GetLength() != 0) {
        curl_easy_setopt(curl, CURLOPT_REFERER, static_cast<char const*>(params.referer));
        curl_easy_setopt(curl, CURLOPT_AUTOREFERER, 1L);
    }
    if (params.proxyType == 2) curl_easy_setopt(curl, CURLOPT_PROXY, static_cast<char const*>(params.proxy));
    if (params.timeoutSeconds > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(params.timeoutSeconds));
    if (credentialUser_.GetLength() != 0) {
        // Separate options, so a user name holding ':' reaches the server whole. The pass
        // phrase never goes to the trace.
        rc = curl_easy_setopt(curl, CURLOPT_HTTPAUTH, CURLAUTH_ANY);
        QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_setopt(curlHandle, CURLOPT_HTTPAUTH, CURLAUTH_ANY) return %ld",
                      static_cast<long>(rc));
        rc = curl_easy_setopt(curl, CURLOPT_USERNAME, static_cast<char const*>(credentialUser_));
        QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_setopt(curlHandle, CURLOPT_USERNAME, %s) return %ld",
                      static_cast<char const*>(credentialUser_), static_cast<long>(rc));
        rc = curl_easy_setopt(curl, CURLOPT_PASSWORD, static_cast<char const*>(credentialPass_));
        QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_setopt(curlHandle, CURLOPT_PASSWORD, <%u characters>) return %ld",
                      credentialPass_.GetLength(), static_cast<long>(rc));
    }

    // Request bodies may carry credentials: only their size is traced.
    UploadCursor upload;
    switch (params.method) {
        case kHttpMethodPost:
        case kHttpMethodPostForm:
            if (body_.GetLength() != 0) {
                curl_easy_setopt(curl, CURLOPT_POST, 1L);
                curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body_.GetLength()));
                curl_easy_setopt(curl, CURLOPT_POSTFIELDS, static_cast<char const*>(body_));
                QV_TRACE_INFO(kLinuxHttpRequestModule, "Making a POST request with a body of %u bytes", body_.GetLength());
            } else {
                curl_easy_setopt(curl, CURLOPT_POST, 0L);
            }
            break;
        case kHttpMethodPut:
            if (body_.GetLength() != 0) {
                upload.data = body_;
                upload.remaining = body_.GetLength();
                curl_easy_setopt(curl, CURLOPT_READFUNCTION, &LinuxHttpRequest::OnUploadData);
                curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
                curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
                curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(body_.GetLength()));
                QV_TRACE_INFO(kLinuxHttpRequestModule, "Making a PUT request with a body of %u bytes", body_.GetLength());
            } else {
                curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
            }
            break;
        default:
            break;
    }
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, params.followLocation ? 1L : 0L);

    CURLcode r = Perform(curl);
    QV_TRACE_INFO(kLinuxHttpRequestModule, "transfer return %d", static_cast<int>(r));
    // A transfer that failed while a Cancel was landing was cancelled, however it failed.
    if (r != CURLE_OK && progress->cancel.load()) r = CURLE_ABORTED_BY_CALLBACK;

    bool succeeded = false;
    long responseCode = 0;
    bool stored = true;
    if (r == CURLE_OK || r == CURLE_PARTIAL_FILE) {
        CURLcode ir = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
        QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &responseCode) return %ld [code: %ld]",
                      static_cast<long>(ir), responseCode);
        response.status.code = static_cast<int32_t>(responseCode);
        ReadAllHeaders(response, events);
        FillRequestHeaders(response, list);
        stored = response.body.SetString(bodyBuffer_.data.data(), static_cast<uint32_t>(bodyBuffer_.data.size()));
        if (!stored) response.body.Empty();
        if (events && stored) events->OnMessageBody(static_cast<int>(response.body.GetLength()), response.body);
        if (bodyTraced_) QV_TRACE_INFO(kLinuxHttpRequestModule, "%s", static_cast<char const*>(response.body));
        succeeded = stored && (responseCode == 200 || responseCode == 302);
        response.bodyComplete = r == CURLE_OK;
    } else if (r == CURLE_RECV_ERROR) {
        // A server that breaks the connection while sending a redirect's body still gave a usable answer.
        CURLcode ir = curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &responseCode);
        QV_TRACE_INFO(kLinuxHttpRequestModule, "curl_easy_getinfo(curlHandle, CURLINFO_RESPONSE_CODE, &responseCode) return %ld [code: %ld]",
                      static_cast<long>(ir), responseCode);
        if (ir == CURLE_OK && responseCode == 302) {
            succeeded = true;
            response.status.code = 302;
            response.bodyComplete = false;
            ReadAllHeaders(response, events);
            FillRequestHeaders(response, list);
        } else {
            responseCode = 0;
        }
    }
    if (bodyBuffer_.overflow)
        QV_TRACE_ERROR(QV_HTTP_E_UNKNOWN, kLinuxHttpRequestModule, "Response body larger than %zu bytes refused", bodyBuffer_.limit);
    if (headerBuffer_.overflow)
        QV_TRACE_ERROR(QV_HTTP_E_UNKNOWN, kLinuxHttpRequestModule, "Response headers larger than %zu bytes refused",
                       headerBuffer_.limit);
    if (!succeeded) QV_TRACE_INFO(kLinuxHttpRequestModule, "Error: %s", curl_easy_strerror(r));
    QV_TRACE_INFO(kLinuxHttpRequestModule, "End HttpRequestBase::Send(), return %ld", responseCode);

    QVRESULT result = succeeded ? QV_OK : !stored ? QV_E_FAIL : QVRESULTFromLastCURLError(r);

    curl_slist_free_all(list);
    bodyBuffer_ = ReceiveBuffer{};
    headerBuffer_ = ReceiveBuffer{};
    curl_easy_cleanup(curl);
    progress->events = nullptr;
    return result;
}

CURLcode LinuxHttpRequest::Perform(CURL* curl) {
    TransferProgress* progress = progress_.get();
    // The exchange runs on a multi handle of its own, so that a Cancel can wake its wait. The
    // handle's connection pool holds only this exchange's connections and goes with it: no
    // socket of the exchange outlives Send.
    CURLM* multi = curl_multi_init();
    if (!multi) return CURLE_OUT_OF_MEMORY;
    if (curl_multi_add_handle(multi, curl) != CURLM_OK) {
        curl_multi_cleanup(multi);
        return CURLE_OUT_OF_MEMORY;
    }
    {
        std::lock_guard<std::mutex> lock(progress->wakeMu);
        progress->multi = multi;
    }
    CURLcode result = CURLE_OK;
    for (;;) {
        int running = 0;
        CURLMcode mc = curl_multi_perform(multi, &running);
        if (mc != CURLM_OK) {
            QV_TRACE_ERROR(QV_E_FAIL, kLinuxHttpRequestModule, "curl_multi_perform failed: %s", curl_multi_strerror(mc));
            result = CURLE_FAILED_INIT;
            break;
        }
        if (running == 0) {
            result = CURLE_FAILED_INIT;  // kept only if libcurl reports no end, which it always does
            int queued = 0;
            while (CURLMsg* msg = curl_multi_info_read(multi, &queued))
                if (msg->msg == CURLMSG_DONE && msg->easy_handle == curl) result = msg->data.result;
            break;
        }
        // Checked after every step and before every wait: a Cancel that landed since the last
        // check ends the transfer here; one that lands later wakes the wait below.
        if (progress->cancel.load()) {
            result = CURLE_ABORTED_BY_CALLBACK;
            break;
        }
        long timerMs = -1;  // until libcurl's next timer; -1 when none is set
        curl_multi_timeout(multi, &timerMs);
        int const waitMs = timerMs < 0 || timerMs > kLongestWaitMs ? kLongestWaitMs : static_cast<int>(timerMs);
        OnTransferWaiting(waitMs);
        mc = curl_multi_poll(multi, nullptr, 0, waitMs, nullptr);
        if (mc != CURLM_OK) {
            QV_TRACE_ERROR(QV_E_FAIL, kLinuxHttpRequestModule, "curl_multi_poll failed: %s", curl_multi_strerror(mc));
            result = CURLE_FAILED_INIT;
            break;
        }
    }
    {
        // From here a Cancel finds no handle to wake; the handle is freed after the lock is let go
        // and never while a Cancel holds it.
        std::lock_guard<std::mutex> lock(progress->wakeMu);
        progress->multi = nullptr;
    }
    curl_multi_remove_handle(multi, curl);
    curl_multi_cleanup(multi);
    return result;
}

void LinuxHttpRequest::ReadAllHeaders(HttpResponse& response, HttpReqRespEvents* events) {
    std::string const& block = headerBuffer_.data;
    if (block.empty()) return;
    QV_TRACE_INFO(kLinuxHttpRequestModule, "%s", block.c_str());

    // The status line of the first response: the version after the last '/' of the protocol
    // word, the reason from the blank after the code to the end of the line. The version is
    // collected afresh, so a response record used before still gets this line's reason.
    QvString version;
    QvString word;
    bool codePassed = false;
    for (size_t i = 0; i < block.size() && block[i] != '\r'; ++i) {
        char c = block[i];
        if (c == '/') {
            word.Empty();
        } else if (c == ' ' && !codePassed) {
            if (version.GetLength() == 0)
                version = word;
            else
                codePassed = true;
            word.Empty();
        } else {
            word += c;
        }
    }
    response.status.version = version;
    response.status.reason = word;
    if (version.GetLength() == 0) {
        QV_TRACE_ERROR(QV_E_FAIL, kLinuxHttpRequestModule,
                       "LinuxHttpRequest::ReadAllHeaders  Invalid HTTP Headers returned, the response is still being read ??");
        return;
    }
    if (events) events->OnStatus(response.status);

    // Every "name: value" line of every response in the chain; a later one replaces an earlier.
    size_t pos = 0;
    size_t const n = block.size();
    while (pos < n) {
        while (pos < n && IsSpace(block[pos])) ++pos;
        if (pos >= n) break;
        size_t stop = block.find_first_of(":\n", pos);
        if (stop == std::string::npos) break;
        if (block[stop] == '\n') {
            pos = stop + 1;
            continue;
        }
        QvString name;
        name.SetString(block.data() + pos, static_cast<uint32_t>(stop - pos));
        pos = stop + 1;
        while (pos < n && block[pos] != '\n' && IsSpace(block[pos])) ++pos;
        size_t eol = block.find('\n', pos);
        if (eol == std::string::npos) eol = n;
        QvString value;
        value.SetString(block.data() + pos, static_cast<uint32_t>(eol - pos));
        pos = eol;
        name.Trim();
        value.Trim();
        response.headers.SetAt(name, value);
        if (events) events->OnHeader(name, value);
    }
    QV_TRACE_INFO(kLinuxHttpRequestModule, "Http Headers Read: %s", block.c_str());
}

void LinuxHttpRequest::FillRequestHeaders(HttpResponse& response, curl_slist* sent) {
    response.requestHeaders.Clear();
    for (curl_slist* item = sent; item; item = item->next) {
        char const* line = item->data;
        while (IsSpace(*line)) ++line;
        char const* colon = std::strchr(line, ':');
        if (!colon) continue;
        char const* value = colon + 1;
        while (*value && IsSpace(*value)) ++value;
        if (!*value) continue;
        QvString name;
        name.SetString(line, static_cast<uint32_t>(colon - line));
        QvString v(value);
        name.Trim();
        v.Trim();
        response.requestHeaders.SetAt(name, v);
    }
}

namespace {

// Appends a chunk within the buffer's bound; false refuses it (libcurl then fails the transfer
// instead of delivering a body with a hole in it).
template <typename Buffer>
bool AppendBounded(Buffer& buf, char const* data, size_t bytes) {
    if (buf.overflow || bytes > buf.limit || buf.data.size() > buf.limit - bytes) {
        buf.overflow = true;
        return false;
    }
    try {
        buf.data.append(data, bytes);
    } catch (std::bad_alloc const&) {
        buf.overflow = true;
        return false;
    }
    return true;
}

}  // namespace

size_t LinuxHttpRequest::OnBodyData(char* data, size_t size, size_t count, void* user) {
    auto* buf = static_cast<ReceiveBuffer*>(user);
    size_t bytes = size * count;
    if (buf->progress) buf->progress->dataReceived = true;
    return AppendBounded(*buf, data, bytes) ? bytes : 0;
}

size_t LinuxHttpRequest::OnHeaderData(char* data, size_t size, size_t count, void* user) {
    auto* buf = static_cast<ReceiveBuffer*>(user);
    size_t bytes = size * count;
    return AppendBounded(*buf, data, bytes) ? bytes : 0;
}

size_t LinuxHttpRequest::OnUploadData(char* data, size_t size, size_t count, void* user) {
    auto* cursor = static_cast<UploadCursor*>(user);
    size_t n = size * count;
    if (n > cursor->remaining) n = cursor->remaining;
    std::memcpy(data, cursor->data, n);
    cursor->data += n;
    cursor->remaining -= n;
    return n;
}

int LinuxHttpRequest::OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t, curl_off_t) {
    auto* progress = static_cast<TransferProgress*>(user);
    if (progress->events && progress->dataReceived && dlTotal > 0) {
        double percent = static_cast<double>(dlNow) / static_cast<double>(dlTotal) * 100.0;
        if (percent < 0) percent = 0;
        if (percent > 100) percent = 100;
        progress->events->OnProgressPercent(static_cast<int>(percent));
    }
    if (progress->cancel.load()) {
        QV_TRACE_INFO("CURL", "Curl request being cancelled");
        return 1;
    }
    return 0;
}

}  // namespace QV
