#pragma once
// The one process-wide connection manager behind the Tal exports, built on first use over the
// production environment. Tests may swap its environment (TalEngine::SetEnvironment) while it
// is not initialised.

namespace TamselAppLayer {

class TalEngine;

TalEngine& GlobalTalEngine();

}  // namespace TamselAppLayer
