/*
 * Gathers account, software and hotspot directory settings in one form, with a help panel that
 * slides over it. The constructor only builds and places widgets; refreshView fills in the values
 * from the settings and the engine, and runs again after engine start and after the maintenance
 * buttons. Switch clicks report a reason, store the value and, for the two free-login switches,
 * pass the result on to the engine. The help panel is a child view parked to the right, moved by a
 * single animation that has to be stopped before the panel is placed by hand.
 */
#include "ui/state_settings_view_controller.h"

#include <QPropertyAnimation>

#include "alert/alert_box.h"
#include "controller/app_events.h"
#include "controller/app_log.h"
#include "controller/localized.h"
#include "ui/app_version.h"
#include "ui/button_text.h"
#include "ui/free_login_switches.h"
#include "ui/gui_observer.h"
#include "ui/state_free_wifi_terms_view_controller.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {

// Turning off this setting hides all the free-login controls; the one below hides only the
// automatic pair.
constexpr char kFreeLoginSetting[] = "/client/free-login/";
constexpr char kAutoFreeLoginSetting[] = "/client/free-login/auto/";
constexpr int kW = StateViewBase::kWidth;
constexpr int kH = StateViewBase::kHeight;

// Places `w` by its top-left corner (the form reads top down).
void At(QWidget* w, int x, int top, int width, int height) { w->setGeometry(x, top, width, height); }

}  // namespace

