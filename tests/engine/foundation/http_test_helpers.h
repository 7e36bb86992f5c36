#pragma once
// Helpers shared by the HTTP client tests: a trace recorder, an event-sink recorder and a
// parameter record aimed at a loopback URL.

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/http_req_resp_events.h"
#include "foundation/http_request_params.h"
#include "foundation/trace_listener.h"
#include "foundation/tracer.h"

namespace QVTest {

// Records every trace message while it lives. OnTrace runs under the trace lock; the reads
// below take the same lock.
class TraceRecorder final : public QV::TraceListener {
public:
    TraceRecorder() { QV::Tracer::GetInstance()->AddTraceListener(this); }
    ~TraceRecorder() { QV::Tracer::GetInstance()->RemoveTraceListener(this); }
    void OnTrace(int, QV::QvString module, QV::TraceEventTypes, const char*, int, const char* message) override {
        lines_.push_back(std::string(static_cast<const char*>(module)) + ": " + message);
    }
    void SetFilter(const char*, const char*) override {}
    std::vector<std::string> Lines() {
        QV::TraceLock lock;
        return lines_;
    }
    bool AnyContains(const std::string& text) {
        auto lines = Lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; });
    }
    int CountContaining(const std::string& text) {
        auto lines = Lines();
        return static_cast<int>(
            std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
    }

private:
    std::vector<std::string> lines_;  // guarded by the trace lock
};

// Records what an exchange reported. Called on the sending thread only; `mu` lets another
// thread watch the progress.
class EventRecorder final : public QV::HttpReqRespEvents {
public:
    void OnStatus(QV::HttpStatusCode status) override {
        std::lock_guard<std::mutex> lock(mu);
        statusCalls.push_back(status.code);
    }
    void OnHeader(QV::QvString& name, QV::QvString& value) override {
        std::lock_guard<std::mutex> lock(mu);
        headers.emplace_back(static_cast<const char*>(name), static_cast<const char*>(value));
    }
    void OnProgressPercent(int percent) override {
        std::lock_guard<std::mutex> lock(mu);
        percents.push_back(percent);
    }
    void OnMessageBody(int length, QV::QvString& body) override {
        std::lock_guard<std::mutex> lock(mu);
        bodyLengths.push_back(length);
        lastBody = static_cast<const char*>(body);
    }

    std::mutex mu;
    std::vector<int> statusCalls;  // guarded by mu
    std::vector<std::pair<std::string, std::string>> headers;
    std::vector<int> percents;
    std::vector<int> bodyLengths;
    std::string lastBody;
};

inline QV::HttpRequestParams ParamsFor(const std::string& url, int timeoutSeconds = 10) {
    QV::HttpRequestParams p;
    p.url = url.c_str();
    p.timeoutSeconds = timeoutSeconds;
    return p;
}

inline std::string Text(const QV::QvString& s) { return std::string(static_cast<const char*>(s), s.GetLength()); }

inline std::string MapValue(QV::QvStringMap& map, const char* key) {
    QV::QvString v;
    return map.Lookup(key, v) ? Text(v) : std::string("<absent>");
}

}  // namespace QVTest
