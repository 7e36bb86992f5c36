#include "ui/app_bar_view_controller.h"

#include <QPainter>

#include "controller/app_events.h"
#include "controller/localized.h"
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
    setButton(btnWifiStatus_, Localized::string(QStringLiteral("APP_STATUS_BAR_NOT_CONNECTED")), Qt::white);

    btnSearch_ = new TamselButton(this);
    btnSearch_->setObjectName(QStringLiteral("btnSearch"));
    btnSearch_->setImageWithName(QStringLiteral("SearchButton"));
    btnSearch_->setCursor(Qt::PointingHandCursor);
    connect(btnSearch_, &QAbstractButton::clicked, this, [this] { pressSearch(); });
}

void AppBarViewController::resizeEvent(QResizeEvent*) {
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
