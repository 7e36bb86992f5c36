/*
 * Posts a user name and password to a service URL on a worker thread and hands the services listed
 * in the JSON reply to a callback. FetchServiceStatus admits one request at a time, using a flag
 * guarded by mu_, and Run does the request, the parsing and the callback before it clears that
 * flag. Uninitialize stops the HTTP side and joins the worker; Initialize restarts the HTTP side
 * for further use.
 */
#include "applayer/account_status_client.h"

#include <memory>
#include <system_error>
#include <vector>

#include "applayer/json_tokens.h"
#include "applayer/worker_join.h"
#include "foundation/json_helper.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

namespace {

constexpr char const* kAccountStatusClientModule = "TSS";

// Takes copies because the escaping changes its argument in place. Run also calls it with a
// placeholder password to build the text for the trace.
std::string Body(QV::QvString user, QV::QvString password) {
    QV::JSONHelper json;
    json.EscapeControlCharacters(user);
    json.EscapeControlCharacters(password);
    return std::string("{ \"username\" : \"") + static_cast<char const*>(user) + "\", \"password\": \"" +
           static_cast<char const*>(password) + "\"}";
}

}  // namespace

// The worker uses this object through a captured pointer, so it has to be joined before the
// members are destroyed.
TamselServiceStatus::~TamselServiceStatus() { Uninitialize(); }

int TamselServiceStatus::FetchServiceTypeFromString(std::string const& text) {
    if (text == "tamsel") return 2;
    if (text == "tamselmobile") return 4;
    return 1;
}

int TamselServiceStatus::FetchServiceStateFromString(std::string const& text) {
    if (text == "ACTIVE") return 2;
    if (text == "INACTIVE") return 4;
    return 1;
}

// Counts the services in a reply and, if entries is not null, fills that array, which must have
// room for all of them. For {"services":{"tamsel":"ACTIVE","tamselmobile":"INACTIVE"}} count is 2
// and the entries are type 2, state 2 and type 4, state 4. An error reply returns false with count
// 0.
bool TamselServiceStatus::FetchNoOfServices(char const* json, TalServiceStatus* entries, int& count,
                                            TalErrors& error) {
    error = TalErrorSuccess;
    count = 0;
    std::string_view const text(json ? json : "");
    JsonTokens top;
    if (!top.Parse(text)) {
        error = TalErrorGeneral;
        return false;
    }
    // Token 0 is the outer object, token 1 its first key and token 2 that key's value; later keys
    // are not looked at.
    if (!top.IsObject(0) || !top.IsString(1)) {
        error = TalErrorGeneral;  // no JSON object: unreadable
        return false;
    }
    std::string const key = top.Text(1);
    // With some other first key, the result is false while error still says success.
    if (!top.IsObject(2) || (key != "services" && key != "error")) return false;
    // Parsed again on its own, so that the inner object's tokens are numbered from 0.
    std::string const inner(top.Raw(2));
    JsonTokens tokens;
    bool const isError = key == "error";
    if (isError) error = TalErrorGeneral;
    if (!tokens.Parse(inner) || !tokens.IsObject(0)) return false;
    // Names sit at odd indexes with their values right after them, so the step of two relies on
    // each value being a single token.
    for (int k = 1; tokens.IsString(k) && k + 1 < tokens.Count(); k += 2) {
        std::string name = tokens.Text(k);
        std::string const value = tokens.Text(k + 1);
        if (isError) {
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            // Only code 600 is told apart, as rejected access; other codes keep the general error
            // set above.
            if (name == "code" && value == "600") {
                error = TalErrorAccessRejected;
                break;
            }
            continue;
        }
        if (entries) {
            entries[count].type = FetchServiceTypeFromString(name);
            entries[count].state = FetchServiceStateFromString(value);
        }
        ++count;
    }
    return !isError;
}

bool TamselServiceStatus::IsInProgress() {
    std::lock_guard<std::mutex> lock(mu_);
    return inProgress_;
}