State_Settings_ViewController::State_Settings_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_Settings_ViewController"), new StateViewBase(), std::move(services)) {
    view()->setDrawFullRect(true);
    setDrawFullRect(true);

    // The form's rows share a right edge at 370: a section heading is 20 + 350, the user name 132
    // + 238, a directory value 192 + 178 and the reset button 200 + 170. Keep to it when moving a
    // column.
    At(heading("headingMyAcct", "SETTINGS_MY_ACCOUNTS_HEADING", true), 20, 14, 350, 22);
    At(heading("headingUsername", "SETTINGS_USERNAME", false), 20, 40, 110, 22);
    changeUsername_ = new QPushButton(view());
    changeUsername_->setObjectName(QStringLiteral("changeUsername"));
    changeUsername_->setCursor(Qt::PointingHandCursor);
    changeUsername_->setFont(LinkFont());
    changeUsername_->setStyleSheet(
        QStringLiteral("QPushButton { border: none; color: rgb(44,191,227); text-align: left; }"));
    connect(changeUsername_, &QPushButton::clicked, this, [this] { clickEditUsername(); });
    At(changeUsername_, 132, 40, 238, 22);

    At(heading("headingSoftwareSettings", "SETTINGS_SOFTWARE_HEADING", true), 20, 74, 350, 22);
    enableNotifications_ = makeSwitch("enableNotifications", "SETTINGS_NOTIFY_WIFI",
                                      &State_Settings_ViewController::clickEnableNotifications);
    enableSounds_ = makeSwitch("enableSounds", "SETTINGS_ENABLE_SOUNDS", &State_Settings_ViewController::pressEnableSounds);
    enableFree_ = makeSwitch("enableFree", "SETTINGS_ALWAYS_ACCEPT_TOS", &State_Settings_ViewController::clickEnableFree);
    enableAutoOpen_ =
        makeSwitch("enableAutoOpen", "SETTINGS_AUTOCONNECT_FREE", &State_Settings_ViewController::enableAutoOpen);
    At(enableNotifications_, 28, 98, 330, 22);
    At(enableSounds_, 28, 122, 330, 22);
    // The two free-login switches are 300 wide and end at 328, which leaves room for the help
    // buttons at 340; the two above have no help button and run on to 358.
    At(enableFree_, 28, 146, 300, 22);
    At(enableAutoOpen_, 28, 170, 300, 22);
    freeAcceptHelp_ = MakeHelpButton(view(), "freeAcceptHelp");
    autoConnectHelp_ = MakeHelpButton(view(), "autoConnectHelp");
    connect(freeAcceptHelp_, &QToolButton::clicked, this, [this] { clickFreeAcceptHelp(); });
    connect(autoConnectHelp_, &QToolButton::clicked, this, [this] { clickAutoConnectHelp(); });
    // One lower than its switch, so that the 20 high button is centred on the 22 high row.
    At(freeAcceptHelp_, 340, 147, 20, 20);
    At(autoConnectHelp_, 340, 171, 20, 20);

    At(heading("headingSoftwareVersion", "SETTINGS_SOFTWARE_VERSION", false), 20, 202, 110, 22);
    softwareVersion_ = makeField("softwareVersion");
    softwareVersion_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    softwareVersion_->setFont(StyleFont(QStringLiteral("Lucida Grande"), 12));
    At(softwareVersion_, 132, 202, 238, 22);
    updateSoftwareBtn_ = makeButton("updateSoftwareBtn", [this] { clickUpdateSoftware(); });
    SetButtonTitle(updateSoftwareBtn_, Text("SETTINGS_UPDATE_SOFTWARE_BTN"));
    At(updateSoftwareBtn_, 20, 230, 200, 30);

    At(heading("headingHotspotDirectory", "SETTINGS_HOTSPOT_DIR_HEADING", true), 20, 274, 350, 22);
    At(heading("headingCurrSSID", "SETTINGS_CURRENT_SSID", false), 20, 300, 170, 22);
    currSSID_ = makeField("currSSID");
    At(currSSID_, 192, 300, 178, 22);
    At(heading("headingdDirVersion", "SETTINGS_DIR_VERSION", false), 20, 324, 170, 22);
    directoryVersion_ = makeField("directoryVersion");
    At(directoryVersion_, 192, 324, 178, 22);
    for (QLabel* value : {currSSID_, directoryVersion_}) {
        value->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
        value->setFont(StyleFont(QStringLiteral("Lucida Grande"), 12));
    }
    // The directory's two maintenance buttons side by side: update (the progress window runs
    // until the engine reports) and reset.
    updateHotspotsBtn_ = makeButton("updateHotspotsBtn", [this] { clickUpdateHotspots(); });
    SetButtonTitle(updateHotspotsBtn_, Text("SETTINGS_UPDATE_HOTSPOT_BTN"));
    At(updateHotspotsBtn_, 20, 352, 170, 30);
    resetHotspotDirBtn_ = makeButton("resetHotspotDirBtn", [this] { clickResetHotspots(); });
    SetButtonTitle(resetHotspotDirBtn_, Text("SETTINGS_RESET_HOTSPOT_BTN"));
    At(resetHotspotDirBtn_, 200, 352, 170, 30);
    for (TamselButton* b : {updateSoftwareBtn_, updateHotspotsBtn_, resetHotspotDirBtn_}) {
        SetButtonTextFont(b, QStringLiteral("Lucida Grande"), 12);
        SetButtonTextColor(b, Qt::white);
    }
    // The heading helper sets up a single centred line, so this longer message needs wrapping, top
    // alignment and its own colour afterwards.
    QLabel* care = heading("headingCustomerCare", "SETTINGS_CUST_CARE_MESSAGE", false);
    care->setWordWrap(true);
    care->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette grey = care->palette();
    grey.setColor(QPalette::WindowText, TextGrey());
    care->setPalette(grey);
    At(care, 20, 396, 350, 80);

    // The help panel waits just outside the view's right edge.
    helpView_ = new StateViewBase(QRect(kW, 0, kW, kH), view());
    helpView_->setObjectName(QStringLiteral("State_SettingsHelp_View"));
    helpView_->setDrawFullRect(true);
    backButton_ = new MouseDownTextField(helpView_);
    backButton_->setObjectName(QStringLiteral("backButton"));
    backButton_->setDelegate(this);
    backButton_->initLinkFieldWithText(Text("APPSTR_TAMSEL_BACK"));
    backButton_->setTextFormat(Qt::PlainText);
    At(backButton_, 14, 14, 120, 20);
    htmlViewer_ = new LocalHtmlView(helpView_);
    htmlViewer_->setObjectName(QStringLiteral("htmlViewer"));
    htmlViewer_->setFrameShape(QFrame::NoFrame);
    htmlViewer_->setInterceptHandler([this](LinkAction a) {
        post(a == LinkAction::Faq ? Events::kHtmlViewerFaq : Events::kHtmlViewerCustomerAgreement);
    });
    At(htmlViewer_, 10, 38, kW - 20, kH - 48);
    // One animation object serves both directions; slideHelpView sets its duration and end points
    // on each run.
    slide_ = new QPropertyAnimation(helpView_, "pos", this);

    // Values such as the directory version come from the engine, so the form is filled again once
    // the engine reports a successful start.
    initToken_ = ObserveOnGui(*services_.machine, Events::kInitSuccess, this, [this] { refreshView(); });
}

