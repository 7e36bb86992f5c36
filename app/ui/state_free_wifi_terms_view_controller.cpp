/*
 * Presents a free network's terms and lets the user answer them and set two stored switches. The
 * constructor builds and places the widgets; refreshView brings the network name, the switches and
 * their visibility up to date each time it is called. A click on a switch goes to the settings
 * first, then to the engine through ApplyFreeAutoConnect, and finally back from the settings to
 * the boxes. Accept, Decline, the help buttons and the page's links only post events.
 */
#include "ui/state_free_wifi_terms_view_controller.h"

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/free_login_switches.h"
#include "ui/state_view_base.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

namespace {
// The server setting that refreshView checks to decide whether the automatic switch is offered.
constexpr char kAutoFreeLoginSetting[] = "/client/free-login/auto/";
}  // namespace

// The caller connects the click and sets the geometry. The 10 px corner radius gives a full circle
// only at the 20 by 20 size the callers use; another size needs another radius.
QToolButton* MakeHelpButton(QWidget* parent, char const* objectName) {
    auto* button = new QToolButton(parent);
    button->setObjectName(QString::fromLatin1(objectName));
    button->setText(QStringLiteral("?"));
    button->setCursor(Qt::PointingHandCursor);
    button->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 11));
    button->setStyleSheet(QStringLiteral("QToolButton { border: 1px solid #bfbfbf; border-radius: 10px; "
                                         "background: white; color: #808080; }"));
    return button;
}

State_FreeWifiTerms_ViewController::State_FreeWifiTerms_ViewController(ScreenServices services)
    : ScreenBase(QStringLiteral("State_FreeWifiTerms_ViewController"), new StateViewBase(), std::move(services)) {
    textFieldHeader1_ = makeField("textFieldHeader1");
    textFieldDesc_ = makeField("textFieldDesc");
    webMessage_ = new LocalHtmlView(view());
    webMessage_->setObjectName(QStringLiteral("webMessage"));
    webMessage_->setFrameShape(QFrame::NoFrame);
    webMessage_->setInterceptHandler([this](LinkAction a) {
        post(a == LinkAction::Faq ? Events::kHtmlViewerFaq : Events::kHtmlViewerCustomerAgreement);
    });
    btnAccept_ = makeButton("btnAccept", [this] { pressAccept(); });
    btnDecline_ = makeButton("btnDecline", [this] { pressDecline(); });
    freeAcceptBox_ = new QCheckBox(view());
    freeAcceptBox_->setObjectName(QStringLiteral("freeAcceptBox"));
    autoConnectBox_ = new QCheckBox(view());
    autoConnectBox_->setObjectName(QStringLiteral("autoConnectBox"));
    freeAcceptHelpBtn_ = MakeHelpButton(view(), "freeAcceptHelpBtn");
    autoConnectHelpBtn_ = MakeHelpButton(view(), "autoConnectHelpBtn");
    // The clicked signal comes from the user's action and not from setChecked, so
    // showStoredSwitches can set the boxes without writing the settings again.
    connect(freeAcceptBox_, &QCheckBox::clicked, this, [this](bool on) { pressAlwaysAccept(on); });
    connect(autoConnectBox_, &QCheckBox::clicked, this, [this](bool on) { pressAutoConnect(on); });
    connect(freeAcceptHelpBtn_, &QToolButton::clicked, this, [this] { clickFreeAcceptHelp(); });
    connect(autoConnectHelpBtn_, &QToolButton::clicked, this, [this] { clickAutoConnectHelp(); });

    // The terms in the designs' grey type, as a page of the help folder so relative links work.
    QString const page = QStringLiteral(
                             "<body style='overflow: hidden'><div style='color:#666; font-family:\"Lucida Grande\", "
                             "Verdana; font-size:9.5pt'>%1</div></body>")
                             .arg(Text("FREE_TOS_HTML"));
    webMessage_->loadHtmlText(page, QUrl::fromLocalFile(Localized::path(QStringLiteral("help"), QStringLiteral("help.html"))));

    textFieldHeader1_->setText(Text("FREE_TOS_HEADING1"));
    // The name is the one offered while the screen is being built; refreshView replaces it when
    // another network is offered.
    textFieldDesc_->setText(FormatText("FREE_TOS_HEADING1_DESC_FMT", offeredSsid()));
    view()->initLayoutHeader1WithDesc(textFieldHeader1_, textFieldDesc_);
    SetButtonTitle(btnAccept_, Text("FREE_TOS_ACCEPT"));
    SetButtonTitle(btnDecline_, Text("FREE_TOS_DECLINE"));
    view()->initLayoutButtons(btnDecline_, btnAccept_);
    freeAcceptBox_->setText(Text("FREE_TOS_ALWAYS_ACCEPT"));
    autoConnectBox_->setText(Text("FREE_TOS_AUTO_CONNECT"));

    int const h = StateViewBase::kHeight;
    webMessage_->setGeometry(FlipFrame(QRectF(14, 136, StateViewBase::kWidth - 28, 240), h));  // below the description
    for (QCheckBox* box : {freeAcceptBox_, autoConnectBox_}) box->setFont(StyleFont(QStringLiteral("Lucida Grande"), 12));
    // These frames count from the bottom edge, so the box at 106 stands above the one at 80. Each
    // help button is 20 high against the box's 24 and starts 2 higher, which centres it on its
    // row.
    freeAcceptBox_->setGeometry(FlipFrame(QRectF(30, 106, 300, 24), h));
    autoConnectBox_->setGeometry(FlipFrame(QRectF(30, 80, 300, 24), h));
    freeAcceptHelpBtn_->setGeometry(FlipFrame(QRectF(340, 108, 20, 20), h));
    autoConnectHelpBtn_->setGeometry(FlipFrame(QRectF(340, 82, 20, 20), h));
    showStoredSwitches();
}

