#pragma once
// HttpRequest over the libcurl easy interface, pinned to HTTP/1.1 and to http and https (also
// for redirects). Each Send builds its own easy handle, header list and buffers and frees them
// at the end, so nothing (connection, cookies, DNS cache) carries over between exchanges.

#include <curl/curl.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>

#include "foundation/http_request.h"
#include "foundation/linux_critical_section.h"
#include "foundation/qv_map.h"

namespace QV {

// Threads: configuration and Send from the owning thread (Send holds sendLock_ throughout, so
// a second Send on the same object waits); Cancel from any thread. A cancel is level-triggered:
// it stops the exchange in flight and every later Send until Reset clears it.
class LinuxHttpRequest : public HttpRequest {
public:
    // Largest response body accepted by default; a larger one fails the transfer.
    static constexpr size_t kDefaultMaxBodyBytes = 64u * 1024 * 1024;
    // Largest header block (all responses of a redirect chain together).
    static constexpr size_t kMaxHeaderBlockBytes = 1024u * 1024;
    // Redirects followed before the transfer fails.
    static constexpr long kMaxRedirects = 20;
    // Longest wait of a transfer between two looks at its state; libcurl's own timers and a
    // Cancel end a wait sooner.
    static constexpr int kLongestWaitMs = 1000;

    LinuxHttpRequest();
    explicit LinuxHttpRequest(HttpRequestParams const& p);
    ~LinuxHttpRequest() override;
    LinuxHttpRequest(LinuxHttpRequest const&) = delete;
    LinuxHttpRequest& operator=(LinuxHttpRequest const&) = delete;

    void AddHttpHeader(QvString const& name, QvString const& value) override;
    void AddContent(HttpRequestContentType type, QvString const& text) override;
    // `user` may contain ':'; user and pass go to the server unchanged.
    void AddCredentials(HttpServerAuthentication kind, QvString const& user, QvString const& pass) override;
    void SetRequestParams(HttpRequestParams p) override;
    void Reset() override;
    QVRESULT Send(HttpResponse& response, HttpReqRespEvents* events, bool flag) override;
    QVRESULT Cancel() override;

    // From the owning thread, not during Send. 0 restores the default.
    void SetMaxBodyBytes(size_t bytes);
    // From the owning thread, not during Send: whether response bodies go to the trace (they
    // do by default). A client whose replies carry secrets turns it off and traces what it may.
    void SetBodyTraced(bool traced) { bodyTraced_ = traced; }

    // The QVRESULT of a libcurl result (CURLE_OK gives QV_HTTP_S_STATUS).
    static QVRESULT QVRESULTFromLastCURLError(CURLcode& code);

    // Process-wide: a PEM file of CA certificates trusted besides the system's, for tests that
    // run their own CA. Production never sets it. Null or "" removes it. Safe from any thread;
    // applies to exchanges that start afterwards.
    static void SetExtraCaFile(char const* path);

protected:
    // Called on the sending thread as Send starts, before the cancel flag is looked at; a seam
    // for tests that cancel at that instant. Does nothing here.
    virtual void OnSendStarting() {}
    // Called on the sending thread each time the transfer is about to wait for its sockets, after
    // its last look at the cancel flag, with the longest the wait will last (ms): a seam for tests
    // that cancel where only the wake-up can end the wait. Does nothing here.
    virtual void OnTransferWaiting(int /*waitMs*/) {}

private:
    // Shared between the sending thread and Cancel. Exists from construction.
    struct TransferProgress {
        HttpReqRespEvents* events = nullptr;  // sending thread only
        std::atomic<bool> cancel{false};      // written by Cancel (any thread), read by the sending thread
        bool dataReceived = false;            // sending thread only
        // The multi handle of the transfer in flight, null between transfers. Cancel wakes its
        // wait, so a transfer waiting on a server that says nothing ends at once rather than at
        // the wait's end. Cancel touches no socket: the transfer closes its own as it ends.
        std::mutex wakeMu;
        CURLM* multi = nullptr;  // guarded by wakeMu; set and cleared by the sending thread
    };
    // A response buffer with a size bound; `overflow` records that a chunk was refused.
    struct ReceiveBuffer {
        std::string data;
        size_t limit = 0;
        bool overflow = false;
        TransferProgress* progress = nullptr;  // null for the header buffer
    };
    struct UploadCursor {
        char const* data = nullptr;
        size_t remaining = 0;
    };

    QVRESULT SendLocked(HttpResponse& response, HttpReqRespEvents* events);
    // Runs the prepared easy handle to its end or to a Cancel, and gives libcurl's result.
    CURLcode Perform(CURL* curl);
    void ReadAllHeaders(HttpResponse& response, HttpReqRespEvents* events);
    void FillRequestHeaders(HttpResponse& response, curl_slist* sent);

    static size_t OnBodyData(char* data, size_t size, size_t count, void* user);
    static size_t OnHeaderData(char* data, size_t size, size_t count, void* user);
    static size_t OnUploadData(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal, curl_off_t ulNow);
    static curl_socket_t OnOpenSocket(void* user, curlsocktype purpose, curl_sockaddr* address);

    QvStringMap headers_;       // request headers to send, name to value
    QvString credentialUser_;
    QvString credentialPass_;
    HttpServerAuthentication authentication_ = HttpServerAuthenticationNone;
    QvString body_;             // request body
    size_t maxBodyBytes_ = kDefaultMaxBodyBytes;
    bool bodyTraced_ = true;
    ReceiveBuffer bodyBuffer_;  // sending thread only, emptied after each Send
    ReceiveBuffer headerBuffer_;
    const std::unique_ptr<TransferProgress> progress_;
    LinuxCriticalSection sendLock_;  // held for the whole of Send
};

}  // namespace QV
