#pragma once
// TamselServiceStatus: the client of the operator's account-services endpoint. It posts the
// user's credentials as a small JSON document on a worker thread of its own and hands the
// application the list of the account's services (TalServiceStatus entries) through its
// callback, exactly once per started request, on that thread:
//   (0, entries, n) for a "services" reply (n may be 0, then entries is null);
//   (1, null, 0) for an "error" reply or a reply that is no JSON object;
//   (9, null, 0) for an "error" reply with code "600";
//   (0, null, 0) for a JSON object whose first member is neither;
//   (11, null, 0) when the request failed or the status was not 200.
// One request at a time. Trace tag "TSS"; the traced request body shows "[PASSWORD]".
//
// Threads: FetchServiceStatus and Uninitialize from any thread; the request on the worker.
// `mu_` guards the in-progress flag and the thread object; the request object is used by the
// worker only (its Cancel from any thread).

#include <mutex>
#include <thread>

#include "applayer/tal_api.h"
#include "foundation/stoppable_http_request.h"
#include "foundation/http_request_wrapper.h"
#include "foundation/qv_string.h"
#include "foundation/qvresult.h"

namespace TamselAppLayer {

class TamselServiceStatus {
public:
    static constexpr QVRESULT kBusy = 0x80000005u;

    TamselServiceStatus() = default;
    virtual ~TamselServiceStatus();
    TamselServiceStatus(TamselServiceStatus const&) = delete;
    TamselServiceStatus& operator=(TamselServiceStatus const&) = delete;

    // Lets requests through again after an Uninitialize. 0.
    QVRESULT Initialize();
    // Cancels a running request (also one whose worker has not sent it yet) and waits for the
    // worker; later requests fail as cancelled until Initialize. 0.
    QVRESULT Uninitialize();

    // Starts one request to `url`: 0; kBusy (nothing touched, nothing started) while one runs;
    // 0x80000000 when the worker could not start (the flag is cleared, nothing is called).
    QVRESULT FetchServiceStatus(QV::QvString const& userName, QV::QvString const& password, QV::QvString const& url,
                                TalServiceStatusCallback callback, void* context);
    bool IsInProgress();

    // Reads a reply: with null `entries` it only counts. False with `error` set as above.
    static bool FetchNoOfServices(char const* json, TalServiceStatus* entries, int& count, TalErrors& error);
    static int FetchServiceTypeFromString(std::string const& text);
    static int FetchServiceStateFromString(std::string const& text);

private:
    struct Request {
        QV::QvString user, password, url;
        TalServiceStatusCallback callback = nullptr;
        void* context = nullptr;
    };
    void Run(Request request);

    QV::StoppableHttpRequest<QV::HttpRequestWrapper> http_;  // the worker's; Stop from any thread
    std::mutex mu_;
    bool inProgress_ = false;      // guarded by mu_
    std::thread thread_;           // guarded by mu_
};

}  // namespace TamselAppLayer
