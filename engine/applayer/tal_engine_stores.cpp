// The probe and rating caches and the free-network exclusion list: built with the stores. Until
// then nothing is opened, and selection has no cached verdicts and no exclusions.

#include "applayer/tal_engine.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

TalErrors TalEngine::OpenCaches() {
    QV_TRACE_WARNING(0, "TAL", "TalEngine::OpenCaches probe and rating caches are not available in this build");
    return TalErrorSuccess;
}

void TalEngine::CloseCaches() {}

TalErrors TalEngine::OpenExclusionList() {
    QV_TRACE_WARNING(0, "TAL", "TalEngine::OpenExclusionList exclusion list is not available in this build");
    return TalErrorSuccess;
}

void TalEngine::CloseExclusionList() {}

}  // namespace TamselAppLayer
