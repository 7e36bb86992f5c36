#pragma once
// The container's screens: one per tab, made by a factory each. A screen that has not been
// built yet is a PendingScreen, a bare root view that takes every hook and does nothing.
//
// Threads: GUI thread only.

#include <functional>
#include <memory>
#include <vector>

#include "ui/screen_services.h"
#include "ui/state_view_controller_base.h"

namespace SkyletApp::Ui {

struct ScreenSpec {
    int index;
    char const* className;
    std::function<std::unique_ptr<StateViewControllerBase>()> make;
};

// The 17 tabs in index order (0 initialising ... 16 connect failed).
std::vector<ScreenSpec> const& ScreenTable();
// The same table with every screen this build has in place of its pending page.
std::vector<ScreenSpec> ScreenTable(ScreenServices const& services);

class PendingScreen : public StateViewControllerBase {
    Q_OBJECT
public:
    explicit PendingScreen(QString const& className);
    bool isPending() const override { return true; }
};

}  // namespace SkyletApp::Ui