void State_FreeWifiTerms_ViewController::refreshView() {
    textFieldDesc_->setText(FormatText("FREE_TOS_HEADING1_DESC_FMT", offeredSsid()));
    view()->initLayoutHeader1WithDesc(textFieldHeader1_, textFieldDesc_);  // sized for the new name
    showStoredSwitches();
    btnAccept_->setEnabled(true);
    // Asked on every refresh and applied both ways, so the switch and its help come back once the
    // server allows automatic logins again. Only the visibility changes; the stored choice stays
    // as it was.
    bool const autoDisabled = IsServerDisabled(*services_.bridge, kAutoFreeLoginSetting);
    autoConnectBox_->setVisible(!autoDisabled);
    autoConnectHelpBtn_->setVisible(!autoDisabled);
}

// Reads both boxes from the settings, so they show what was really stored and not just what was
// clicked.
void State_FreeWifiTerms_ViewController::showStoredSwitches() {
    freeAcceptBox_->setChecked(services_.settings->isFreeAuthEnabled());
    autoConnectBox_->setChecked(services_.settings->isAutoOpenEnabled());
}

void State_FreeWifiTerms_ViewController::pressAccept() { post(Events::kFreeTermsAccept); }

void State_FreeWifiTerms_ViewController::pressDecline() { post(Events::kFreeTermsDecline); }

// Automatic connection depends on the terms being accepted, so clearing this switch clears the
// other as well. For example, with both on, a click that passes false stores automatic as off,
// then acceptance as off, and the read-back unchecks both boxes. Turning it on leaves the
// automatic setting alone.
void State_FreeWifiTerms_ViewController::pressAlwaysAccept(bool on) {
    Settings& settings = *services_.settings;
    if (!on) settings.setAutoOpenEnabled(false);
    settings.setFreeAuthEnabled(on);
    // Runs after both values are stored, because it works from the settings object it is given.
    ApplyFreeAutoConnect(*services_.bridge, settings);
    showStoredSwitches();
}

// Stores only the automatic choice, then lets the engine follow and rereads both boxes.
void State_FreeWifiTerms_ViewController::pressAutoConnect(bool on) {
    services_.settings->setAutoOpenEnabled(on);
    ApplyFreeAutoConnect(*services_.bridge, *services_.settings);
    showStoredSwitches();
}

void State_FreeWifiTerms_ViewController::clickAutoConnectHelp() { post(Events::kHtmlViewerAutoConnectHelp); }

void State_FreeWifiTerms_ViewController::clickFreeAcceptHelp() { post(Events::kHtmlViewerFreeHelp); }

}  // namespace SkyletApp::Ui