// The observer's callback uses this object, so it is removed before the object goes away.
State_Settings_ViewController::~State_Settings_ViewController() { services_.machine->removeObserver(initToken_); }

// Makes a fixed label of the form. A section heading gets the larger bold font and the red colour,
// any other label the plain font and its default colour.
QLabel* State_Settings_ViewController::heading(char const* objectName, char const* key, bool section) {
    QLabel* field = makeField(objectName);
    field->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    field->setFont(section ? StyleFont(QStringLiteral("Helvetica Bold"), 14) : StyleFont(QStringLiteral("Lucida Grande"), 12));
    if (section) {
        QPalette palette = field->palette();
        palette.setColor(QPalette::WindowText, HeaderRed());
        field->setPalette(palette);
    }
    field->setText(Text(key));
    return field;
}

// Builds a check box whose click calls the given member function with the new state. Setting the
// box from code does not emit clicked, so refreshView can fill the boxes without storing values or
// reporting reasons.
QCheckBox* State_Settings_ViewController::makeSwitch(char const* objectName, char const* key,
                                                     void (State_Settings_ViewController::*action)(bool)) {
    auto* box = new QCheckBox(view());
    box->setObjectName(QString::fromLatin1(objectName));
    box->setText(Text(key));
    box->setFont(StyleFont(QStringLiteral("Lucida Grande"), 12));
    connect(box, &QCheckBox::clicked, this, [this, action](bool on) { (this->*action)(on); });
    return box;
}

// Rereads everything the form shows. It also puts the help panel away, so any action that ends in
// a refresh closes open help.
void State_Settings_ViewController::refreshView() {
    Settings& settings = *services_.settings;
    EngineBridge& bridge = *services_.bridge;
    moveHelpView(kW);
    setUsername();
    SupportInfo const info = bridge.supportInfo();
    // An empty version leaves the label as it is, so a version already shown is not blanked when
    // the engine has none to give.
    if (!info.directoryVersion.isEmpty()) directoryVersion_->setText(info.directoryVersion);
    enableSounds_->setChecked(settings.isSoundEnabled());
    enableAutoOpen_->setChecked(settings.isAutoOpenEnabled());
    enableNotifications_->setChecked(settings.isNotificationEnabled());
    enableFree_->setChecked(settings.isFreeAuthEnabled());
    // Has to follow the line that sets enableFree_, since it reads that box: automatic connection
    // can be chosen only while the terms are always accepted.
    enableAutoOpen_->setEnabled(enableFree_->isChecked());

    // Free logins switched off by the server or by the engine take away both switches and both
    // help buttons, whatever the settings hold.
    if (IsServerDisabled(bridge, kFreeLoginSetting) || bridge.isFreeDisabled()) {
        for (QWidget* w : std::initializer_list<QWidget*>{enableFree_, freeAcceptHelp_, enableAutoOpen_, autoConnectHelp_}) {
            w->hide();
        }
    } else if (IsServerDisabled(bridge, kAutoFreeLoginSetting)) {
        // Only automatic logins are off here, so the acceptance switch and its help are shown and
        // just the automatic pair is hidden.
        enableFree_->show();
        freeAcceptHelp_->show();
        enableAutoOpen_->hide();
        autoConnectHelp_->hide();
    }

    SKYLET_LOG(QStringLiteral("Settings View Client version: %1").arg(softwareVersion_->text()));
    SKYLET_LOG(QStringLiteral("Settings View (SCC:%1)").arg(info.sccCode));
    softwareVersion_->setText(VersionLine(info.sccCode));
    // No network: a word rather than a blank after the heading.
    currSSID_->setText(info.ssid.isEmpty() ? Localized::string(QStringLiteral("SETTINGS_NO_NETWORK")) : info.ssid);
}

