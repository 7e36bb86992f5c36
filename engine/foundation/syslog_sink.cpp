#include "foundation/syslog_sink.h"

#include <syslog.h>

namespace QV {
namespace {

class SystemSink final : public SyslogSink {
public:
    void Write(int priority, const char* message) override { ::syslog(priority, "%s", message ? message : ""); }
};

}  // namespace

SyslogSink& SystemSyslogSink() {
    static SystemSink* const sink = new SystemSink();  // never destroyed: threads may trace at exit
    return *sink;
}

}  // namespace QV
