/*
 * Shows a network in range, with its name when known and one button to get online. The common base
 * builds the frame and the button and sends a press to a virtual method, so the two screens differ
 * only in their text keys and in what a press does. The constructor leaves the name line empty;
 * refreshView fills it.
 */
#include "ui/state_available_view_controller.h"

#include "controller/app_events.h"
#include "controller/app_log.h"
#include "ui/state_view_base.h"

namespace SkyletApp::Ui {

AvailableScreen::AvailableScreen(QString const& className, Keys keys, ScreenServices services)
    : ScreenBase(className, new StateViewBase(), std::move(services)), keys_(keys) {
    frame_ = makeStatusFrame("CenterIcon-NotOnline", keys_.heading1, keys_.heading2);
    // The action text is filled but stays hidden and is given no place in the layout.
    frame_.actionText->hide();
    frame_.actionText->setText(Text(keys_.actionText));
    // The virtual call is resolved at the press, when the derived screen is complete, so binding
    // it in the base constructor works.
    btnGetOnline_ = makeButton("btnGetOnline", [this] { pressGetOnlineNow(); });
    SetButtonTitle(btnGetOnline_, Text(keys_.button));
    view()->initLayoutButton(btnGetOnline_);
}

void AvailableScreen::refreshView() {
    layoutHeadingWithName(frame_.heading1, frame_.heading1Desc, keys_.heading1DescFmt, offeredSsid());
}

State_TamselAvailable_ViewController::State_TamselAvailable_ViewController(ScreenServices services)
    : AvailableScreen(QStringLiteral("State_TamselAvailable_ViewController"),
                      {"TAMSEL_AVAILABLE_HEADING1", "TAMSEL_AVAILABLE_HEADING1_DESC_FMT", "TAMSEL_AVAILABLE_HEADING2",
                       "TAMSEL_AVAILABLE_ACTION_TEXT", "TAMSEL_AVAILABLE_BUTTON1_TEXT"},
                      std::move(services)) {}

void State_TamselAvailable_ViewController::pressGetOnlineNow() {
    Settings& settings = *services_.settings;
    std::optional<QString> const name = settings.copyUsername();
    std::optional<QString> const password = settings.copyPassword();
    // An empty value counts as missing, just like an unset one: a stored name with an empty
    // password still brings up the dialog.
    bool const complete = name && !name->isEmpty() && password && !password->isEmpty();
    if (!complete) {
        if (!services_.runCredentialsDialog) {
            SKYLET_LOG(QStringLiteral("No credentials dialog: not connecting"));
            return;
        }
        // The credentials are not read again after the dialog; its result alone decides whether
        // the event is posted.
        if (!services_.runCredentialsDialog()) return;
    }
    post(Events::kTamselConnectNow);
}

State_FreeAvailable_ViewController::State_FreeAvailable_ViewController(ScreenServices services)
    : AvailableScreen(QStringLiteral("State_FreeAvailable_ViewController"),
                      {"FREE_AVAILABLE_HEADING1", "FREE_AVAILABLE_HEADING1_DESC_FMT", "FREE_AVAILABLE_HEADING2",
                       "FREE_AVAILABLE_ACTION_TEXT", "FREE_AVAILABLE_BUTTON1_TEXT"},
                      std::move(services)) {}

void State_FreeAvailable_ViewController::pressGetOnlineNow() { post(Events::kFreeTermsOfService); }

}  // namespace SkyletApp::Ui
