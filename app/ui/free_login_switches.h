#pragma once
// The engine's automatic connection to free networks follows the two stored switches: it is on
// exactly when "connect automatically" (autoOpen) and "always accept the terms" (freeAuth) are
// both on. Every screen that changes either switch calls this once after storing.
//
// Threads: GUI thread (the settings and the bridge are safe from any thread).

#include "controller/engine_bridge.h"
#include "controller/settings.h"

namespace SkyletApp::Ui {

void ApplyFreeAutoConnect(EngineBridge& bridge, Settings& settings);

}  // namespace SkyletApp::Ui