// The index is ignored, so both help buttons open the same FAQ page in the panel.
void State_Settings_ViewController::refreshViewWithCode(int) { loadHtml(QStringLiteral("faqs_free_true.html")); }

void State_Settings_ViewController::loadHtml(QString const& name) {
    htmlViewer_->loadFile(Localized::path(QStringLiteral("help"), name));
}

// The dialog is an optional callback and is tested before the call. The name is reread afterwards
// in either case, so the link shows whatever the dialog stored.
void State_Settings_ViewController::clickEditUsername() {
    if (services_.runCredentialsDialog) {
        services_.runCredentialsDialog();
    } else {
        SKYLET_LOG(QStringLiteral("No credentials dialog in this build"));
    }
    setUsername();
}

// A button treats a single & as a shortcut mark, so it is doubled to be shown as typed: \"A&B\" is
// set as \"A&&B\". An unset name and an empty one are handled alike.
void State_Settings_ViewController::setUsername() {
    QString const name = services_.settings->copyUsername().value_or(QString());
    // Without an account the link says what it does (an empty underlined link shows nothing to
    // click).
    changeUsername_->setText(name.isEmpty() ? Localized::string(QStringLiteral("SETTINGS_NO_USERNAME"))
                                            : QString(name).replace(QLatin1Char('&'), QStringLiteral("&&")));
}

// Picks the on or off reason for a switch and hands it to the engine; the switch handlers call it
// before they store the new value.
void State_Settings_ViewController::reportReason(bool on, char const* onReason, char const* offReason) {
    services_.bridge->reportUiReason(QString::fromLatin1(on ? onReason : offReason), false);
}

void State_Settings_ViewController::clickEnableNotifications(bool on) {
    reportReason(on, "ACCOUNT_NOTIFY_WIFI_ON", "ACCOUNT_NOTIFY_WIFI_OFF");
    services_.settings->setNotificationEnabled(on);
}

void State_Settings_ViewController::pressEnableSounds(bool on) {
    reportReason(on, "ACCOUNT_ENABLE_SOUNDS_ON", "ACCOUNT_ENABLE_SOUNDS_OFF");
    services_.settings->setSoundEnabled(on);
}

// Turning acceptance off takes automatic connection with it, on the form and in the settings. With
// both on, a click that passes false greys out and unchecks the automatic box, stores both values
// as off and then updates the engine.
void State_Settings_ViewController::clickEnableFree(bool on) {
    reportReason(on, "ACCOUNT_ALWAYS_ACCEPT_TOS_ON", "ACCOUNT_ALWAYS_ACCEPT_TOS_OFF");
    Settings& settings = *services_.settings;
    enableAutoOpen_->setEnabled(on);
    if (!on) {
        enableAutoOpen_->setChecked(false);
        // Unchecking the box from code does not run enableAutoOpen, so the value has to be stored
        // here.
        settings.setAutoOpenEnabled(false);
    }
    settings.setFreeAuthEnabled(on);
    // Comes last so that the engine is set from both new values, not from one new and one old.
    ApplyFreeAutoConnect(*services_.bridge, settings);
}

void State_Settings_ViewController::enableAutoOpen(bool on) {
    reportReason(on, "ACCOUNT_AUTO_CONNECT_FREE_ON", "ACCOUNT_AUTO_CONNECT_FREE_OFF");
    services_.settings->setAutoOpenEnabled(on);
    ApplyFreeAutoConnect(*services_.bridge, *services_.settings);
}

