#include "applayer/tal_engine_parts.h"

#include "applayer/tal_engine.h"

namespace TamselAppLayer {

void TalEnginePartsDeleter::operator()(TalEngineParts* parts) const { delete parts; }

}  // namespace TamselAppLayer
