#pragma once
// The process-wide connection manager (behind the exported functions and the facade) lent to one
// test over the test's environment: set on construction, and on destruction stopped, rid of the
// facade's delegate and given back the Linux environment, wherever a failed assertion left the
// test. A start left running would keep the environment and the callbacks' context the test is
// about to destroy, and every later test in the process would then fail to set its own.
//
// Declare it after the environment and everything the callbacks reach, so that it goes first.

#include "applayer/linux_tal_environment.h"
#include "applayer/tal_api.h"
#include "applayer/tal_engine.h"
#include "applayer/tal_environment.h"
#include "applayer/tal_exports.h"
#include "applayer/tal_facade.h"

namespace TalTest {

class GlobalEngineGuard {
public:
    explicit GlobalEngineGuard(TamselAppLayer::TalEnvironment& env)
        : installed_(TamselAppLayer::GlobalTalEngine().SetEnvironment(env)) {}
    ~GlobalEngineGuard() {
        TalUninitialize();
        TamselAppLayer::TamselApplicationLayer::Shared().SetDelegate(nullptr);
        TamselAppLayer::GlobalTalEngine().SetEnvironment(TamselAppLayer::LinuxTalEnvironment::Instance());
    }
    GlobalEngineGuard(GlobalEngineGuard const&) = delete;
    GlobalEngineGuard& operator=(GlobalEngineGuard const&) = delete;

    // False when the engine was running already (a test before this one left it so).
    bool Installed() const { return installed_; }

private:
    bool const installed_;
};

}  // namespace TalTest
