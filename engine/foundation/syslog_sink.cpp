/*
 * Drops lines while the log socket is absent and otherwise hands them to syslog, reusing one stat
 * result between looks.
 */
#include "foundation/syslog_sink.h"

#include <sys/stat.h>
#include <syslog.h>

#include "foundation/clock.h"

namespace QV {
namespace {

class SystemSink final : public SyslogSink {
public:
    void Write(int priority, const char* message) override {
        if (!socket_.Present(CurrentClock().NowSteadyMs())) {
            return;
        }
        ::syslog(priority, "%s", message ? message : "");
    }

private:
    SyslogSocketWatch socket_{"/dev/log"};  // under the trace lock
};

}  // namespace

bool SyslogSocketWatch::Present(int64_t nowMs) {
    // With the default 1000 ms, a look at 5000 still answers at 5999 and is repeated at 6000; a
    // clock that went backwards also forces one.
    if (!checked_ || nowMs - lastCheckMs_ >= intervalMs_ || nowMs < lastCheckMs_) {
        struct stat st {};
        present_ = ::stat(path_.c_str(), &st) == 0;
        checked_ = true;
        lastCheckMs_ = nowMs;
    }
    return present_;
}

SyslogSink& SystemSyslogSink() {
    static SystemSink* const sink = new SystemSink();  // never destroyed: threads may trace at exit
    return *sink;
}

}  // namespace QV
