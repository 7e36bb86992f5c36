/*
 * Builds a static start screen: the constructor creates the heading, picture and action text, lays
 * them out and fills in fixed texts, and nothing changes them afterwards, so the screen needs no
 * observer, timer or clean-up.
 */
#include "ui/state_init_view_controller.h"

#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

State_Init_ViewController::State_Init_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Init_ViewController"), new StateViewBase(), std::move(services)) {
    fieldHeading1_ = makeField("fieldHeading1");
    image_ = makeImage("image", "CenterIcon-NotOnline");
    fieldActionText_ = makeField("fieldActionText");
    view()->initLayoutHeader1Only(fieldHeading1_);
    layoutImage(image_);
    view()->initLayoutActionText(fieldActionText_);
    fieldHeading1_->setText(Text("APPSTR_TAMSEL_APPNAME"));
    fieldActionText_->setText(Text("INITIALIZING_MESSAGE"));
}

}  // namespace SkyletApp::Ui
