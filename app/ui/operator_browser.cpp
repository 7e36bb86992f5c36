/*
 * Holds one process-wide factory in a function-local static, built on first use, so installing it
 * works whatever the order of static initialisation, and makes browser views from it on request.
 */
#include "ui/operator_browser.h"

#include <utility>

namespace SkyletApp::Ui {

namespace {

OperatorBrowserFactory& InstalledOperatorBrowserFactory() {
    static OperatorBrowserFactory factory;
    return factory;
}

}  // namespace

void SetOperatorBrowserFactory(OperatorBrowserFactory factory) {
    InstalledOperatorBrowserFactory() = std::move(factory);
}

OperatorBrowser* MakeOperatorBrowser(QWidget* parent) {
    auto const& factory = InstalledOperatorBrowserFactory();
    return factory ? factory(parent) : nullptr;
}

}  // namespace SkyletApp::Ui
