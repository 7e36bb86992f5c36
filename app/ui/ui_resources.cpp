#include "ui/ui_resources.h"

#include <QtGlobal>

// Q_INIT_RESOURCE must be used outside any namespace.
static void InitSkyletImages() { Q_INIT_RESOURCE(skylet_images); }

namespace SkyletApp::Ui {

void InitResources() {
    static bool const done = [] {
        InitSkyletImages();
        return true;
    }();
    (void)done;
}

}  // namespace SkyletApp::Ui
