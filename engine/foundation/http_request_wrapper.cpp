/*
 * Sends a request built from a URL and an optional body, and repeats it after a time-out or a
 * failed name lookup while the limits on attempts and seconds allow. The public calls create a
 * local parameter record, Prepare fills it and configures this object from it, and
 * MakeHTTPRequestInternal loops over Send. The record is separate from what the object sends with,
 * so a later change to it takes effect only through SetRequestParams.
 */
#include "foundation/http_request_wrapper.h"

#include <climits>
#include <cstdint>

#include "foundation/clock.h"
#include "foundation/tracer.h"
#include "foundation/uas_util.h"

namespace QV {
namespace {

constexpr char kHttpRequestWrapperModule[] = "HTTP";
constexpr int64_t kPauseBetweenAttemptsMs = 1000;

}  // namespace

void HttpRequestWrapper::Prepare(int timeoutSeconds, QvString const& userAgent, QvString const& url,
                                 QvString const& body, QvArray<HttpRequestWrapperHeader> const* headers,
                                 HttpRequestParams& record) {
    record.reset();
    record.proxyType = 1;
    record.userAgent = userAgent;
    record.url = url;
    // A redirect is handed back as the answer: Send reports 302 as completed, so it is not
    // retried.
    record.followLocation = false;
    record.timeoutSeconds = timeoutSeconds;
    record.certificateFlags = 0;
    // Comes before the headers and the body are added, because it would drop them.
    Reset();
    if (headers) {
        for (HttpRequestWrapperHeader const& h : *headers) AddHttpHeader(h.name, h.value);
    }
    if (body.GetLength() != 0) {
        record.method = kHttpMethodPostForm;
        AddContent(HttpContentTypeNone, body);
    } else {
        record.method = kHttpMethodGet;
    }
    SetRequestParams(record);
}

QVRESULT HttpRequestWrapper::MakeHTTPRequest(int timeoutSeconds, int maxAttempts, int maxSeconds, QvString url,
                                             QvString body, HttpRequestContentType /*contentType*/,
                                             HttpResponse& response) {
    HttpRequestParams record;
    Prepare(timeoutSeconds, UasUtil::GetUAS(), url, body, nullptr, record);
    return MakeHTTPRequestInternal(maxAttempts, maxSeconds, record, response);
}

QVRESULT HttpRequestWrapper::MakeHTTPRequestEx(int timeoutSeconds, int maxAttempts, int maxSeconds, QvString userAgent,
                                               QvString url, QvString body, HttpRequestContentType /*contentType*/,
                                               QvArray<HttpRequestWrapperHeader>& headers, HttpResponse& response) {
    HttpRequestParams record;
    Prepare(timeoutSeconds, userAgent, url, body, &headers, record);
    return MakeHTTPRequestInternal(maxAttempts, maxSeconds, record, response);
}

QVRESULT HttpRequestWrapper::MakeHTTPRequestInternal(int maxAttempts, int maxSeconds, HttpRequestParams& record,
                                                     HttpResponse& response) {
    // Limits that allow no attempt are a caller's mistake, not a request that succeeded.
    if (maxAttempts <= 0 || maxSeconds < 0) {
        QV_TRACE_ERROR(QV_E_INVALIDARG, kHttpRequestWrapperModule, "HttpRequestWrapper::MakeHTTPRequest invalid limits: %d attempts, %d seconds",
                       maxAttempts, maxSeconds);
        return QV_E_INVALIDARG;
    }
    Clock& clock = CurrentClock();
    int64_t const startMs = clock.NowSteadyMs();
    QVRESULT result = QV_OK;
    int attempts = 0;
    bool limitsReached = false;
    for (;;) {
        ++attempts;
        int64_t elapsedSeconds = (clock.NowSteadyMs() - startMs) / 1000;
        // `attempts` already counts the attempt about to start, so with maxAttempts 3 the fourth
        // pass stops here. Whole seconds are compared, so with maxSeconds 10 an attempt may still
        // start at 10.9 s; one that is running is not cut short by this limit.
        if (attempts > maxAttempts || elapsedSeconds > maxSeconds) {
            limitsReached = true;
            break;
        }
        QV_TRACE_INFO(kHttpRequestWrapperModule, "HttpRequestWrapper::MakeHTTPRequest( %s )", static_cast<char const*>(record.url));
        result = Send(response, nullptr, false);
        if (Succeeded(result)) break;
        // Other failures, a cancelled Send among them, end the loop at once.
        if (result != QV_HTTP_E_TIMEOUT && result != QV_HTTP_E_NAME_NOT_RESOLVED) break;

        QV_TRACE_ERROR(result, kHttpRequestWrapperModule, "HttpRequestWrapper::MakeHTTPRequest HTTP send failed with %s after retries: %i",
                       result == QV_HTTP_E_NAME_NOT_RESOLVED ? "HttpErrorNameNotResolved" : "HttpErrorInternetTimeout",
                       attempts);
        // No pause after the last allowed attempt, since the next pass only stops the loop.
        if (attempts < maxAttempts) clock.SleepMs(kPauseBetweenAttemptsMs);
        // A time-out of 30 s becomes 60, then 120; the bound keeps the doubling from overflowing
        // an int, and a larger value stays as it is.
        if (record.timeoutSeconds <= INT_MAX / 2) record.timeoutSeconds *= 2;
        QV_TRACE_ERROR(result, kHttpRequestWrapperModule, "HttpRequestWrapper::MakeHTTPRequest HTTP changing timeout to %d",
                       record.timeoutSeconds);
        SetRequestParams(record);
    }
    // When the limits ended the loop, the failed attempts have already been traced above and
    // `result` still holds the last failure.
    if (!limitsReached) {
        if (Succeeded(result)) {
            QV_TRACE_ERROR(result, kHttpRequestWrapperModule, "HttpRequestWrapper::MakeHTTPRequest HTTP send Succeeded");
        } else {
            QV_TRACE_ERROR(result, kHttpRequestWrapperModule, "HttpRequestWrapper::MakeHTTPRequest HTTP send failed with Status: %i %s ",
                           static_cast<int>(response.status.code), static_cast<char const*>(response.status.reason));
        }
    }
    return result;
}

}  // namespace QV
