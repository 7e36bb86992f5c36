#pragma once
// The container's screens: one per tab, made by a factory each. A screen that has not been
// built yet is a PendingScreen, a bare root view that takes every hook and does nothing.
//
// Threads: GUI thread only.

#include <functional>
#include <memory>
#include <vector>

#include "ui/state_view_controller_base.h"

namespace SkyletApp {
class EngineBridge;
class Settings;
class StateMachine;
}  // namespace SkyletApp

namespace SkyletApp::Ui {

// What a screen may use; all outlive the container.
struct ScreenContext {
    StateMachine& machine;
    EngineBridge& bridge;
    Settings& settings;
};

struct ScreenSpec {
    int index;
    char const* className;
    std::function<std::unique_ptr<StateViewControllerBase>(ScreenContext const&)> make;
};

// The 17 tabs in index order (0 initialising ... 16 connect failed).
std::vector<ScreenSpec> const& ScreenTable();

class PendingScreen : public StateViewControllerBase {
    Q_OBJECT
public:
    explicit PendingScreen(QString const& className);
    bool isPending() const override { return true; }
};

}  // namespace SkyletApp::Ui
