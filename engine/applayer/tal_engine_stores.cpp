// The probe and rating caches and the free-network exclusion list of the data folder.

#include "applayer/tal_engine.h"
#include "applayer/tal_engine_parts.h"
#include "foundation/tracer.h"

namespace TamselAppLayer {

TalErrors TalEngine::OpenCaches() {
    return Parts().caches.Open(DataPath()) ? TalErrorSuccess : TalErrorGeneral;
}

void TalEngine::CloseCaches() { Parts().caches.Close(); }

TalErrors TalEngine::OpenExclusionList() {
    QVRESULT const r = Parts().exclusions.Initialize(DataPath(), FreeNetworksExclusionList::kFileName);
    if (QV::Failed(r)) {
        QV_TRACE_ERROR(r, "TAL", "TalEngine::Initialize FreeNetworksExclusionList::Initialize failed");
        return TalErrorGeneral;
    }
    return TalErrorSuccess;
}

void TalEngine::CloseExclusionList() { Parts().exclusions.Uninitialize(); }

}  // namespace TamselAppLayer
