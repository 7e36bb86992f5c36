#pragma once
// What the screens reach outside the window: the state machine they post to, the engine bridge
// they read, the stored settings, and two actions that live elsewhere (the credentials dialog and
// the manual software update). The program fills it once; tests give their own doubles.
//
// Threads: GUI thread only. The referenced objects outlive every screen.

#include <functional>

#include "controller/engine_bridge.h"
#include "controller/settings.h"
#include "controller/state_machine.h"

namespace SkyletApp::Ui {

struct ScreenServices {
    StateMachine* machine = nullptr;
    EngineBridge* bridge = nullptr;
    Settings* settings = nullptr;
    // Runs the credentials dialog modally; false only when the user cancelled it (Cancel or
    // Escape); OK, whatever the fields hold, and the close box give true. Unset: logged and taken
    // as cancelled.
    std::function<bool()> runCredentialsDialog;
    // The settings screen's "update software" button: returns when the update road ends.
    // Unset: logged, nothing happens.
    std::function<void()> manualSoftwareUpdate;
};

}  // namespace SkyletApp::Ui
