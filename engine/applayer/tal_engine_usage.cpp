// The usage-event reporter of the data folder ("nurext.dat"), uploading to the usage-event
// endpoint once the installation has a registration number. The reporter object outlives
// Uninitialize (it is only closed), so an application thread that reaches it during a shutdown
// finds it closed rather than gone; it is rebuilt only over another environment.

#include "applayer/qv_core.h"
#include "applayer/tal_configuration.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "foundation/os_info.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

// Reuses the reporter when adapter, core and settings are the same objects as before, compared by
// address, and then only initializes it again.
TalErrors TalEngine::InitializeUsageReporter() {
    TalEngineServices& s = Parts().services;
    if (!s.usage || s.usage->Adapter() != Adapter() || &s.usageHost->Core() != &Core() ||
        &s.usageHost->Settings() != &Configuration()) {
        // The reporter holds a plain pointer to the host, so it has to go before the host is
        // replaced; otherwise it would briefly point to a destroyed object.
        s.usage.reset();
        s.usageHost = std::make_unique<TalUsageReporterHost>(Core(), Configuration());
        s.usage = std::make_unique<NetworksUsageReporterEx>(Adapter(), s.usageHost.get());
    }
    QV::QvString osInfo;
    QV::OSInfo::GetOSInfo(osInfo);
    QvVersion version{};
    QV::QvString engineVersion;
    // A missing version is no reason to fail: the reporter then starts with an empty engine
    // version.
    if (Core().GetVersion(&version) == QvSuccess) {
        // Ends the text within its array, so the conversion below can't read past it.
        version.engineVersion[sizeof(version.engineVersion) - 1] = '\0';
        engineVersion = version.engineVersion;
    }
    // The file name is appended without a separator, so the data path has to end with one.
    QVRESULT const r = s.usage->Initialize(DataPath() + "nurext.dat", Configuration().GetUserEventReportingUrl(),
                                           Configuration().GetBrand(), osInfo, clientVersion_, engineVersion,
                                           GetSCCCode(), true, this);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, "TAL", "TalEngine::Initialize NetworksUsageReporterEx::Initialize failed");
        return TalErrorGeneral;
    }
    return TalErrorSuccess;
}

void TalEngine::UninitializeUsageReporter() {
    TalEngineServices& s = Parts().services;
    // The pointer is null if no reporter was ever made. The object itself is kept for the next
    // InitializeUsageReporter.
    if (s.usage) s.usage->Uninitialize();
}

// QV_E_FAIL here means that no reporter was ever built; a closed one still exists and gives its
// own answer. A null text is queued as an empty one.
QVRESULT TalEngine::UsageQueueCheckEvent(QV::QvString const& user, char const* text, QV::QvString const& report,
                                         QV::QvArray<QV::WiFiNetwork> const& scanList) {
    NetworksUsageReporterEx* usage = Parts().services.usage.get();
    if (!usage) return QV::QV_E_FAIL;
    return usage->QueueCheckEvent(user, text ? text : "", report, scanList);
}

QVRESULT TalEngine::UsageQueueUiEvent(QV::QvString const& user, QV::QvString const& reason,
                                      QV::QvArray<QV::WiFiNetwork> const& scanList) {
    NetworksUsageReporterEx* usage = Parts().services.usage.get();
    if (!usage) return QV::QV_E_FAIL;
    return usage->QueueUiEvent(user, reason, scanList);
}

// Each of the four texts is checked separately, so one null leaves the others intact.
QVRESULT TalEngine::UsageQueueUpdateEvent(QV::QvString const& user, char const* a, char const* b, char const* c,
                                          char const* d, QV::QvString const& start, QV::QvString const& end,
                                          QV::QvArray<QV::WiFiNetwork> const& scanList) {
    NetworksUsageReporterEx* usage = Parts().services.usage.get();
    if (!usage) return QV::QV_E_FAIL;
    return usage->QueueUpdateEvent(user, a ? a : "", b ? b : "", c ? c : "", d ? d : "", start, end, scanList);
}

}  // namespace TamselAppLayer
