#pragma once
// Where the system-log trace listener sends its lines: the system log through syslog(3) in
// the running engine, a recording fake in tests.

namespace QV {

class SyslogSink {
public:
    virtual ~SyslogSink() = default;
    // One message at `priority` (a syslog(3) priority such as LOG_INFO). Called under the
    // trace lock, possibly from any thread.
    virtual void Write(int priority, const char* message) = 0;
};

// The sink over syslog(3). Lives until process exit; safe from any thread.
SyslogSink& SystemSyslogSink();

}  // namespace QV