QVRESULT TamselServiceStatus::FetchServiceStatus(QV::QvString const& userName, QV::QvString const& password,
                                                 QV::QvString const& url, TalServiceStatusCallback callback,
                                                 void* context) {
    std::lock_guard<std::mutex> lock(mu_);
    if (inProgress_) return kBusy;
    // Assigning a new thread to one that is still joinable would end the program.
    if (thread_.joinable()) thread_.join();  // the last worker has ended: it no longer takes mu_
    inProgress_ = true;
    Request request{userName, password, url, callback, context};
    try {
        thread_ = std::thread([this, r = std::move(request)]() mutable { Run(std::move(r)); });
    } catch (std::system_error const& e) {
        inProgress_ = false;
        QV_TRACE_ERROR(QV::QV_E_FAIL, kAccountStatusClientModule, "TamselServiceStatus::FetchServiceStatus thread start failed: %s",
                       e.what());
        return QV::QV_E_FAIL;
    }
    return QV::QV_OK;
}

void TamselServiceStatus::Run(Request request) {
    QV_TRACE_INFO(kAccountStatusClientModule, "TamselServiceStatus::ServiceStatusThreadProc Starting service status thread...");
    int const timeout = 30, tries = 1, total = 30;
    std::string const body = Body(request.user, request.password);
    QV_TRACE_INFO(kAccountStatusClientModule,
                  "TamselServiceStatus::ServiceStatusThreadProc Making Http request: | Timeout: %i | TotalRetries: %i | "
                  "TotalRetryTime: %i | Url: %s | PostVariables: %s |",
                  timeout, tries, total, static_cast<char const*>(request.url),
                  Body(request.user, "[PASSWORD]").c_str());
    QV::HttpResponse response;
    QV::QvString content;
    content.SetString(body.data(), static_cast<uint32_t>(body.size()));
    QVRESULT const r =
        http_.MakeHTTPRequest(timeout, tries, total, request.url, content, QV::HttpContentTypeNone, response);
    // A reply with any status but 200 is reported like a failed request.
    if (QV::Succeeded(r) && response.status.code == 200) {
        QV_TRACE_INFO(kAccountStatusClientModule, "TamselServiceStatus::ServiceStatusThreadProc Http request returned with response: %s",
                      static_cast<char const*>(response.body));
        int count = 0;
        TalErrors error = TalErrorSuccess;
        std::unique_ptr<TalServiceStatus[]> entries;
        // The first pass only counts, so that the array can be allocated to fit; the second pass
        // fills it.
        if (FetchNoOfServices(response.body, nullptr, count, error) && count != 0) {
            entries.reset(new TalServiceStatus[static_cast<size_t>(count)]());
            FetchNoOfServices(response.body, entries.get(), count, error);
        }
        if (!entries) count = 0;
        // Runs on the worker thread without holding mu_. The array is freed right after this
        // block, so the callback must copy what it keeps. The flag is still set, so a new
        // FetchServiceStatus from inside the callback gets kBusy.
        if (request.callback) request.callback(error, entries.get(), count, request.context);
    } else {
        QV_TRACE_ERROR(r, kAccountStatusClientModule, "TamselServiceStatus::ServiceStatusThreadProc Http request: failed");
        if (request.callback) request.callback(TalErrorUpdate12, nullptr, 0, request.context);
    }
    std::lock_guard<std::mutex> lock(mu_);
    inProgress_ = false;
}

QVRESULT TamselServiceStatus::Initialize() {
    http_.Restart();
    return QV::QV_OK;
}

QVRESULT TamselServiceStatus::Uninitialize() {
    http_.Stop();
    std::thread finished;
    {
        std::lock_guard<std::mutex> lock(mu_);
        // Moved out under the lock but joined after its release: Run takes mu_ as its last step,
        // so joining while holding it would deadlock.
        finished = std::move(thread_);
    }
    JoinWorker(finished);
    return QV::QV_OK;
}

}  // namespace TamselAppLayer
