/*
 * Lays out three buttons on a red bar and ties them to the state machine in both directions.
 * Clicks on menu and search go out as posted events, and what follows is left to the observers of
 * those events. Network events come in through the observers registered in the constructor and
 * change the status button's title. The machine is held by reference, so it must outlive the bar.
 */
#include "ui/app_bar_view_controller.h"

#include <QPainter>

#include "controller/app_events.h"
#include "controller/localized.h"
#include "ui/gui_observer.h"
#include "ui/ui_style.h"

namespace SkyletApp::Ui {

AppBarViewController::AppBarViewController(StateMachine& machine, QWidget* parent)
    : QWidget(parent), machine_(machine) {
    setObjectName(QStringLiteral("AppBarViewController"));
    resize(392, kHeight);

    btnMenu_ = new TamselButton(this);
    btnMenu_->setObjectName(QStringLiteral("btnMenu"));
    btnMenu_->setImageWithName(QStringLiteral("AppMenuButton"));
    btnMenu_->setCursor(Qt::PointingHandCursor);
    connect(btnMenu_, &QAbstractButton::clicked, this, [this] { pressMenuBtn(); });

    btnWifiStatus_ = new TamselButton(this);
    btnWifiStatus_->setObjectName(QStringLiteral("btnWifiStatus"));
    btnWifiStatus_->setFont(StyleFont(QStringLiteral("Helvetica Bold"), 15));
    btnWifiStatus_->setStyleSheet(QStringLiteral("border: none;"));
    // Stands until the first event of the table below arrives.
    setButton(btnWifiStatus_, Localized::string(QStringLiteral("APP_STATUS_BAR_NOT_CONNECTED")), Qt::white);

    btnSearch_ = new TamselButton(this);
    btnSearch_->setObjectName(QStringLiteral("btnSearch"));
    btnSearch_->setImageWithName(QStringLiteral("SearchButton"));
    btnSearch_->setCursor(Qt::PointingHandCursor);
    connect(btnSearch_, &QAbstractButton::clicked, this, [this] { pressSearch(); });

    struct StatusTitle {
        char const* event;
        char const* key;
    };
    // Several events share one title: apart from online, connecting and Wi-Fi off, every event in
    // the table reads as not connected. An event that is not listed leaves the last title
    // standing.
    static StatusTitle const titles[] = {
        {Events::kNsOnline, "APP_STATUS_BAR_ONLINE"},
        {Events::kNsConnecting, "APP_STATUS_BAR_CONNECTING"},
        {Events::kNsWifiOff, "APP_STATUS_BAR_WIFI_OFF"},
        {Events::kNsTamselAvailable, "APP_STATUS_BAR_NOT_CONNECTED"},
        {Events::kNsFreeAvailable, "APP_STATUS_BAR_NOT_CONNECTED"},
        {Events::kNsNoWifiAvailable, "APP_STATUS_BAR_NOT_CONNECTED"},
        {Events::kNsUnknown, "APP_STATUS_BAR_NOT_CONNECTED"},
        {Events::kNsLoggingOff, "APP_STATUS_BAR_NOT_CONNECTED"},
        {Events::kFreeConnectFailure, "APP_STATUS_BAR_NOT_CONNECTED"},
        {Events::kConnectGeneralFailure, "APP_STATUS_BAR_NOT_CONNECTED"},
    };
    for (StatusTitle const& t : titles) {
        QString const key = QString::fromLatin1(t.key);
        // The callback keeps its own copy of the key and looks the text up when the event comes.
        tokens_.push_back(ObserveOnGui(machine_, t.event, this, [this, key] {
            setButton(btnWifiStatus_, Localized::string(key), Qt::white);
        }));
    }
}

AppBarViewController::~AppBarViewController() {
    // The callbacks use this object's buttons, so they are unregistered before the buttons go.
    for (auto token : tokens_) machine_.removeObserver(token);
}

void AppBarViewController::resizeEvent(QResizeEvent*) {
    // At 392 by 44, top is 7: the menu button starts at x 8, the status button at 46 with a width
    // of 300, and the search button at 354, with 8 pixels between neighbours.
    int const side = 30;
    int const top = (height() - side) / 2;
    btnMenu_->setGeometry(8, top, side, side);
    btnSearch_->setGeometry(width() - 8 - side, top, side, side);
    btnWifiStatus_->setGeometry(8 + side + 8, top, width() - 2 * (8 + side + 8), side);
}

void AppBarViewController::pressMenuBtn() { machine_.postEvent(QString::fromLatin1(Events::kAppMenuPressed)); }

void AppBarViewController::pressSearch() { machine_.postEvent(QString::fromLatin1(Events::kSearch)); }

void AppBarViewController::setButton(TamselButton* button, QString const& title, QColor const& color) {
    button->setTitle(title);
    button->setTextColor(color);
}

void AppBarViewController::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), TopBarRed());
}

}  // namespace SkyletApp::Ui
