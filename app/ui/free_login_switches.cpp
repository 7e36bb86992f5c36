/*
 * Pushes one combined flag to the engine, read afresh from both stored switches.
 */
#include "ui/free_login_switches.h"

namespace SkyletApp::Ui {

void ApplyFreeAutoConnect(EngineBridge& bridge, Settings& settings) {
    bridge.setAutoConnect(settings.isAutoOpenEnabled() && settings.isFreeAuthEnabled());
}

}  // namespace SkyletApp::Ui
