// The usage-event reporter: built with the reporter. Until then no event is queued, and every
// request to queue one reports that it was not.

#include "applayer/tal_engine.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

TalErrors TalEngine::InitializeUsageReporter() { return TalErrorSuccess; }

void TalEngine::UninitializeUsageReporter() {}

QVRESULT TalEngine::UsageQueueCheckEvent(QV::QvString const&, char const*, QV::QvString const&,
                                         QV::QvArray<QV::WiFiNetwork> const&) {
    return QV::QV_E_FAIL;
}

QVRESULT TalEngine::UsageQueueUiEvent(QV::QvString const&, QV::QvString const&, QV::QvArray<QV::WiFiNetwork> const&) {
    return QV::QV_E_FAIL;
}

QVRESULT TalEngine::UsageQueueUpdateEvent(QV::QvString const&, char const*, char const*, char const*, char const*,
                                          QV::QvString const&, QV::QvString const&,
                                          QV::QvArray<QV::WiFiNetwork> const&) {
    return QV::QV_E_FAIL;
}

}  // namespace TamselAppLayer