void State_Settings_ViewController::clickAbout() { post(Events::kAbout); }

// The updater is an optional callback; without one the click is only logged, and the form is
// refreshed either way.
void State_Settings_ViewController::clickUpdateSoftware() {
    if (services_.manualSoftwareUpdate) {
        services_.manualSoftwareUpdate();
    } else {
        SKYLET_LOG(QStringLiteral("No software updater in this build"));
    }
    refreshView();
}

// Only posts the request. The refresh right after it shows what the engine reports at that moment,
// and this method does not wait for the update to finish.
void State_Settings_ViewController::clickUpdateHotspots() {
    post(Events::kUpdateConfigurationFile);
    refreshView();
}

// Asks first, resets, refreshes the form and then tells the result. Nothing is changed when the
// question is not accepted.
void State_Settings_ViewController::clickResetHotspots() {
    // Both alerts are titled by the button that asked for the reset.
    Alert ask;
    ask.objectName = QStringLiteral("resetAlert");
    ask.title = Text("SETTINGS_RESET_HOTSPOT_BTN");
    ask.message = Text("SETTINGS_RESET_QUESTION");
    ask.icon = QMessageBox::Warning;
    ask.acceptButton = Text("APPSTR_BUTTON_OK");
    ask.rejectButton = Text("APPSTR_BUTTON_CANCEL");
    // Cancel is the default, so a stray Enter does not reset the directory.
    ask.rejectIsDefault = true;
    if (!RunAlert(ask, view())) return;
    // The engine refuses at once while a connect or an update runs: the user hears it was not done.
    bool const reset = services_.bridge->resetDirectory();
    // Refreshed before the second alert, so the form behind it already shows the directory's state
    // after the attempt.
    refreshView();
    Alert done;
    done.objectName = QStringLiteral("resetDoneAlert");
    done.title = ask.title;
    done.message = Text(reset ? "SETTINGS_RESET_RESULT_SUCCESS" : "SETTINGS_RESET_RESULT_NOT_DONE");
    done.acceptButton = Text("APPSTR_BUTTON_OK");
    RunAlert(done, view());
}

// Loads the page before the panel moves, so that the slide brings in the page asked for.
void State_Settings_ViewController::clickFreeAcceptHelp() {
    refreshViewWithCode(0);
    slideInHelpView();
}

void State_Settings_ViewController::clickAutoConnectHelp() {
    refreshViewWithCode(1);
    slideInHelpView();
}

// Stops a running slide first; otherwise its next step would move the panel away from x again.
void State_Settings_ViewController::moveHelpView(int x) {
    slide_->stop();
    helpView_->move(x, 0);
}

// Starts from the right edge even if the panel is already partly in view. Raising it puts it above
// the form's widgets, which are its siblings.
void State_Settings_ViewController::slideInHelpView() {
    moveHelpView(kW);
    helpView_->raise();
    slideHelpView(QPoint(0, 0));
}

// Moves the panel back to x = kW, just past the right edge, where it is out of sight but keeps its
// page.
void State_Settings_ViewController::slideOutHelpView() { slideHelpView(QPoint(kW, 0)); }

// Slides from wherever the panel is now. If Back is clicked while the panel is still coming in at
// x = 100, it turns round there and goes to kW without a jump.
void State_Settings_ViewController::slideHelpView(QPoint const& to) {
    slide_->stop();
    // A duration of zero or less means no animation: the panel is put at its target at once.
    if (Timings().helpSlideMs <= 0) {
        helpView_->move(to);
        return;
    }
    slide_->setDuration(Timings().helpSlideMs);
    slide_->setStartValue(helpView_->pos());
    slide_->setEndValue(to);
    slide_->start();
}

// The back link is the only field with this delegate, so the argument is not needed. It closes the
// panel and leaves the settings screen in place.
void State_Settings_ViewController::mouseDownTextFieldClicked(MouseDownTextField*) { slideOutHelpView(); }

}  // namespace SkyletApp::Ui
