/*
 * Times a series of TCP connects to one host and reduces them to minimum, mean, maximum and an
 * estimated route speed. NewRttResult fixes the number of samples, and the second DoRttTests fills
 * that result; the first only wraps a stop flag for it. Connections stay open until the loop ends,
 * and a stopped series still gets its summary from the samples taken so far.
 */
#include "testlib/rtt_tests.h"

#include <algorithm>

#include "testlib/audit_log.h"
#include "testlib/http_client.h"
#include "testlib/ip_text.h"
#include "testlib/run_clock.h"
#include "testlib/sockets.h"

namespace Trevanta {

RttResult* NewRttResult(int count) {
    if (count < 1) return nullptr;
    auto* result = new RttResult;
    result->count = std::min(count, kMaxRttSamples);
    result->samples.assign(static_cast<size_t>(result->count), -1);
    return result;
}

void DeleteRttResult(RttResult* result) { delete result; }

int GetRouteSpeedFromRtt(int rttMs) {
    if (rttMs < 1) return -1;
    // Kilobits per second equal bits per millisecond, so no further scaling is needed: 20 ms gives
    // 524280 / 20 = 26214.
    return static_cast<int>(65535LL * 8 / rttMs);
}

int DoRttTests(const char* host, int port, int httpPort, bool httpFallback, RttResult* result,
               const std::atomic<bool>* stop) {
    return DoRttTests(host, port, httpPort, httpFallback, result,
                      [stop] { return stop != nullptr && stop->load(); });
}

int DoRttTests(const char* host, int port, int httpPort, bool httpFallback, RttResult* result,
               const std::function<bool()>& stopped) {
    if (result == nullptr) return -1;
    std::string name = host ? host : "";
    // Only the part before a colon is looked up, so "host:8080" is checked as "host".
    if (StringToIp(name.substr(0, name.find(':')).c_str()) == 0) {
        AuditLog("Rtt test: DNS lookup failed\n");
        return -12;
    }
    result->minimum = result->mean = result->maximum = result->routeSpeed = -1;
    std::vector<SOCK*> open;
    int64_t sum = 0;
    int good = 0;
    int status = 0;
    for (int i = 0; i < result->count; ++i) {
        if (stopped && stopped()) {
            status = -10;
            break;
        }
        int rtt = -1;
        SOCK* sock = TcpConnectGetRttSetBuffers(name.c_str(), port, &rtt, 0, 0, stopped);
        if (sock == nullptr && stopped && stopped()) {
            status = -10;
            break;
        }
        if (sock == nullptr && i == 0 && httpFallback && port != httpPort) {
            AuditLog("Rtt test failed to %s port %d. Switching to HTTP\n", name.c_str(), port);
            // The switch holds for the rest of the series, even if this connect fails too, so
            // later samples time the HTTP port.
            port = httpPort;
            uint32_t start = GetMsTicks();
            sock = HttpConnect(nullptr, name.c_str(), port, stopped);
            // At least 1 ms: a connect within one tick would read 0, for which there is no route
            // speed.
            rtt = sock ? std::max<int>(1, static_cast<int>(TicksSince(start))) : -1;
        } else if (sock == nullptr) {
            AuditLog("Rtt Test: Failed to open socket\n");
        }
        result->samples[static_cast<size_t>(i)] = sock ? rtt : -1;
        if (sock) {
            open.push_back(sock);
            if (good == 0 || rtt < result->minimum) result->minimum = rtt;
            if (good == 0 || rtt > result->maximum) result->maximum = rtt;
            sum += rtt;
            ++good;
        }
        Suspend(100);
    }
    for (SOCK* sock : open) CloseSocket(sock);
    if (good > 0) {
        // Failed connects are left out: samples of 20, -1 and 31 give 51 / 2 = 25.
        result->mean = static_cast<int>(sum / good);
        result->routeSpeed = GetRouteSpeedFromRtt(result->minimum);
    }
    return status;
}

void ShowRttResult(const char* title, const RttResult& result) {
    AuditLog("%s", title ? title : "");
    AuditLog(": %d samples\n", result.count);
    for (int32_t sample : result.samples) AuditLog("%5dms\n", sample);
    AuditLog("Min=%dms, Max=%dms, Avg=%dms. Route speed=%dKbps\n", result.minimum, result.maximum, result.mean,
             result.routeSpeed);
}

}  // namespace Trevanta
