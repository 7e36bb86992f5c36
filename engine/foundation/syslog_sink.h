#pragma once
// Where the system-log trace listener sends its lines: the system log through syslog(3) in
// the running engine, a recording fake in tests.

#include <cstdint>
#include <string>
#include <utility>

namespace QV {

class SyslogSink {
public:
    virtual ~SyslogSink() = default;
    // One message at `priority` (a syslog(3) priority such as LOG_INFO). Called under the
    // trace lock, possibly from any thread.
    virtual void Write(int priority, const char* message) = 0;
};

// The sink over syslog(3). Lives until process exit; safe from any thread. While the system
// log's socket is missing (a container, a minimal system), syslog(3) would make and drop a
// socket for every line, which costs more than the line itself; such lines could go nowhere,
// so the sink looks for the socket at most once a second and drops them in between.
SyslogSink& SystemSyslogSink();

// Whether the system log's socket exists, looked for at most once per `intervalMs` of the
// times given. Used under the caller's lock; no lock of its own.
class SyslogSocketWatch {
public:
    explicit SyslogSocketWatch(std::string path, int64_t intervalMs = 1000)
        : path_(std::move(path)), intervalMs_(intervalMs) {}
    bool Present(int64_t nowMs);

private:
    std::string path_;
    int64_t intervalMs_;
    bool checked_ = false;
    bool present_ = false;
    int64_t lastCheckMs_ = 0;
};

}  // namespace QV
